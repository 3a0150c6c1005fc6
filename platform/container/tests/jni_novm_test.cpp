// JNI helpers in a process without a Java VM (the stand-alone container, unit tests): nothing
// crashes, nothing is called, the lack is reported.
#include <gtest/gtest.h>

#include "ContainerJNI.h"
#include "vorla/testing/Testing.h"

namespace {

// Calls the JNI helpers in a process without a VM and checks that they answer with null, false or
// an empty string. A scope comes first, then registrations and deferred actions, then the static
// functions with a null environment. This function only lends its address to a registration that
// cannot take place.
void JNICALL nothing(JNIEnv*, jclass) {}

TEST(JNIWithoutVMTest, ScopesAreInvalidAndReferencesStayEmpty) {
    ASSERT_EQ(nullptr, Container::JVMScope::jvm());
    vorla::testing::LogCapture capture;
    {
        Container::JVMScope scope;
        EXPECT_FALSE(scope.valid());
        EXPECT_EQ(nullptr, scope.env());
        EXPECT_EQ(nullptr, scope.exception());
        EXPECT_EQ(nullptr, scope.makejstring("x"));
        EXPECT_EQ("", scope.makestdstring(nullptr));
        EXPECT_EQ(nullptr, scope.popFrame(nullptr));
    }
    // The scope and the calls made on it give one log line together, not one for each call.
    EXPECT_EQ(1, capture.count("no Java VM")) << capture.dump();

    Container::JNIClassGlobalReference cls("com.norvane.vorla.testing.RuntimeProbe");
    EXPECT_EQ(nullptr, cls.cls());
    Container::JNINativeMethod native(cls, "echo", "()V", reinterpret_cast<void*>(&nothing));
    EXPECT_FALSE(native.registered());
    bool ran = false;
    Container::JVMScope::whenJVMReady([&ran](JNIEnv*) { ran = true; });
    EXPECT_FALSE(ran) << "kept for when a VM comes";
    Container::JNIGlobalReference fromObject(nullptr);
    EXPECT_EQ(nullptr, fromObject.ref);
    EXPECT_EQ(nullptr, Container::JVMScope::findClass(nullptr, "java.lang.String"));
    EXPECT_EQ(nullptr, Container::JVMScope::toJString(nullptr, "x"));
    EXPECT_EQ("", Container::JVMScope::toStdString(nullptr, nullptr));
    // These last three calls return nothing to check; the test passes if the process survives
    // them.
    Container::throwJavaException(nullptr, "java/lang/RuntimeException", "x");
    Container::JVMScope::setClassLoader(nullptr);
    Container::JVMScope::shutdown();
}

}  // namespace
