// Shared objects: a real system library, its symbols, and the failures.
#include <gtest/gtest.h>

#include "Container.h"

namespace {

// Constructing the object only names the library; nothing is loaded until load() is called.
TEST(SharedObjectTest, LoadsARealLibraryAndFindsItsSymbols) {
    Container::SharedObject so("libm.so.6");
    EXPECT_FALSE(so.isLoaded());
    ASSERT_TRUE(so.load()) << so.lastError();
    EXPECT_TRUE(so.isLoaded());
    EXPECT_TRUE(so.load()) << "loading again keeps the handle";
    typedef double (*Fn)(double);
    Fn cosine = reinterpret_cast<Fn>(so.findSymbol("cos"));
    // Stops the test here if the symbol is missing, because the next line calls through the
    // pointer.
    ASSERT_NE(nullptr, cosine);
    EXPECT_DOUBLE_EQ(1.0, cosine(0.0));
    EXPECT_EQ(nullptr, so.findSymbol("no_such_symbol_in_libm"));
    EXPECT_NE(std::string::npos, so.lastError().find("no_such_symbol_in_libm")) << so.lastError();
    so.close();
    EXPECT_FALSE(so.isLoaded());
    // After close a lookup gives null even for a symbol found before. Pointers obtained earlier,
    // such as cosine, must not be called any more.
    EXPECT_EQ(nullptr, so.findSymbol("cos"));
    so.close();  // twice is harmless
}

// Failure is reported through the return value, and lastError() then names the file that could not
// be loaded.
TEST(SharedObjectTest, MissingFileFailsWithTheReason) {
    Container::SharedObject so;
    EXPECT_FALSE(so.load()) << "no path";
    so.setPath("/nonexistent/libnothing.so");
    EXPECT_EQ("/nonexistent/libnothing.so", so.path());
    EXPECT_FALSE(so.load());
    EXPECT_FALSE(so.isLoaded());
    EXPECT_NE(std::string::npos, so.lastError().find("libnothing.so")) << so.lastError();
    EXPECT_EQ(nullptr, so.findSymbol("anything"));
}

}  // namespace
