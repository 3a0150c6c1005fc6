// Loads libmediaplugin.so into the test's JVM the way the dispatcher does, drives its request
// handler with the request doubles, and fills the Java fake media store.
#ifndef MEDIAPLUGIN_TESTS_MEDIAPLUGINHARNESS_H
#define MEDIAPLUGIN_TESTS_MEDIAPLUGINHARNESS_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Plugin.h"
#include "vorla/testing/HttpDoubles.h"
#include "vorla/testing/PluginLoader.h"
#include "vorla/testing/Testing.h"

namespace mediatest {

const char* const STORE = "com.norvane.vorla.service.content.FakeMediaStore";

// One load per test process; unloaded (pluginUnloading included) before the JVM goes.
inline const PluginDescriptor& plugin() {
    static const PluginDescriptor* descriptor =
        vorla::testing::enterPlugin(vorla::testing::openPluginLibrary("libmediaplugin.so"));
    return *descriptor;
}

struct Reply {
    std::unique_ptr<vorla::testing::FakeResponse> response{new vorla::testing::FakeResponse()};
    int status() const { return response->status(); }
    std::string body() const { return response->body(); }
    std::string header(const std::string& name) const { return response->header(name); }
    bool hasHeader(const std::string& name) const { return response->hasHeader(name); }
    std::vector<std::string> headerNames() const {
        std::vector<std::string> names;
        for (const auto& h : response->headers()) names.push_back(h.first);
        return names;
    }
};

// "target" is the path with an optional raw query ("/ws/content/songs?sort=title-ascending").
inline Reply request(const std::string& method, const std::string& target,
                     std::initializer_list<std::pair<std::string, std::string> > headers = {}) {
    vorla::testing::FakeRequest req;
    req.setMethod(method);
    req.setTarget(target);
    for (const auto& h : headers) req.setHeader(h.first, h.second);
    Reply reply;
    plugin().handleRequest(req, *reply.response);
    return reply;
}

inline Reply get(const std::string& target, std::initializer_list<std::pair<std::string, std::string> > headers = {}) {
    return request("GET", target, headers);
}

// Adds one record to the fake store: kind and alternating field names and values.
inline void addRecord(const std::string& kind, std::initializer_list<std::string> fieldsAndValues) {
    JNIEnv* env = vorla::testing::jniEnv();
    jclass stringClass = env->FindClass("java/lang/String");
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(fieldsAndValues.size()), stringClass, nullptr);
    jsize i = 0;
    for (const std::string& s : fieldsAndValues) {
        jstring js = vorla::testing::javaString(s);
        env->SetObjectArrayElement(array, i++, js);
        env->DeleteLocalRef(js);
    }
    jstring jkind = vorla::testing::javaString(kind);
    vorla::testing::callStaticVoid(STORE, "add", "(Ljava/lang/String;[Ljava/lang/String;)V", jkind, array);
    env->DeleteLocalRef(jkind);
    env->DeleteLocalRef(array);
    env->DeleteLocalRef(stringClass);
}

inline void storeCall(const char* method, const std::string& argument) {
    jstring js = vorla::testing::javaString(argument);
    vorla::testing::callStaticVoid(STORE, method, "(Ljava/lang/String;)V", js);
    vorla::testing::jniEnv()->DeleteLocalRef(js);
}

inline void setRevision(const std::string& revision) { storeCall("setRevision", revision); }
inline void failNext(const std::string& method) { storeCall("failNext", method); }
inline void nullNext(const std::string& method) { storeCall("nullNext", method); }
inline void setSdkVersion(int level) { vorla::testing::callStaticVoid(STORE, "setSdkVersion", "(I)V", static_cast<jint>(level)); }
inline void setCardInserted(bool inserted) {
    vorla::testing::callStaticVoid(STORE, "setCardInserted", "(Z)V", inserted ? JNI_TRUE : JNI_FALSE);
}
inline void setDeviceName(const std::string& name) {
    jstring js = vorla::testing::javaString(name);
    vorla::testing::callStaticVoid("com.norvane.vorla.service.systemstate.DeviceStatePlugin", "setDeviceName",
                                   "(Ljava/lang/String;)V", js);
    vorla::testing::jniEnv()->DeleteLocalRef(js);
}

// The store's call log, one "method arg arg" a line.
inline std::vector<std::string> calls() {
    jobject text = vorla::testing::callStaticObject(STORE, "calls", "()Ljava/lang/String;");
    std::string all = vorla::testing::stdString(text);
    vorla::testing::jniEnv()->DeleteLocalRef(text);
    std::vector<std::string> lines;
    size_t start = 0;
    while (!all.empty() && start <= all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Calls of one method only.
inline std::vector<std::string> callsOf(const std::string& method) {
    std::vector<std::string> r;
    for (const std::string& c : calls())
        if (c == method || c.compare(0, method.size() + 1, method + " ") == 0) r.push_back(c);
    return r;
}

class MediaPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugin();
        vorla::testing::resetJavaFakes();
    }
};

}  // namespace mediatest

#endif
