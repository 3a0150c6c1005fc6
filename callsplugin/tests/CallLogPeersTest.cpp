// Deliverable: callsplugin. The natives of CallLogEntry and CallLogList through the real JVM, and
// the exported peer functions.
#include <gtest/gtest.h>

#include <string>

#include "CallLogRecords.h"
#include "CallsHarness.h"

namespace vt = vorla::testing;

namespace {

// Drives the call-log natives from both ends: through Java objects, whose methods are called by
// name, and through the peer functions looked up in the built plugin by symbol. A test usually
// sets values on the Java side, takes the native holder behind the object and compares the two
// views. Use counts and the number of open peers show who still owns a record. Java exceptions are
// collected after the calls that may raise them, since a pending one would disturb the next JNI
// call.
const char* const ENTRY = "com/norvane/vorla/service/telephony/CallLogEntry";
const char* const LIST = "com/norvane/vorla/service/telephony/CallLogList";

// These are function types, not pointers, and must match the declarations in CallLogPeers.h: the
// symbol is found by name alone, so the compiler cannot notice a difference.
typedef Container::SharedPtr<CallLog>* ExtractEntry(JNIEnv*, jobject);
typedef Container::SharedPtr<CallLogList>* ExtractList(JNIEnv*, jobject);
typedef jobject MakeEntry(Container::SharedPtr<CallLog>&);

// The exported peer functions have C++ linkage.
const char* const EXTRACT_ENTRY = "_Z19extractJCallLogPeerP7JNIEnv_P8_jobject";
// The mangled name encodes the parameter types and the length of the function's name, 23 here, so
// renaming the function or changing its parameters breaks the lookup.
const char* const EXTRACT_LIST = "_Z23extractJCallLogListPeerP7JNIEnv_P8_jobject";
const char* const MAKE_ENTRY = "_Z12makeJCallLogRN9Container9SharedPtrI7CallLogEE";

// A new Java object of a peer class, its methods called by name.
struct JavaPeer {
    JNIEnv* env;
    jclass cls;
    jobject self;

