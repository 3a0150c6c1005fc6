// Loads libdevicestateplugin.so into the test's JVM the way the dispatcher does, drives its
// request handler with the request doubles, and sets the Java fake device.
#ifndef DEVICESTATEPLUGIN_TESTS_DEVICESTATEHARNESS_H
#define DEVICESTATEPLUGIN_TESTS_DEVICESTATEHARNESS_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "DeviceStateTesting.h"
#include "Plugin.h"
#include "vorla/testing/PluginLoader.h"
#include "vorla/testing/Testing.h"

namespace devicestatetest {

const char* const DEVICE = "com.norvane.vorla.service.systemstate.FakeDeviceState";

inline std::string pluginPath() { return vorla::testing::libDir() + "/libdevicestateplugin.so"; }

inline const PluginDescriptor* loadPlugin(void* handle) { return vorla::testing::enterPlugin(handle); }

// One load per test process; unloaded (pluginUnloading included) before the JVM goes.
inline const PluginDescriptor& plugin() {
    static const PluginDescriptor* descriptor =
        loadPlugin(vorla::testing::openPluginLibrary("libdevicestateplugin.so"));
    return *descriptor;
}

inline Answer request(const std::string& method, const std::string& target) { return exchange(plugin(), method, target); }
inline Answer get(const std::string& target) { return request("GET", target); }

inline void deviceCall(const char* method, const std::string& argument) {
    jstring js = vorla::testing::javaString(argument);
    vorla::testing::callStaticVoid(DEVICE, method, "(Ljava/lang/String;)V", js);
    vorla::testing::jniEnv()->DeleteLocalRef(js);
}

inline void failNext(const std::string& method) { deviceCall("failNext", method); }
inline void nullNext(const std::string& method) { deviceCall("nullNext", method); }

// The device's call log, "method arg" joined by "|".
inline std::string calls() {
    jobject text = vorla::testing::callStaticObject(DEVICE, "calls", "()Ljava/lang/String;");
    std::string all = vorla::testing::stdString(text);
    vorla::testing::jniEnv()->DeleteLocalRef(text);
    for (char& c : all)
        if (c == '\n') c = '|';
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
