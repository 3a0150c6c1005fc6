// Deliverable: svcbase. The Java stream and search filter peers, the holder of a plugin's Java
// loading and unloading and the check after a Java call, through a real JVM and the application's
// Java classes.
#include <gtest/gtest.h>
#include <jni.h>
#include <stdint.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ContainerJNI.h"
#include "SearchQueryFilter.h"
#include "android/AndroidOstreamPeer.h"
#include "android/AndroidSearchQueryFilterPeer.h"
#include "android/JavaPluginLifetime.h"
#include "android/StaticMethod.h"
#include "vorla/testing/Testing.h"

using CommonPlugin::SearchQueryFilter;
namespace vt = vorla::testing;

namespace {

// Passes native streams and search filters to Java in a real JVM and compares what arrives on the
// other side. The stream and filter tests wrap a native object in a Java peer, hand it to a static
// method of a probe class and check the text that comes back. The lifetime and call-check tests
// use a second probe class that records its calls. That record outlives a single test, so their
// fixture clears it first. The peers hold the plain address of the native object, so each test
// keeps that object alive for as long as Java may use the peer.
const char* const kProbe = "com.norvane.vorla.util.PeerProbe";

// The size is passed explicitly, so zero bytes inside the data are copied like the rest. The
// result is a local reference that lives until TearDown pops the frame.
jbyteArray bytes(JNIEnv* env, const std::string& data) {
    jbyteArray a = env->NewByteArray(static_cast<jsize>(data.size()));
    env->SetByteArrayRegion(a, 0, static_cast<jsize>(data.size()), reinterpret_cast<const jbyte*>(data.data()));
    return a;
}

// Holds every byte value once, from 0 to 255. It shows whether a zero ends the data early and
// whether values from 0x80 up, which are negative as Java bytes, come through unchanged.
std::string allBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

class SvcbaseJavaPeers : public ::testing::Test {
protected:
    void SetUp() override {
        env = vt::jniEnv();
        // The local references a test makes gather in this frame, so tests need not delete each
        // one. The 64 is the capacity reserved at the start.
        ASSERT_EQ(JNI_OK, env->PushLocalFrame(64));
    }
    // The null result means that no reference is carried to the outer frame. A jobject kept past
    // this point would be invalid.
    void TearDown() override { env->PopLocalFrame(nullptr); }
    JNIEnv* env = nullptr;
};

// ---------------------------------------------------------------- the stream peer

TEST_F(SvcbaseJavaPeers, JavaWritesIntoTheNativeStream) {
    // Both probe methods must leave the same 256 bytes. Each row has its own stream, so what one
    // method wrote cannot hide what the other left out.
    const std::string data = allBytes();
    struct Row {
        const char* method;
        const char* signature;
        std::string expected;
    } rows[] = {
        {"writeEach", "(Ljava/io/OutputStream;[B)V", data},
        {"writeWhole", "(Ljava/io/OutputStream;[B)V", data},
    };
    for (const Row& r : rows) {
        std::ostringstream out;
        jobject stream = makeJOstream(out);
        ASSERT_NE(nullptr, stream);
        vt::callStaticVoid(kProbe, r.method, r.signature, stream, bytes(env, data));
        EXPECT_EQ(r.expected, out.str()) << r.method;
    }
}

TEST_F(SvcbaseJavaPeers, RangeWriteWritesExactlyTheSlice) {
    const std::string data = "0123456789";
    // The end of the array is a valid offset when the count is zero: for {10, 0} the sum 10 equals
    // the length, so nothing is written and nothing is thrown.
    struct Row {
        int offset, count;
        std::string expected;
    } rows[] = {{0, 10, "0123456789"}, {3, 4, "3456"}, {9, 1, "9"}, {10, 0, ""}, {0, 0, ""}};
    for (const Row& r : rows) {
        std::ostringstream out;
        jobject stream = makeJOstream(out);
        vt::callStaticVoid(kProbe, "writeRange", "(Ljava/io/OutputStream;[BII)V", stream, bytes(env, data),
                           static_cast<jint>(r.offset), static_cast<jint>(r.count));
        EXPECT_EQ(r.expected, out.str()) << r.offset << "," << r.count;
    }
    // A slice of a large array crosses the natives' copy chunks intact.
    std::string big;
    // The letters repeat every 26 bytes, so the slice starts at offset 17 with 'r'. A chunk size
    // that is a power of two is not a multiple of 26, so a repeated or swapped neighbouring chunk
    // would shift the letters and fail the comparison.
    for (int i = 0; i < 100000; ++i) big += static_cast<char>('a' + i % 26);
    std::ostringstream out;
    vt::callStaticVoid(kProbe, "writeRange", "(Ljava/io/OutputStream;[BII)V", makeJOstream(out), bytes(env, big),
                       static_cast<jint>(17), static_cast<jint>(70000));
    EXPECT_EQ(big.substr(17, 70000), out.str());
}

TEST_F(SvcbaseJavaPeers, OutOfRangeWritesThrowInJava) {
    const std::string data = "0123456789";
    // Each row breaks the range differently. {11, 0} starts past the end although it asks for
    // nothing, and {5, 6} ends at 11 in an array of 10. For {2147483647, 1} the sum does not fit
    // 32 bits, so a check that simply adds the two could wrap to a negative number and let it
    // pass. The last offset is written as a subtraction because 2147483648 does not fit an int.
    struct Row {
        int offset, count;
    } rows[] = {{-1, 1}, {0, -1}, {0, 11}, {11, 0}, {5, 6}, {2147483647, 1}, {1, 2147483647}, {-2147483647 - 1, 0}};
    for (const Row& r : rows) {
        std::ostringstream out;
        jobject stream = makeJOstream(out);
        // The probe hands back the class name of the exception as a string, so nothing stays
        // pending and the loop can go on to the next row.
        jobject failure = vt::callStaticObject(kProbe, "rangeFailure", "(Ljava/io/OutputStream;[BII)Ljava/lang/String;",
                                               stream, bytes(env, data), static_cast<jint>(r.offset),
                                               static_cast<jint>(r.count));
        EXPECT_EQ("java.lang.IndexOutOfBoundsException", vt::stdString(failure)) << r.offset << "," << r.count;
        // The range is checked before the first byte goes out. Even {5, 6}, whose first five bytes
        // exist, must not leave a partial write.
        EXPECT_EQ("", out.str()) << "nothing written";
    }
    std::ostringstream out;
    // Offset 0 and count 0 would be a valid empty range, so the exception here can only come from
    // the null array.
    jobject failure = vt::callStaticObject(kProbe, "rangeFailure", "(Ljava/io/OutputStream;[BII)Ljava/lang/String;",
                                           makeJOstream(out), static_cast<jobject>(nullptr), static_cast<jint>(0),
                                           static_cast<jint>(0));
    EXPECT_EQ("java.lang.NullPointerException", vt::stdString(failure));
}

TEST_F(SvcbaseJavaPeers, JavaWritersOverTheStream) {
    // Text through Java's own writer classes arrives as UTF-8.
    std::ostringstream out;
    // The second character lies beyond U+FFFF, so Java holds it as a surrogate pair. In standard
    // UTF-8 it must come out as one sequence of four bytes, not as two of three bytes as in JNI's
    // modified UTF-8.
    jstring text = vt::javaString("caf\xC3\xA9 \xF0\x9F\x98\x80 done");
    vt::callStaticVoid(kProbe, "writeText", "(Ljava/io/OutputStream;Ljava/lang/String;)V", makeJOstream(out), text);
    EXPECT_EQ("caf\xC3\xA9 \xF0\x9F\x98\x80 done", out.str());
}

TEST_F(SvcbaseJavaPeers, StreamObjectCarriesTheFullAddress) {
    std::ostringstream out;
    jobject stream = makeJOstream(out);
    jclass outputStream = env->FindClass("java/io/OutputStream");
    EXPECT_TRUE(env->IsInstanceOf(stream, outputStream));
    jclass cls = env->GetObjectClass(stream);
    jfieldID peer = env->GetFieldID(cls, "peer", "J");
    ASSERT_NE(nullptr, peer);
    // The field is a 64-bit long, so it holds a pointer of either width. An address cut to 32 bits
    // on the way would differ here in a 64-bit process.
    EXPECT_EQ(static_cast<jlong>(reinterpret_cast<intptr_t>(&out)), env->GetLongField(stream, peer));
}

TEST_F(SvcbaseJavaPeers, UnitBufferedStreamIsFlushedAfterEachWrite) {
    vt::TempDir dir;
    std::string path = dir.file("body.bin");
    std::ofstream file(path, std::ios::binary);
    // With unitbuf the stream flushes at the end of each output operation. This reaches the peer's
    // writes only if they go through the stream's own output functions, since bytes put straight
    // into its buffer would skip the flush.
    file << std::unitbuf;
    jobject stream = makeJOstream(file);
    vt::callStaticVoid(kProbe, "writeWhole", "(Ljava/io/OutputStream;[B)V", stream, bytes(env, "first"));
    EXPECT_EQ("first", dir.readFile("body.bin")) << "on disk before the stream is closed";
    // The second probe method must flush as well. The file is still open, so "ab" lands behind
    // "first".
    vt::callStaticVoid(kProbe, "writeEach", "(Ljava/io/OutputStream;[B)V", stream, bytes(env, "ab"));
    EXPECT_EQ("firstab", dir.readFile("body.bin"));
}

TEST_F(SvcbaseJavaPeers, FailingStreamIsLeftBad) {
    std::ostream broken(nullptr);  // no buffer: every write fails
    jobject stream = makeJOstream(broken);
    // No Java exception comes out of this call, or the helper would raise as it does in the next
    // test. The native caller learns of the failure from the stream's state alone.
    vt::callStaticVoid(kProbe, "writeWhole", "(Ljava/io/OutputStream;[B)V", stream, bytes(env, "lost"));
    EXPECT_TRUE(broken.bad());
}

TEST_F(SvcbaseJavaPeers, StreamWithoutNativeSideThrowsInsteadOfCrashing) {
    jclass cls = vt::jniEnv()->FindClass("com/norvane/vorla/util/ostream");
    ASSERT_NE(nullptr, cls);
    // The constructor takes the address as a long. The cast matters because NewObject is variadic
    // and reads 64 bits for a J argument, while a plain 0 would be passed as an int.
    jobject orphan = env->NewObject(cls, env->GetMethodID(cls, "<init>", "(J)V"), static_cast<jlong>(0));
    // The peer has to notice the zero address before using it and throw in Java. The helper then
    // turns the Java exception into a C++ one.
    EXPECT_THROW(vt::callStaticVoid(kProbe, "writeWhole", "(Ljava/io/OutputStream;[B)V", orphan, bytes(env, "x")),
                 std::runtime_error);
}

// ---------------------------------------------------------------- the search filter peer

std::string joined(JNIEnv* env, const SearchQueryFilter& filter, int keyword) {
    jobject peer = CommonPlugin::makeJSearchQueryFilter(&filter);
    jobject text = vt::callStaticObject(kProbe, "joinedTerms", "(Lcom/norvane/vorla/util/SearchQueryFilter;I)Ljava/lang/String;",
                                        peer, static_cast<jint>(keyword));
    std::string s = vt::stdString(text);
    env->DeleteLocalRef(text);
    env->DeleteLocalRef(peer);
    return s;
}

TEST_F(SvcbaseJavaPeers, JavaReadsTheParsedFilterByKeywordNumber) {
    // The two plain words come back in lower case, singly and as one phrase, while the quoted
    // title keeps its capitals. The three thread numbers are gathered although other terms stand
    // between them.
    SearchQueryFilter filter("threadId:13 threadId:12 Big red title:\"Blue Moon\" threadId:100");
    ASSERT_TRUE(filter.parse());
    // Terms are ordered as text, so "100" comes before "12" because '0' is less than '2'. The
    // keyword is cut to 8 bits: 262 - 256 and -250 + 256 both give 6, which finds the thread
    // terms.
    struct Row {
        int keyword;
        const char* terms;
    } rows[] = {
        {SearchQueryFilter::THREAD_ID, "100|12|13"},  // ascending byte order
        {SearchQueryFilter::UNQUALIFIED, "big|red"},
        {SearchQueryFilter::FULL_SEARCH, "big red"},
        {SearchQueryFilter::TITLE, "Blue Moon"},
        {SearchQueryFilter::FOLDER_ID, "<empty>"},
        {13, "<empty>"},
        {262, "100|12|13"},  // only the low 8 bits count
        {-250, "100|12|13"},
        {255, "<empty>"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.terms, joined(env, filter, r.keyword)) << r.keyword;
}

TEST_F(SvcbaseJavaPeers, TermsCrossAsUnicode) {
    // The two bytes after "source:" are not valid UTF-8, yet the query still parses. Each of them
    // turns into its own U+FFFD in Java, hence two replacement characters below.
    SearchQueryFilter filter("title:\"caf\xC3\xA9 \xF0\x9F\x98\x80\" source:\xFF\xFE");
    ASSERT_TRUE(filter.parse());
    EXPECT_EQ("caf\xC3\xA9 \xF0\x9F\x98\x80", joined(env, filter, SearchQueryFilter::TITLE));
    EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBD", joined(env, filter, SearchQueryFilter::SOURCE)) << "invalid bytes become U+FFFD";
}

TEST_F(SvcbaseJavaPeers, FilterObjectCarriesTheFullAddress) {
    SearchQueryFilter filter("path:/sdcard");
    ASSERT_TRUE(filter.parse());
    jobject peer = CommonPlugin::makeJSearchQueryFilter(&filter);
    ASSERT_NE(nullptr, peer);
    EXPECT_EQ(static_cast<jlong>(reinterpret_cast<intptr_t>(&filter)),
              CommonPlugin::extractJSearchQueryFilterPeer(env, peer));
    // The Java class's own helpers over the native.
    jclass cls = env->GetObjectClass(peer);
    jmethodID first = env->GetMethodID(cls, "first", "(I)Ljava/lang/String;");
    ASSERT_NE(nullptr, first);
    jobject path = env->CallObjectMethod(peer, first, static_cast<jint>(SearchQueryFilter::PATH));
    EXPECT_EQ("/sdcard", vt::stdString(path));
    // The query has no album term, and the helper answers null for that instead of throwing.
    jobject none = env->CallObjectMethod(peer, first, static_cast<jint>(SearchQueryFilter::ALBUM_ID));
    EXPECT_EQ(nullptr, none);
    // These calls go straight through env, so an exception would stay pending unnoticed. The empty
    // text shows that there was none.
    EXPECT_EQ("", vt::takeJavaException(env));
}

TEST_F(SvcbaseJavaPeers, ManyTermsComeBackWhole) {
    std::string query;
    // The numbers are all different, so the count stays 5000 even if equal terms were merged.
    for (int i = 0; i < 5000; ++i) query += "folderId:" + std::to_string(i) + " ";
    SearchQueryFilter filter(query);
    ASSERT_TRUE(filter.parse());
    jobject peer = CommonPlugin::makeJSearchQueryFilter(&filter);
    jclass cls = env->GetObjectClass(peer);
    jmethodID get = env->GetMethodID(cls, "getFilterTerms", "(I)[Ljava/lang/String;");
    jobjectArray terms = static_cast<jobjectArray>(
        env->CallObjectMethod(peer, get, static_cast<jint>(SearchQueryFilter::FOLDER_ID)));
    ASSERT_NE(nullptr, terms);
    ASSERT_EQ(5000, env->GetArrayLength(terms));
    // Java must see the terms in the order of the native iterator, which is text order and not
    // numeric: "10" comes before "2".
    SearchQueryFilter::const_iterator it = filter.begin(SearchQueryFilter::FOLDER_ID);
    for (jsize i = 0; i < 5000; ++i, ++it) {
        jobject t = env->GetObjectArrayElement(terms, i);
        ASSERT_EQ(*it, vt::stdString(t)) << i;
        // Without this the loop would pile up 5000 references in a frame opened for 64.
        env->DeleteLocalRef(t);
    }
}

// ---------------------------------------------------------------- the plugin lifetime holder

using CommonPlugin::Peer::JavaPluginLifetime;
using CommonPlugin::Peer::StaticMethod;

const char* const kLifetime = "com.norvane.vorla.util.LifetimeProbe";
Container::Logger* const lifetimeLogger = Container::Logger::logger("LifetimeTest");
// Objects at namespace scope in one file are built from top to bottom, so this must stay above the
// methods that take it.
Container::JNIClassGlobalReference lifetimeClass(kLifetime);
StaticMethod probeLoading(lifetimeClass, "pluginLoading", "()V", lifetimeLogger);
StaticMethod probeUnloading(lifetimeClass, "pluginUnloading", "()V", lifetimeLogger);
// Stands for a loading method that cannot be called, as opposed to one that runs and throws.
StaticMethod probeMissing(lifetimeClass, "noSuchLoading", "()V", nullptr);


class PluginLifetime : public SvcbaseJavaPeers {
protected:
    void SetUp() override {
        // The base comes first because it opens the local frame and sets env.
        SvcbaseJavaPeers::SetUp();
        vt::callRecorder(kLifetime, "clear");
    }
    // The probe's calls since the last clear, one a line.
    static std::string calls() {
        std::string all;
        for (const std::string& call : vt::recorderCalls(kLifetime)) all += (all.empty() ? "" : "\n") + call;
        return all;
    }
};

TEST_F(PluginLifetime, LoadsOnceAndUnloadsOnceAtTheEnd) {
    {
        JavaPluginLifetime java(&probeLoading, probeUnloading, "load failed", "unload failed", lifetimeLogger);
        // Building the holder calls nothing in Java; only load() does, and a second load() adds no
        // call.
        EXPECT_EQ("", calls());
        java.load();
        java.load();
        EXPECT_EQ("pluginLoading", calls());
    }
    EXPECT_EQ("pluginLoading\npluginUnloading", calls());
}

TEST_F(PluginLifetime, FailedLoadingRaisesAndNeverUnloads) {
    // Must come before load(), since it tells the probe to throw from its next loading call. The
    // probe still records that call, which is why it shows up at the end.
    vt::callRecorder(kLifetime, "failNext", "pluginLoading");
    {
        JavaPluginLifetime java(&probeLoading, probeUnloading, "load failed", "unload failed", lifetimeLogger);
        try {
            java.load();
            ADD_FAILURE() << "no error raised";
        } catch (const Container::Error& e) {
            EXPECT_STREQ("load failed", e.what());
        }
        // The Java exception is cleared before the C++ error is raised. Left pending, it would
        // make most further JNI calls illegal.
        EXPECT_FALSE(env->ExceptionCheck());
    }
    // The holder is gone by now, and its destructor made no unloading call because loading never
    // succeeded.
    EXPECT_EQ("pluginLoading", calls());
}

TEST_F(PluginLifetime, LoadingThatCannotBeCalledRaisesAndNeverUnloads) {
    {
        JavaPluginLifetime java(&probeMissing, probeUnloading, "load failed", "unload failed", lifetimeLogger);
        EXPECT_THROW(java.load(), Container::Error);
    }
    // Nothing reached Java: neither the loading, which has no method to call, nor the unloading.
    EXPECT_EQ("", calls());
}

TEST_F(PluginLifetime, NeverLoadedIsNeverUnloaded) {
    { JavaPluginLifetime java(&probeLoading, probeUnloading, "load failed", "unload failed", lifetimeLogger); }
    EXPECT_EQ("", calls());
}

// A null loading method means there is nothing to wait for, so the destructor unloads even though
// load() was never called.
TEST_F(PluginLifetime, WithoutLoadingCallItUnloadsOnce) {
    { JavaPluginLifetime java(nullptr, probeUnloading, "", "unload failed", lifetimeLogger); }
    EXPECT_EQ("pluginUnloading", calls());
}

// A destructor cannot raise: the failure is an error line and the Java exception is cleared.
TEST_F(PluginLifetime, FailedUnloadingIsLoggedNotRaised) {
    vt::callRecorder(kLifetime, "failNext", "pluginUnloading");
    // Must be in place before the inner scope closes, because the destructor writes the line.
    vt::LogCapture log;
    {
        JavaPluginLifetime java(&probeLoading, probeUnloading, "load failed", "unload failed", lifetimeLogger);
        java.load();
    }
    EXPECT_EQ("pluginLoading\npluginUnloading", calls());
    EXPECT_EQ(1, log.count("unload failed")) << log.dump();
    EXPECT_FALSE(env->ExceptionCheck());
}

// ---------------------------------------------------------------- the check after a Java call

using CommonPlugin::Peer::javaThrew;
using CommonPlugin::Peer::javaThrewDescribed;

// The probe's loading, told to throw or not first.
void callLoading(bool fail) {
    if (fail) vt::callRecorder(kLifetime, "failNext", "pluginLoading");
    JNIEnv* env = vt::jniEnv();
    // Calls through plain JNI on purpose: the exception stays pending for the check under test,
    // while the helpers would turn it into a C++ one.
    env->CallStaticVoidMethod(probeLoading.cls(), probeLoading.id());
}

// The probe's recorder is the one the lifetime tests use.
class JavaCallCheck : public PluginLifetime {};

TEST_F(JavaCallCheck, AThrownCallIsTakenAndWarnedWithItsOperation) {
    vt::LogCapture log;
    Container::JVMScope scope;
    callLoading(false);
    EXPECT_FALSE(javaThrew(scope, lifetimeLogger, "%s threw in %s", "load", "probe"));
    callLoading(true);
    EXPECT_TRUE(javaThrew(scope, lifetimeLogger, "%s threw in %s", "load", "probe"));
    EXPECT_FALSE(env->ExceptionCheck());
    // The call that did not throw was checked with the same text, so a count of one also shows
    // that it logged nothing.
    EXPECT_EQ(1, log.count("load threw in probe")) << log.dump();
    callLoading(true);
    // Without a logger the exception is still reported and cleared, only no line is written.
    EXPECT_TRUE(javaThrew(scope, nullptr, "%s", "unlogged"));
    EXPECT_FALSE(env->ExceptionCheck());
    EXPECT_EQ(0, log.count("unlogged"));
}

TEST_F(JavaCallCheck, ADescribedThrowNamesWhatJavaThrew) {
    vt::LogCapture log;
    callLoading(false);
    // The format has one more %s than the arguments given here. The check fills the last one with
    // the description of the exception.
    EXPECT_FALSE(javaThrewDescribed(env, lifetimeLogger, "%s: %s", "load"));
    // Without an environment there can be no pending exception, so the answer is false.
    EXPECT_FALSE(javaThrewDescribed(nullptr, lifetimeLogger, "%s: %s", "no VM"));
    callLoading(true);
    EXPECT_TRUE(javaThrewDescribed(env, lifetimeLogger, "%s: Java threw %s", "load"));
    EXPECT_FALSE(env->ExceptionCheck());
    EXPECT_EQ(1, log.count("load: Java threw java.lang.IllegalStateException: told to fail: pluginLoading")) << log.dump();
    // The shorter text is counted too, so a second line with another description would be noticed.
    EXPECT_EQ(1, log.count("load: Java threw")) << log.dump();
}

}  // namespace
