// Loads libcontactsplugin.so into the test's JVM the way the dispatcher does (entry, then init),
// hands it connections made of the request doubles, and fills the Java fake address book.
#ifndef CONTACTSPLUGIN_TESTS_CONTACTSHARNESS_H
#define CONTACTSPLUGIN_TESTS_CONTACTSHARNESS_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Plugin.h"
#include "vorla/testing/PluginClient.h"
#include "vorla/testing/PluginLoader.h"
#include "vorla/testing/Testing.h"

namespace contactstest {

namespace vt = vorla::testing;
using vt::PluginReply;

const char* const BOOK = "com.norvane.vorla.service.phonebook.FakeAddressBook";

inline const PluginDescriptor& contactsPlugin() {
    static const PluginDescriptor* loaded = [] {
        const PluginDescriptor* d = vt::enterPlugin(vt::openPluginLibrary("libcontactsplugin.so"));
        if (!d->init || !d->handleConnection) throw std::runtime_error("the contacts plugin has no usable entry");
        d->init();
        return d;
    }();
    return *loaded;
}

// "target" is the path with an optional raw query; parameters are added decoded, as they are.
inline PluginReply send(const std::string& method, const std::string& target, vt::Headers headers = {},
                        std::initializer_list<std::pair<std::string, std::string> > parameters = {}, int revision = -1) {
    return vt::PluginClient(contactsPlugin()).send(method, target, headers, "", [&](vt::FakeRequest& request) {
        for (const auto& p : parameters) request.addParameter(p.first, p.second);
        request.setRevision(revision);
    });
}

inline PluginReply get(const std::string& target, vt::Headers headers = {}) { return send("GET", target, headers); }

inline jclass bookClass() {
    JNIEnv* env = vt::jniEnv();
    jclass c = env->FindClass("com/norvane/vorla/service/phonebook/FakeAddressBook");
    if (!c) throw std::runtime_error("no FakeAddressBook: " + vt::takeJavaException(env));
    return c;
}

// Adds a contact of alternating field names and values; its id.
inline long long addContact(std::initializer_list<std::string> fieldsAndValues) {
    JNIEnv* env = vt::jniEnv();
    jclass book = bookClass();
    jobjectArray fields = vt::javaStrings(fieldsAndValues);
    jlong id = env->CallStaticLongMethod(book, env->GetStaticMethodID(book, "add", "([Ljava/lang/String;)J"), fields);
    const std::string failure = vt::takeJavaException(env);
    env->DeleteLocalRef(fields);
    env->DeleteLocalRef(book);
    if (!failure.empty()) throw std::runtime_error(failure);
    return id;
}

inline void setPicture(long long id, const std::string& bytes, const std::string& mimeType) {
    JNIEnv* env = vt::jniEnv();
    jbyteArray data = env->NewByteArray(static_cast<jsize>(bytes.size()));
    env->SetByteArrayRegion(data, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
    jstring type = vt::javaString(mimeType);
    vt::callStaticVoid(BOOK, "setPicture", "(J[BLjava/lang/String;)V", static_cast<jlong>(id), data, type);
    env->DeleteLocalRef(type);
    env->DeleteLocalRef(data);
}

// The stored picture's bytes; "" when there is none.
inline std::string picture(long long id) {
    JNIEnv* env = vt::jniEnv();
    jclass book = bookClass();
    jbyteArray data = static_cast<jbyteArray>(
        env->CallStaticObjectMethod(book, env->GetStaticMethodID(book, "picture", "(J)[B"), static_cast<jlong>(id)));
    env->DeleteLocalRef(book);
    if (!data) return "";
    std::string bytes(static_cast<size_t>(env->GetArrayLength(data)), '\0');
    env->GetByteArrayRegion(data, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(&bytes[0]));
    env->DeleteLocalRef(data);
    return bytes;
}

// A static String method of the book without arguments, or with one long.
inline std::string bookText(const char* method) {
    jobject text = vt::callStaticObject(BOOK, method, "()Ljava/lang/String;");
    std::string s = vt::stdString(text);
    vt::jniEnv()->DeleteLocalRef(text);
    return s;
}

// The stored fields of the contact, "name=value" a line.
inline std::string describe(long long id) {
    jobject text = vt::callStaticObject(BOOK, "describe", "(J)Ljava/lang/String;", static_cast<jlong>(id));
    std::string s = vt::stdString(text);
    vt::jniEnv()->DeleteLocalRef(text);
    return s;
}

// The next call of the Java method misbehaves once: it throws, answers null, or answers something malformed.
inline void troubleNext(const std::string& method, const char* how) {
    jstring m = vt::javaString(method);
    jstring h = vt::javaString(how);
    vt::callStaticVoid(BOOK, "troubleNext", "(Ljava/lang/String;Ljava/lang/String;)V", m, h);
    vt::jniEnv()->DeleteLocalRef(h);
    vt::jniEnv()->DeleteLocalRef(m);
}
inline void failNext(const std::string& method) { troubleNext(method, "throw"); }
inline void nullNext(const std::string& method) { troubleNext(method, "null"); }
inline void malformedNext(const std::string& method) { troubleNext(method, "malformed"); }

// The book's calls of one method ("" for every call), one "method arg arg" each.
inline std::vector<std::string> calls(const std::string& method = "") {
    const std::vector<std::string> all = vt::recordedCalls(BOOK);
    return method.empty() ? all : vt::callsOf(all, method);
}

inline std::string revision() { return bookText("revision"); }

class ContactsTest : public ::testing::Test {
protected:
    void SetUp() override {
        contactsPlugin();
        vt::resetJavaFakes();
    }
};

}  // namespace contactstest

#endif
