// Deliverable: relaystore. The store's Java natives, the Queue, Message and MessageNotifier
// peers and the notifier that calls Java, through a real JVM with the stand-in classes.
#include <stdlib.h>

#include <thread>

#include "Ascii.h"
#include "MessagePeers.h"
#include "StoreFixture.h"

using namespace relaytest;
using namespace vorla::testing;

namespace {

// Each test drives the store from the Java side, through static natives and a probe class, and
// compares the answers with what the same store gives in C++. The fixture first points the
// environment at a temporary database and then gets the JVM's env, because the first native call
// makes the store. Its helpers turn C++ strings into Java ones, call by name and signature, and
// bring results back as codes or flat text. Peers made along the way are closed by hand, since
// each holds a native record. The tests with notifiers also cross threads, so a post may start in
// C++ and be heard in Java.
const char* const API = "com.norvane.vorla.service.msgq.MessageQueueingAPI";
const char* const PROBE = "com.norvane.vorla.service.msgq.QueueProbe";
const char* const QUEUE_SIG = "Lcom/norvane/vorla/service/msgq/Queue;";
const char* const NOTIFIER_SIG = "(Lcom/norvane/vorla/service/msgq/MessageNotifier;)Z";
// The answer of the probe's post when a message is refused without one of the store's own codes,
// as for a taken id or a text with a NUL. It lies outside the codes 0 to 3, so the two kinds of
// refusal stay distinct.
const jint REFUSED = -1;

class JavaSideTest : public ::testing::Test {
protected:
    vorla::testing::TempDir dir;
    JNIEnv* env = nullptr;

    void SetUp() override {
        // The store is made by the first native call, on these files.
        dir.mkdir("tmp");
        // The last argument 1 overwrites a value that is already set. The directory belongs to
        // this fixture object, so a path left from an earlier one must not win.
        setenv("QUORIENT_MSGQDB_PATH", dir.file("tmp/msgq.db").c_str(), 1);
        setenv("QUORIENT_MSQG_SQLITE_SCHEMA", installedSchema().c_str(), 1);
        env = vorla::testing::jniEnv();
    }

