// Loads libmediaplugin.so into the test's JVM the way the dispatcher does, drives its request
// handler with the request doubles, and fills the Java fake media store.
#ifndef MEDIAPLUGIN_TESTS_MEDIAPLUGINHARNESS_H
#define MEDIAPLUGIN_TESTS_MEDIAPLUGINHARNESS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Plugin.h"
#include "vorla/testing/PluginClient.h"
#include "vorla/testing/PluginLoader.h"
#include "vorla/testing/Testing.h"

namespace mediatest {

using vorla::testing::PluginReply;

const char* const STORE = "com.norvane.vorla.service.content.FakeMediaStore";

// One load per test process; unloaded (pluginUnloading included) before the JVM goes.
inline const PluginDescriptor& plugin() {
    static const PluginDescriptor* descriptor =
        vorla::testing::enterPlugin(vorla::testing::openPluginLibrary("libmediaplugin.so"));
    return *descriptor;
}

// "target" is the path with an optional raw query ("/ws/content/songs?sort=title-ascending").
inline PluginReply request(const std::string& method, const std::string& target, vorla::testing::Headers headers = {}) {
    return vorla::testing::PluginClient(plugin()).send(method, target, headers);
}

inline PluginReply get(const std::string& target, vorla::testing::Headers headers = {}) { return request("GET", target, headers); }

using vorla::testing::addMediaRecord;

inline void storeCall(const char* method, const std::string& argument) {
    vorla::testing::callStaticVoidText(STORE, method, argument);
}

inline void setRevision(const std::string& revision) { storeCall("setRevision", revision); }
inline void failNext(const std::string& method) { storeCall("failNext", method); }
inline void nullNext(const std::string& method) { storeCall("nullNext", method); }
inline void setSdkVersion(int level) { vorla::testing::callStaticVoid(STORE, "setSdkVersion", "(I)V", static_cast<jint>(level)); }
inline void setCardInserted(bool inserted) {
    vorla::testing::callStaticVoid(STORE, "setCardInserted", "(Z)V", inserted ? JNI_TRUE : JNI_FALSE);
}
inline void setDeviceName(const std::string& name) {
    vorla::testing::callStaticVoidText("com.norvane.vorla.service.systemstate.DeviceStatePlugin", "setDeviceName", name);
}

// The store's call log, one "method arg arg" a line.
inline std::vector<std::string> calls() { return vorla::testing::recordedCalls(STORE); }

// Calls of one method only.
inline std::vector<std::string> callsOf(const std::string& method) { return vorla::testing::callsOf(calls(), method); }

class MediaPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugin();
        vorla::testing::resetJavaFakes();
    }
};

}  // namespace mediatest

#endif