    // Members are initialised in the order of their declaration, so env has to stay declared
    // before cls, which uses it.
    explicit JavaPeer(const char* className) : env(vt::jniEnv()), cls(env->FindClass(className)), self(nullptr) {
        self = env->NewObject(cls, env->GetMethodID(cls, "<init>", "()V"));
        EXPECT_EQ("", vt::takeJavaException(env)) << className;
    }
    jmethodID m(const char* name, const char* signature) const { return env->GetMethodID(cls, name, signature); }
    void put(const char* setter, const std::string& value) const {
        jstring text = vt::javaString(value);
        env->CallVoidMethod(self, m(setter, "(Ljava/lang/String;)V"), text);
        // Deleting a local reference is allowed while a Java exception is pending, so put can also
        // be used for calls that are expected to throw.
        env->DeleteLocalRef(text);
    }
    std::string take(const char* getter) const {
        jobject text = env->CallObjectMethod(self, m(getter, "()Ljava/lang/String;"));
        const std::string value = vt::stdString(text);
        env->DeleteLocalRef(text);
        return value;
    }
    void setInt(const char* setter, jint value) const { env->CallVoidMethod(self, m(setter, "(I)V"), value); }
    jint getInt(const char* getter) const { return env->CallIntMethod(self, m(getter, "()I")); }
    void close() const { env->CallVoidMethod(self, m("close", "()V")); }
};

class CallLogPeers : public callstest::CallsPluginTest {
protected:
    JNIEnv* env = nullptr;
    void SetUp() override {
        callstest::CallsPluginTest::SetUp();
        env = vt::jniEnv();
    }
    // The count is kept on the Java side; tests compare it with an earlier reading rather than
    // with zero.
    int openPeers() { return vt::callStaticInt("com.norvane.vorla.service.telephony.CallsPlugin", "openPeers", "()I"); }
};

TEST_F(CallLogPeers, IntegerFieldsKeepWhatTheRecordHolds) {
    JavaPeer e(ENTRY);
    // 65536 + 4: bit 16 lies just above the mask and is lost, leaving 4.
    e.setInt("setFlags", (1 << 16) | 4);
    EXPECT_EQ(4, e.getInt("flags"));
    e.setInt("setFlags", -1);
    EXPECT_EQ(0xFFFF, e.getInt("flags"));
    // The first two values do not fit into 32 bits: 2^32 + 5 keeps only 5, and 2^32 - 1 has all
    // low bits set, which is -1 when signed. The other two fit and come back unchanged.
    const struct {
        jlong set;
        jlong got;
    } times[] = {{(1LL << 32) + 5, 5}, {(1LL << 32) - 1, -1}, {-7, -7}, {1767261600LL, 1767261600LL}};
    for (const auto& t : times) {
        env->CallVoidMethod(e.self, e.m("setTimestamp", "(J)V"), t.set);
        EXPECT_EQ(t.got, env->CallLongMethod(e.self, e.m("timestamp", "()J"))) << t.set;
    }
    e.setInt("setDuration", -1);
    EXPECT_EQ(-1, e.getInt("duration"));
    Container::SharedPtr<CallLog>* holder = callstest::symbol<ExtractEntry>(EXTRACT_ENTRY)(env, e.self);
    ASSERT_TRUE(holder && *holder);
    // Java's -1 and this number are the same 32 bits, read as signed there and as unsigned here.
    EXPECT_EQ(4294967295u, (*holder)->duration);
    EXPECT_EQ(0xFFFFu, (*holder)->flags);
    EXPECT_EQ("", vt::takeJavaException(env));
    e.close();
}

TEST_F(CallLogPeers, TextFieldsCrossUnchecked) {
    JavaPeer e(ENTRY);
    const struct {
        const char* setter;
        const char* getter;
        std::string value;
    } fields[] = {
        {"setId", "id", "17"},
        {"setSource", "source", "not a number \xF0\x9F\x93\x9E"},
        {"setDestination", "destination", "*31#"},
        {"setSourceName", "sourceName", "Ada \"quoted\""},
        {"setDestinationName", "destinationName", "Grace"},
        {"setSourceContactId", "sourceContactId", "c1"},
        {"setDestinationContactId", "destinationContactId", "c2"},
        {"setRevision", "revision", "r9"},
        {"setNetwork", "network", "GSM"},
    };
    // All setters run before the first getter, so a setter that wrote into another field's place
    // would be caught by the different values.
    for (const auto& f : fields) e.put(f.setter, f.value);
    for (const auto& f : fields) EXPECT_EQ(f.value, e.take(f.getter)) << f.getter;
    Container::SharedPtr<CallLog>* holder = callstest::symbol<ExtractEntry>(EXTRACT_ENTRY)(env, e.self);
    ASSERT_TRUE(holder && *holder);
    // The value ends in a four-byte UTF-8 sequence, which JNI's own modified UTF-8 writes
    // differently; the record must hold the standard form.
    EXPECT_EQ("not a number \xF0\x9F\x93\x9E", (*holder)->source.number);
    EXPECT_EQ("Ada \"quoted\"", (*holder)->sourceName);
    EXPECT_EQ("r9", (*holder)->revision);
    e.close();
}

TEST_F(CallLogPeers, AListKeepsItsEntriesAfterTheirJavaObjectsAreGone) {
    // Taken before the three objects are made, so that equality after the three closes means that
    // none is left open.
    const int before = openPeers();
    JavaPeer list(LIST), second(LIST), e(ENTRY);
    e.put("setId", "5");
    const char* const addSignature = "(Lcom/norvane/vorla/service/telephony/CallLogEntry;)V";
    env->CallVoidMethod(list.self, list.m("add", addSignature), e.self);
    env->CallVoidMethod(second.self, second.m("add", addSignature), e.self);
    e.close();
    // Copying the shared pointer, not just keeping the holder's address, is what lets the page
    // outlive list.close().
    Container::SharedPtr<CallLogList> page = *callstest::symbol<ExtractList>(EXTRACT_LIST)(env, list.self);
    Container::SharedPtr<CallLogList> other = *callstest::symbol<ExtractList>(EXTRACT_LIST)(env, second.self);
    EXPECT_EQ(0, page->estimatedResultSize);
    // Set after page was copied: seeing 57 through page below proves that Java and native code
    // share one list.
    list.setInt("setEstimatedResultSize", 57);
    list.close();
    second.close();
    EXPECT_EQ(before, openPeers());
    ASSERT_EQ(1u, page->items.size());
    EXPECT_EQ("5", page->items[0]->id);
    EXPECT_EQ(57, page->estimatedResultSize);
    EXPECT_EQ(page->items[0].get(), other->items[0].get());  // one record, two lists
    // One use for each list's items; the entry's own Java object gave up its share at close.
    EXPECT_EQ(2, page->items[0].useCount());
}

TEST_F(CallLogPeers, BadCallsBecomeJavaExceptionsNotCrashes) {
    vt::LogCapture log;
    jclass entryClass = env->FindClass(ENTRY);
    // Destroying a zero peer must pass quietly: it logs the deallocation but raises nothing in
    // Java.
    env->CallStaticVoidMethod(entryClass, env->GetStaticMethodID(entryClass, "destroy", "(J)V"), static_cast<jlong>(0));
    EXPECT_EQ("", vt::takeJavaException(env));
    EXPECT_TRUE(log.contains("deallocating CallLog peer")) << log.dump();
    JavaPeer list(LIST), e(ENTRY);
    env->CallVoidMethod(list.self, list.m("add", "(Lcom/norvane/vorla/service/telephony/CallLogEntry;)V"), nullptr);
    EXPECT_NE("", vt::takeJavaException(env));
    // After close the object has no record, so a getter and a setter must each raise a Java
    // exception. Each is taken before the next call.
    e.close();
    e.getInt("flags");
    EXPECT_NE("", vt::takeJavaException(env));
    e.put("setId", "x");
    EXPECT_NE("", vt::takeJavaException(env));
    list.close();
    env->DeleteLocalRef(entryClass);
}

TEST_F(CallLogPeers, ARecordWrappedForJavaIsShared) {
    Container::SharedPtr<CallLog> record(new CallLog());
    record->id = "w1";
    JavaPeer wrapped(ENTRY);
    // The constructor made an object with a peer of its own. It is closed before self is replaced,
    // as it could no longer be reached through wrapped afterwards.
    wrapped.close();
    wrapped.self = callstest::symbol<MakeEntry>(MAKE_ENTRY)(record);
    ASSERT_NE(nullptr, wrapped.self);
    // One share is the test's record, the other the Java object's; closing the latter brings the
    // count back to 1.
    EXPECT_EQ(2, record.useCount());
    EXPECT_EQ("w1", wrapped.take("id"));
    wrapped.put("setNetwork", "LTE");
    EXPECT_EQ("LTE", record->network);
    wrapped.close();
    EXPECT_EQ(1, record.useCount());
}

}  // namespace
