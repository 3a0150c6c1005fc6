// What the texting tests share: the plugin loaded with dlopen the way the dispatcher loads it,
// requests through the request doubles, the Java fake message store, and Java peer calls.
#ifndef TEXTINGPLUGIN_TESTS_TEXTINGHARNESS_H
#define TEXTINGPLUGIN_TESTS_TEXTINGHARNESS_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Plugin.h"
#include "vorla/testing/HttpDoubles.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/PluginClient.h"
#include "vorla/testing/PluginLoader.h"
#include "vorla/testing/Testing.h"

namespace textingtest {

namespace vt = vorla::testing;
using vt::PluginReply;

const char* const STORE = "com.norvane.vorla.service.messaging.FakeMessageStore";
const char* const MESSAGE_CLASS = "com/norvane/vorla/service/messaging/Message";
const char* const LIST_CLASS = "com/norvane/vorla/service/messaging/MessageList";

// ---------------------------------------------------------------- the Java fake store

// The text a Java call gave, or "<null>"; the reference is freed.
inline std::string takeText(jobject text) {
    if (!text) return "<null>";
    std::string s = vt::stdString(text);
    vt::jniEnv()->DeleteLocalRef(text);
    return s;
}

// Stores a message from alternating field names and values; returns its id.
inline std::string put(const std::vector<std::string>& fieldsAndValues) {
    jobjectArray array = vt::javaStrings(fieldsAndValues);
    const std::string id = takeText(vt::callStaticObject(STORE, "put", "([Ljava/lang/String;)Ljava/lang/String;", array));
    vt::jniEnv()->DeleteLocalRef(array);
    return id;
}

// The stored message as "field=value" lines, or "<null>".
inline std::string record(const std::string& id) {
    jstring js = vt::javaString(id);
    const std::string r = takeText(vt::callStaticObject(STORE, "record", "(Ljava/lang/String;)Ljava/lang/String;", js));
    vt::jniEnv()->DeleteLocalRef(js);
    return r;
}

// One field of a stored message ("<none>" when there is no such message).
inline std::string field(const std::string& id, const std::string& name) {
    std::istringstream lines(record(id));
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
    return "<none>";
}

// The next call of the Java method throws, or answers null (false).
inline void failNext(const std::string& method) { vt::callRecorder(STORE, "failNext", method.c_str()); }
inline void nullNext(const std::string& method) { vt::callRecorder(STORE, "nullNext", method.c_str()); }

inline void setRevision(const std::string& text) { vt::callStaticVoidText(STORE, "setRevision", text); }
inline int storedCount() { return vt::callStaticInt(STORE, "count", "()I"); }
inline int livePeers() { return vt::callStaticInt(STORE, "livePeers", "()I"); }

// The calls the store answered, one "method arg arg" each.
inline std::vector<std::string> calls() { return vt::recorderCalls(STORE); }

// The calls of one Java method.
inline std::vector<std::string> callsOf(const std::string& method) { return vt::callsOf(calls(), method); }

// ---------------------------------------------------------------- Java peer objects

// Calls on Java objects by method name; a Java exception stays pending for exception().
class JavaObjects {
public:
    JNIEnv* env = vt::jniEnv();

    // A new object of the class (slashed name) made with its no-argument constructor.
    jobject make(const char* cls) {
        jobject o = vt::newJavaObject(cls);
        EXPECT_EQ("", exception()) << cls;
        return o;
    }
    jmethodID method(jobject o, const char* name, const char* signature) { return vt::javaMethod(o, name, signature); }
    std::string text(jobject o, const char* getter) {
        return takeText(env->CallObjectMethod(o, method(o, getter, "()Ljava/lang/String;")));
    }
    void setText(jobject o, const char* setter, const std::string& value) {
        jstring js = vt::javaString(value);
        env->CallVoidMethod(o, method(o, setter, "(Ljava/lang/String;)V"), js);
        env->DeleteLocalRef(js);
    }
    jint integer(jobject o, const char* getter) { return env->CallIntMethod(o, method(o, getter, "()I")); }
    void setInt(jobject o, const char* setter, jint value) { env->CallVoidMethod(o, method(o, setter, "(I)V"), value); }
    bool flag(jobject o, const char* getter) { return env->CallBooleanMethod(o, method(o, getter, "()Z")) != JNI_FALSE; }
    void setFlag(jobject o, const char* setter, bool value) {
        env->CallVoidMethod(o, method(o, setter, "(Z)V"), static_cast<jboolean>(value ? JNI_TRUE : JNI_FALSE));
    }
    void close(jobject o) { env->CallVoidMethod(o, method(o, "close", "()V")); }
    std::string exception() { return vt::takeJavaException(env); }
};

// ---------------------------------------------------------------- the plugin, as the dispatcher loads it

inline const PluginDescriptor& plugin() {
    static const PluginDescriptor& descriptor = vt::startPlugin(vt::openPluginLibrary("libtextingplugin.so"));
    return descriptor;
}

// "target" is the path with an optional raw query ("/ws/messaging/messages?sort=natural").
inline PluginReply request(const std::string& method, const std::string& target, vt::Headers headers = {}) {
    return vt::PluginClient(plugin()).send(method, target, headers);
}

inline PluginReply get(const std::string& target, vt::Headers headers = {}) { return request("GET", target, headers); }

// A query value: letters and digits stay, every other byte is %XX.
inline std::string encode(const std::string& text) { return vt::percentEncoded(text, ""); }

class TextingTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugin();
        vt::resetJavaFakes();
    }
};

}  // namespace textingtest

#endif
