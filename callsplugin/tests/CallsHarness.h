// Loads libcallsplugin.so into the test's JVM the way the dispatcher does (entry, then init) and
// drives the Java fake telephony behind it.
#ifndef CALLSPLUGIN_TESTS_CALLSHARNESS_H
#define CALLSPLUGIN_TESTS_CALLSHARNESS_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Plugin.h"
#include "vorla/testing/PluginClient.h"
#include "vorla/testing/PluginLoader.h"
#include "vorla/testing/Testing.h"

namespace callstest {

// Gives tests one shared plugin instance and shortcuts into the static methods of the Java fake
// named by PHONE. The library handle and the descriptor are function-local statics, so the first
// use loads and starts the plugin and later uses get the same one. Tests derive from the fixture,
// whose SetUp starts the plugin and resets the fakes; they then prepare the fake through addEntry
// or phoneText, send requests with ask and read what was recorded with phoneCalls.
const char* const PHONE = "com.norvane.vorla.service.telephony.FakeTelephony";

inline void* library() {
    static void* handle = vorla::testing::openPluginLibrary("libcallsplugin.so");
    return handle;
}

inline const PluginDescriptor& loadedPlugin() {
    static const PluginDescriptor& descriptor = vorla::testing::startPlugin(library());
    return descriptor;
}

template <class F>
F* symbol(const char* name) {
    // dlsym gives an untyped address, so F must match the symbol's real type; the cast below
    // cannot check it. A missing name becomes an exception instead of a call through null.
    void* s = dlsym(library(), name);
    if (!s) throw std::runtime_error(std::string("no symbol ") + name);
    return reinterpret_cast<F*>(s);
}

inline std::vector<std::string> phoneCalls() { return vorla::testing::recordedCalls(PHONE); }

inline void phoneText(const char* method, const std::string& argument) {
    vorla::testing::callStaticVoidText(PHONE, method, argument);
}

// An entry of the fake call log; flags as words ("incoming,new"). Returns its id.
inline int addEntry(const std::string& source, const std::string& sourceName, const std::string& destination,
                    const std::string& destinationName, const std::string& flags, int duration, jlong timestamp,
                    const std::string& network) {
    using vorla::testing::javaString;
    JNIEnv* env = vorla::testing::jniEnv();
    jstring a = javaString(source), b = javaString(sourceName), c = javaString(destination), d = javaString(destinationName),
            f = javaString(flags), n = javaString(network);
    // The arguments follow the signature's order: five strings, the int duration (I), the long
    // timestamp (J), then the network string.
    const jint id = vorla::testing::callStaticInt(
        PHONE, "addEntry",
        "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IJLjava/lang/String;)I", a, b,
        c, d, f, static_cast<jint>(duration), timestamp, n);
    // Local references made outside a native method called from Java are not released on return,
    // so repeated calls would pile them up.
    for (jobject o : {a, b, c, d, f, n}) env->DeleteLocalRef(o);
    return id;
}

class CallsPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        loadedPlugin();
        vorla::testing::resetJavaFakes();
    }
    vorla::testing::PluginReply ask(const std::string& method, const std::string& target, vorla::testing::Headers headers = {}) {
        return vorla::testing::PluginClient(loadedPlugin()).send(method, target, headers);
    }
};

}  // namespace callstest

#endif