    // Builds the Queue in Java through the probe, hands it to the native and closes it whatever
    // the answer was, so a refused queue releases its native record too. False means the store did
    // not create it, for example because the id is taken.
    bool createQueue(const std::string& id, const std::string& owner = "", const std::string& subscriber = "",
                     const std::string& publisher = "", int timeout = 30) {
        jobject q = callStaticObject(PROBE, "queue",
                                     (std::string("(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;I)") +
                                      QUEUE_SIG)
                                         .c_str(),
                                     javaString(id), javaString(owner), javaString(subscriber), javaString(publisher), timeout);
        bool created = callStaticBoolean(API, "createQueue", (std::string("(") + QUEUE_SIG + ")Z").c_str(), q);
        call(q, "close", "()V");
        return created;
    }
    int subscribe(const std::string& client, const std::string& queue, const std::string& token = "") {
        return callStaticInt(API, "subscribe", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I", javaString(client),
                             javaString(queue), javaString(token));
    }
    int post(const std::string& id, const std::string& queue, const std::string& sender, const std::string& text = "t",
             const std::string& token = "") {
        return callStaticInt(PROBE, "post", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I",
                             javaString(id), javaString(queue), javaString(sender), javaString(text), javaString(token));
    }
    // The probe flattens the window into one string: the number of messages listed, a colon, then
    // the messages joined by semicolons, each with id, sender and queue first and the text last.
    // An empty window is therefore "0:" and not an empty string.
    std::string unread(const std::string& client, jint first = 0, jint max = 100) {
        return stdString(callStaticObject(PROBE, "unread", "(Ljava/lang/String;II)Ljava/lang/String;", javaString(client), first, max));
    }
    bool ack(const std::string& client, const std::vector<std::string>& ids) {
        return callStaticBoolean(API, "submitAckMessages", "(Ljava/lang/String;[Ljava/lang/String;)Z", javaString(client), javaStrings(ids));
    }
    jmethodID method(jobject o, const char* name, const char* sig) { return javaMethod(o, name, sig); }
    // Takes its arguments in the C variadic way, so they must already have the JNI types that sig
    // names; nothing converts them. The pending Java exception is taken after the call, because
    // most JNI functions may not be called while one is pending. The assertion leaves only this
    // helper, so the calling test goes on after a failure.
    void call(jobject o, const char* name, const char* sig, ...) {
        va_list args;
        va_start(args, sig);
        env->CallVoidMethodV(o, method(o, name, sig), args);
        va_end(args);
        ASSERT_EQ("", vorla::testing::takeJavaException(env)) << name;
    }
    jint callInt(jobject o, const char* name) { return env->CallIntMethod(o, method(o, name, "()I")); }
    std::string callText(jobject o, const char* name) {
        return stdString(env->CallObjectMethod(o, method(o, name, "()Ljava/lang/String;")));
    }
    jobject make(const char* cls) { return newJavaObject(cls); }
    // Copies a Java string array into a vector. The second argument names the notifier's method to
    // ask: "heard" gives the senders of the messages it was told of, "threads" the threads it was
    // called on, both in order of the calls.
    std::vector<std::string> heard(jobject notifier, const char* what = "heard") {
        jobjectArray a = static_cast<jobjectArray>(env->CallObjectMethod(notifier, method(notifier, what, "()[Ljava/lang/String;")));
        std::vector<std::string> out;
        for (jsize i = 0; i < env->GetArrayLength(a); ++i) out.push_back(stdString(env->GetObjectArrayElement(a, i)));
        return out;
    }
};

TEST_F(JavaSideTest, TheNativesAnswerWithTheStoresCodes) {
    EXPECT_TRUE(createQueue("q", "owner", "sub", "pub"));
    EXPECT_FALSE(createQueue("q"));
    EXPECT_TRUE(callStaticBoolean(API, "queueExists", "(Ljava/lang/String;)Z", javaString("q")));
    EXPECT_FALSE(callStaticBoolean(API, "queueExists", "(Ljava/lang/String;)Z", javaString("other")));
    // The calls are kept as functions, so nothing runs while the table is built. The rows depend
    // on their order: "subscribe again" needs the subscription before it, and "post a taken id"
    // needs m1 to be stored.
    struct Case {
        const char* what;
        std::function<jint()> call;
        jint code;
    } cases[] = {
        {"subscribe", [&] { return subscribe("c", "q", "sub"); }, 0},
        {"subscribe again", [&] { return subscribe("c", "q", "sub"); }, 1},
        {"subscribe to nothing", [&] { return subscribe("c", "none", "sub"); }, 2},
        {"subscribe with a wrong token", [&] { return subscribe("d", "q", "Sub"); }, 3},
        {"post", [&] { return post("m1", "q", "p", "t", "pub"); }, 0},
        {"post to nothing", [&] { return post("m2", "none", "p", "t", "pub"); }, 2},
        {"post with a wrong token", [&] { return post("m2", "q", "p", "t", "pub "); }, 3},
        {"post a taken id", [&] { return post("m1", "q", "p", "t", "pub"); }, REFUSED},
        {"post a NUL text", [&] { return post("m3", "q", "p", std::string("a\0b", 3), "pub"); }, REFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.code, c.call());
    }
    // Of the four attempts above only the first added a subscriber: the repeat changed nothing,
    // and the other two were refused.
    EXPECT_EQ(1, callStaticInt(API, "countSubscribers", "(Ljava/lang/String;)I", javaString("q")));
    EXPECT_EQ(0, callStaticInt(API, "countSubscribers", "(Ljava/lang/String;)I", javaString("none")));
    EXPECT_TRUE(callStaticBoolean(API, "isSubscribed", "(Ljava/lang/String;Ljava/lang/String;)Z", javaString("c"), javaString("q")));
    EXPECT_TRUE(callStaticBoolean(API, "unsubscribe", "(Ljava/lang/String;Ljava/lang/String;)Z", javaString("c"), javaString("q")));
    EXPECT_FALSE(callStaticBoolean(API, "unsubscribe", "(Ljava/lang/String;Ljava/lang/String;)Z", javaString("c"), javaString("q")));
    const char* del = "(Ljava/lang/String;Ljava/lang/String;)I";
    // The refused deletions come first, while the queue still exists: an empty token is answered
    // with 3 like a wrong one, an unknown queue with 2, and only the owner's token removes the
    // queue.
    EXPECT_EQ(3, callStaticInt(API, "deleteQueue", del, javaString("q"), javaString("")));
    EXPECT_EQ(2, callStaticInt(API, "deleteQueue", del, javaString("none"), javaString("owner")));
    EXPECT_EQ(0, callStaticInt(API, "deleteQueue", del, javaString("q"), javaString("owner")));
    callStaticVoid(API, "shortMaintenance", "()V");
    callStaticVoid(API, "longMaintenance", "()V");
    // The natives share the one store of the process.
    EXPECT_FALSE(MessageQueueingAPI::instance()->queueExists("q"));
    EXPECT_TRUE(callStaticBoolean(API, "clear", "()Z"));
}

TEST_F(JavaSideTest, TheUnreadWindowComesBackAsMessagePeers) {
    ASSERT_TRUE(createQueue("q"));
    ASSERT_EQ(0, subscribe("c", "q"));
    ASSERT_EQ(0, post("m1", "q", "p", "first \xf0\x9f\x98\x80"));
    ASSERT_EQ(0, post("m2", "q", "p", "quote \" and \\"));
    ASSERT_EQ(0, post("m3", "q", "other", ""));
    const std::string all = "3:m1|p|q|0|0||first \xf0\x9f\x98\x80;m2|p|q|0|0||quote \" and \\;m3|other|q|0|0||";
    // The second number is an end position and not a length: from 1 up to 2 lists m2 alone. A
    // first position past the last message gives an empty window and no error.
    struct Case {
        jint first, max;
        std::string listed;
    } cases[] = {
        {0, 10, all},
        {1, 2, "1:m2|p|q|0|0||quote \" and \\"},
        {5, 10, "0:"},
        {-1, 10, "0:"},  // a negative first is a very large position
        {1, -1, "2:m2|p|q|0|0||quote \" and \\;m3|other|q|0|0||"},  // a negative end: everything from first on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.max));
        EXPECT_EQ(c.listed, unread("c", c.first, c.max));
    }
    // Acknowledging from Java: an empty list changes nothing; a list moves the mark.
    EXPECT_TRUE(ack("c", {}));
    EXPECT_EQ(all, unread("c"));
    // The mark moves to m2 and so covers m1, which was not named. The unknown id neither stops the
    // others nor turns the answer into false.
    EXPECT_TRUE(ack("c", {"m2", "unknown"}));
    EXPECT_EQ("1:m3|other|q|0|0||", unread("c"));
    // A null array differs from an empty one: it raises a Java exception, which the helper turns
    // into a C++ one. The window read afterwards shows that the mark did not move.
    EXPECT_THROW(callStaticBoolean(API, "submitAckMessages", "(Ljava/lang/String;[Ljava/lang/String;)Z", javaString("c"), nullptr),
                 std::runtime_error);
    EXPECT_EQ("1:m3|other|q|0|0||", unread("c"));
}

TEST_F(JavaSideTest, ANullOrReleasedPeerIsAJavaExceptionNotACrash) {
    // Each probe method catches the exception in Java and returns it as text, so the test can look
    // for both its class and its message. Three of them pass null, the last one uses a peer after
    // its close.
    for (const char* probe : {"createNullQueue", "postNullMessage", "registerNullNotifier", "readClosed"}) {
        SCOPED_TRACE(probe);
        const std::string failure = stdString(callStaticObject(PROBE, probe, "()Ljava/lang/String;"));
        EXPECT_NE(std::string::npos, failure.find("java.lang.RuntimeException")) << failure;
        EXPECT_NE(std::string::npos, failure.find("peer is not valid")) << failure;
    }
}

TEST_F(JavaSideTest, MessageAndQueueFieldsRoundTrip) {
    jobject m = make("com/norvane/vorla/service/msgq/Message");
    struct IntCase {
        const char* setter;
        const char* getter;
        // The type keeps only the low eight bits: 300 - 256 = 44, and -1 reads as 255. Flags and
        // timestamps keep the full signed number, so flags of 7 and -1 come back unchanged here;
        // the reduction to two bits happens only when a message is stored.
        jint value, read;
    } ints[] = {
        {"setType", "type", 300, 44},          {"setType", "type", -1, 255},        {"setType", "type", 2, 2},
        {"setFlags", "flags", -1, -1},         {"setFlags", "flags", 7, 7},         {"setExpirationTimestamp", "expirationTimestamp", -5, -5},
        {"setCreationTimestamp", "creationTimestamp", 2147483647, 2147483647},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.setter + std::to_string(c.value));
        call(m, c.setter, "(I)V", c.value);
        EXPECT_EQ(c.read, callInt(m, c.getter));
    }
    for (const char* field : {"Id", "SenderClientId", "QueueId", "AcknowledgedMsgId", "Text"}) {
        std::string getter = field;
        // The Java getters are named like the field with a small first letter, so "SenderClientId"
        // is set by setSenderClientId and read by senderClientId.
        getter[0] = Container::Ascii::toLower(getter[0]);
        // The second value has a two-byte and a four-byte UTF-8 character. JNI's own modified
        // UTF-8 writes the latter as two surrogates of three bytes each, so an equal result needs
        // a conversion to and from standard UTF-8.
        for (const std::string& value : {std::string(""), std::string("v\xc3\xa9 \"x\" \xf0\x9f\x98\x80")}) {
            call(m, (std::string("set") + field).c_str(), "(Ljava/lang/String;)V", javaString(value));
            EXPECT_EQ(value, callText(m, getter.c_str())) << field;
        }
    }
    call(m, "close", "()V");

