// libbookmarksplugin.so loaded into the test's JVM as the dispatcher loads it (entry only: the
// plugin has no init), in front of the Java fake bookmark store.
#ifndef BOOKMARKSPLUGIN_TESTS_BOOKMARKSHARNESS_H
#define BOOKMARKSPLUGIN_TESTS_BOOKMARKSHARNESS_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Plugin.h"
#include "vorla/testing/PluginClient.h"
#include "vorla/testing/PluginLoader.h"
#include "vorla/testing/Testing.h"

namespace bookmarkstest {

// Loads the plugin once per process and gives tests direct access to the Java store behind it. A
// test can send a request through the fixture's client and check the store with the helpers, or
// prepare the store first and then send. The store is shared by all tests in the process, so the
// fixture resets the Java fakes before each one.
const char* const STORE = "com.norvane.vorla.service.browser.FakeBookmarks";

struct Loaded {
    void* handle = nullptr;
    const PluginDescriptor* descriptor = nullptr;
};

inline const Loaded& loaded() {
    // A function-local static runs the lambda on the first call only; later calls return the same
    // handle and descriptor. The library must be opened first, as its entry is found through the
    // handle.
    static const Loaded plugin = [] {
        Loaded l;
        l.handle = vorla::testing::openPluginLibrary("libbookmarksplugin.so");
        l.descriptor = vorla::testing::enterPlugin(l.handle);
        return l;
    }();
    return plugin;
}

// Text results and arguments of the fake store's static methods.
inline std::string storeText(const char* method, const char* signature, const char* argument = nullptr) {
    JNIEnv* env = vorla::testing::jniEnv();
    // A null argument selects the call without parameters, while an empty string is still passed;
    // the signature must agree with that choice.
    jstring arg = argument ? vorla::testing::javaString(argument) : nullptr;
    jobject result = arg ? vorla::testing::callStaticObject(STORE, method, signature, arg)
                         : vorla::testing::callStaticObject(STORE, method, signature);
    // A null result becomes "<null>", which keeps it apart from an empty Java string.
    const std::string text = result ? vorla::testing::stdString(result) : std::string("<null>");
    if (result) env->DeleteLocalRef(result);
    if (arg) env->DeleteLocalRef(arg);
    return text;
}

inline void storeOrder(const char* method, const std::string& argument) {
    vorla::testing::callStaticVoidText(STORE, method, argument);
}

inline int storeCount(const char* method) { return vorla::testing::callStaticInt(STORE, method, "()I"); }

// A bookmark put straight into the store; its id.
inline std::string putBookmark(const std::string& title, const std::string& url, int visits = 0) {
    JNIEnv* env = vorla::testing::jniEnv();
    jstring t = vorla::testing::javaString(title), u = vorla::testing::javaString(url);
    jobject id = vorla::testing::callStaticObject(STORE, "put", "(Ljava/lang/String;Ljava/lang/String;I)Ljava/lang/String;", t, u,
                                                  static_cast<jint>(visits));
    const std::string text = vorla::testing::stdString(id);
    // These references are dropped at once, so repeated calls do not fill the local reference
    // table of the test's thread.
    env->DeleteLocalRef(id);
    env->DeleteLocalRef(t);
    env->DeleteLocalRef(u);
    return text;
}

class JavaBookmarks : public ::testing::Test {
protected:
    void SetUp() override {
        loaded();
        vorla::testing::resetJavaFakes();
    }
    // Built before SetUp runs, so this initializer is what first loads the plugin.
    vorla::testing::PluginClient client{*loaded().descriptor};
};

}  // namespace bookmarkstest

#endif
