// Loads libdevicestateplugin.so into the test's JVM the way the dispatcher does, drives its
// request handler with the request doubles, and sets the Java fake device.
#ifndef DEVICESTATEPLUGIN_TESTS_DEVICESTATEHARNESS_H
#define DEVICESTATEPLUGIN_TESTS_DEVICESTATEHARNESS_H

#include <gtest/gtest.h>

#include <string>

#include "Plugin.h"
#include "vorla/testing/PluginClient.h"
#include "vorla/testing/PluginLoader.h"
#include "vorla/testing/Testing.h"

namespace devicestatetest {

using vorla::testing::PluginReply;

const char* const DEVICE = "com.norvane.vorla.service.systemstate.FakeDeviceState";

inline std::string pluginPath() { return vorla::testing::libDir() + "/libdevicestateplugin.so"; }

// One load per test process; unloaded (pluginUnloading included) before the JVM goes.
inline const PluginDescriptor& plugin() {
    static const PluginDescriptor* descriptor =
        vorla::testing::enterPlugin(vorla::testing::openPluginLibrary("libdevicestateplugin.so"));
    return *descriptor;
}

inline PluginReply request(const std::string& method, const std::string& target) {
    return vorla::testing::PluginClient(plugin()).send(method, target);
}
inline PluginReply get(const std::string& target) { return request("GET", target); }

inline void deviceCall(const char* method, const std::string& argument) {
    vorla::testing::callStaticVoidText(DEVICE, method, argument);
}

inline void failNext(const std::string& method) { deviceCall("failNext", method); }
inline void nullNext(const std::string& method) { deviceCall("nullNext", method); }

// The device's call log, "method arg" joined by "|".
inline std::string calls() {
    std::string all;
    for (const std::string& c : vorla::testing::recordedCalls(DEVICE)) all += (all.empty() ? "" : "|") + c;
    return all;
}

class DeviceStatePluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugin();
        vorla::testing::resetJavaFakes();
        vorla::testing::callStaticVoid(DEVICE, "reset", "()V");
    }
};

}  // namespace devicestatetest

#endif