    jobject q = make("com/norvane/vorla/service/msgq/Queue");
    EXPECT_FALSE(env->CallBooleanMethod(q, method(q, "persistent", "()Z")));
    EXPECT_EQ("", callText(q, "acknoledgmentQueueId"));
    // Any non-zero boolean is true.
    env->CallVoidMethod(q, method(q, "setPersistent", "(Z)V"), static_cast<jboolean>(2));
    EXPECT_TRUE(env->CallBooleanMethod(q, method(q, "persistent", "()Z")));
    call(q, "setAutoUnsubscribeTimeout", "(I)V", 45);
    EXPECT_EQ(45, callInt(q, "autoUnsubscribeTimeout"));
    call(q, "setNacknoledgmentQueueId", "(Ljava/lang/String;)V", javaString("nq"));
    EXPECT_EQ("nq", callText(q, "nacknoledgmentQueueId"));
    // What Java set is what the store gets.
    SharedPtr<Queue>* holder = extractJQueuePeer(env, q);
    // The holder belongs to the Java object, so it is checked before use and read before the close
    // below releases it.
    ASSERT_NE(nullptr, holder);
    EXPECT_TRUE((*holder)->persistent);
    EXPECT_EQ(45, (*holder)->autoUnsubscribeTimeout);
    EXPECT_EQ("nq", (*holder)->nacknoledgmentQueueId);
    call(q, "close", "()V");
}

TEST_F(JavaSideTest, AWrappedRecordOutlivesItsJavaObject) {
    SharedPtr<Message> record(new Message());
    record->id = "shared";
    record->type = Message::TYPE_NACK;
    jobject m = makeJMessage(record);
    ASSERT_NE(nullptr, m);
    // One reference is the test's and one the Java object's. Closing the peer gives back just its
    // own, so the count falls to 1 and the record stays usable here.
    EXPECT_EQ(2, record.useCount());
    EXPECT_EQ("shared", callText(m, "id"));
    EXPECT_EQ(2, callInt(m, "type"));
    call(m, "setText", "(Ljava/lang/String;)V", javaString("from java"));
    // The setter wrote into the shared record itself; a peer holding a copy would leave this text
    // empty.
    EXPECT_EQ("from java", record->text);
    call(m, "close", "()V");
    EXPECT_EQ(1, record.useCount());
    EXPECT_EQ("shared", record->id);

    SharedPtr<Queue> queue(new Queue());
    queue->id = "wrapped";
    jobject q = makeJQueue(queue);
    EXPECT_EQ("wrapped", callText(q, "id"));
    call(q, "close", "()V");
    EXPECT_EQ(1, queue.useCount());

    SharedPtr<Container::MessageNotifier> notifier(new RecordingNotifier());
    jobject n = makeJMessageNotifier(notifier);
    ASSERT_NE(nullptr, n);
    // Compares the addresses: the peer must hold this very notifier, since an equal but separate
    // object would record its calls elsewhere.
    EXPECT_EQ(notifier.get(), extractJMessageNotifierPeer(env, n)->get());
    call(n, "close", "()V");
    EXPECT_EQ(1, notifier.useCount());
}

TEST_F(JavaSideTest, AJavaNotifierIsCalledFromAFreshNativeThread) {
    ASSERT_TRUE(createQueue("q"));
    jobject notifier = make("com/norvane/vorla/service/msgq/MessageNotifier");
    ASSERT_TRUE(callStaticBoolean(API, "registerNotifier", NOTIFIER_SIG, notifier));
    SharedPtr<MessageQueueingAPI> store = MessageQueueingAPI::instance();
    bool posted = false;
    // A new std::thread is not attached to the JVM and has no JNIEnv, so the notifier has to get
    // one for itself before it can call Java. The fixture's env belongs to the test's thread and
    // must not be used inside the lambda. The join makes it sound to read posted and the heard
    // list afterwards.
    std::thread native([&] { posted = store->postMessage(makeMessage("m1", "q", "native-writer"), ""); });
    native.join();
    EXPECT_TRUE(posted);
    EXPECT_EQ(std::vector<std::string>{"native-writer"}, heard(notifier));
    // The Java side sees the same store; its own post notifies on its own thread.
    ASSERT_EQ(0, post("m2", "q", "java-writer"));
    EXPECT_EQ((std::vector<std::string>{"native-writer", "java-writer"}), heard(notifier));
    std::vector<std::string> threads = heard(notifier, "threads");
    // Stops the test here if a call is absent, because the next line reads both elements.
    ASSERT_EQ(2u, threads.size());
    EXPECT_NE(threads[0], threads[1]);
    // Unregistered with the same Java object: once.
    EXPECT_TRUE(callStaticBoolean(API, "unregisterNotifier", NOTIFIER_SIG, notifier));
    EXPECT_FALSE(callStaticBoolean(API, "unregisterNotifier", NOTIFIER_SIG, notifier));
    ASSERT_EQ(0, post("m3", "q", "java-writer"));
    // Still the two earlier calls: the post of m3 succeeded, but the notifier no longer heard of
    // it.
    EXPECT_EQ(2u, heard(notifier).size());
    call(notifier, "close", "()V");
}

TEST_F(JavaSideTest, ANotifierMayReadTheStoreOrThrow) {
    ASSERT_TRUE(createQueue("q"));
    ASSERT_EQ(0, subscribe("reader", "q"));
    jclass listClass = env->FindClass("java/util/ArrayList");
    // The reading notifier adds to this Java list the number of unread messages it finds at each
    // call, so the test can see what the store answered during the notification.
    jobject counts = env->NewObject(listClass, env->GetMethodID(listClass, "<init>", "()V"));
    jobject reading = callStaticObject(PROBE, "readingNotifier",
                                       "(Ljava/lang/String;Ljava/util/List;)Lcom/norvane/vorla/service/msgq/MessageNotifier;",
                                       javaString("reader"), counts);
    jobject throwing = callStaticObject(PROBE, "throwingNotifier", "()Lcom/norvane/vorla/service/msgq/MessageNotifier;");
    ASSERT_TRUE(callStaticBoolean(API, "registerNotifier", NOTIFIER_SIG, reading));
    ASSERT_TRUE(callStaticBoolean(API, "registerNotifier", NOTIFIER_SIG, throwing));
    vorla::testing::LogCapture log;
    // Posted from a native thread: the reading notifier calls back into the store from Java.
    SharedPtr<MessageQueueingAPI> store = MessageQueueingAPI::instance();
    bool posted = false;
    // The notifier's read runs inside postMessage, on the posting thread. If the post still held
    // something the read has to wait for, the join below would never return.
    std::thread native([&] { posted = store->postMessage(makeMessage("m1", "q", "writer"), ""); });
    native.join();
    EXPECT_TRUE(posted);
    // One call that found one message: m1 was already readable when the notifier was told of it.
    // The throwing notifier did not keep this one from being called.
    EXPECT_EQ("[1]", stdString(env->CallObjectMethod(counts, env->GetMethodID(listClass, "toString", "()Ljava/lang/String;"))));
    EXPECT_TRUE(log.contains("JavaMessageNotifier: notify threw")) << log.dump();
    // The thread's exception was cleared: Java calls on this thread go on.
    ASSERT_EQ(0, post("m2", "q", "writer"));
    EXPECT_EQ("2:m1|writer|q|0|0||body;m2|writer|q|0|0||t", unread("reader"));
    // The store is shared by the whole process, so both notifiers leave it before their peers are
    // closed.
    callStaticBoolean(API, "unregisterNotifier", NOTIFIER_SIG, reading);
    callStaticBoolean(API, "unregisterNotifier", NOTIFIER_SIG, throwing);
    call(reading, "close", "()V");
    call(throwing, "close", "()V");
}

}  // namespace
