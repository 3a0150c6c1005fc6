// Deliverable: textingplugin. The Java faces of messages and message lists through a real JVM:
// every native's field and conversion, addresses, the one text part, type checks, shared records.
#include <gtest/gtest.h>

#include "MessagePeers.h"
#include "TextingHarness.h"

using namespace textingtest;
using Container::SharedPtr;

namespace {

class MessagePeersTest : public ::testing::Test, protected JavaObjects {
protected:
    void SetUp() override { vt::resetJavaFakes(); }
    // Reaches the record behind a Java message, so that a test can check a native field without
    // going through the getter. The holder and the record inside it are tested separately, as
    // either may be null. The reference does not keep the record alive: use it before the peer is
    // closed.
    Message& native(jobject o) {
        SharedPtr<Message>* h = extractJMessagePeer(env, o);
        if (!h || !h->get()) throw std::runtime_error("no native message");
        return **h;
    }
};

TEST_F(MessagePeersTest, TextFieldsRoundTripAndStartEmpty) {
    jobject m = make(MESSAGE_CLASS);
    // Setter and getter names are paired by hand; a new text field needs its own row to be covered
    // by the loops below.
    const char* const fields[][2] = {{"setFolderId", "folderId"},
                                     {"setSourceContactId", "sourceContactId"},
                                     {"setSourceName", "sourceName"},
                                     {"setDestinationContactId", "destinationContactId"},
                                     {"setDestinationName", "destinationName"},
                                     {"setId", "id"},
                                     {"setThreadId", "threadId"},
                                     {"setNetwork", "network"}};
    for (const auto& f : fields) EXPECT_EQ("", text(m, f[1])) << f[1];
    // The last character before the quoted letter lies outside the basic plane. UTF-8 writes it in
    // four bytes, while JNI's modified UTF-8 uses a surrogate pair, so handing the bytes straight
    // to the plain JNI string calls would not round-trip.
    const std::string emoji = "Zo\xc3\xab \xf0\x9f\x98\x8a \"q\"";
    // Each value begins with its field's name, and all are set before any is read back. Two
    // natives that share a field, or a setter wired to the wrong one, would then return another
    // field's prefix.
    for (const auto& f : fields) setText(m, f[0], std::string(f[1]) + emoji);
    for (const auto& f : fields) EXPECT_EQ(std::string(f[1]) + emoji, text(m, f[1])) << f[1];
    Message& n = native(m);
    EXPECT_EQ("folderId" + emoji, n.folderId);
    EXPECT_EQ("network" + emoji, n.network);
    EXPECT_EQ("destinationName" + emoji, n.destinationName);
    EXPECT_EQ("", exception());
    close(m);
}

// Setter and getter are not symmetric: the setter wants a full URI with its scheme, the getter
// returns the address without it. Feeding the result of source() back into setSource therefore
// fails to parse. A failed parse is logged, keeps the earlier address and raises no Java
// exception.
TEST_F(MessagePeersTest, AddressesNeedTheirProtocol) {
    jobject m = make(MESSAGE_CLASS);
    setText(m, "setSource", "tel:+4930123");
    EXPECT_EQ("+4930123", text(m, "source"));
    EXPECT_EQ(CommonPlugin::Uri::TEL, native(m).source.protocol);
    {
        vt::LogCapture log;
        setText(m, "setSource", "+4930999");  // the address alone does not parse
        EXPECT_TRUE(log.contains("setSource: error: failed to parse source: +4930999")) << log.dump();
    }
    EXPECT_EQ("+4930123", text(m, "source"));
    setText(m, "setDestination", "mailto:ann@example.org");
    EXPECT_EQ("ann@example.org", text(m, "destination"));
    EXPECT_EQ(CommonPlugin::Uri::MAILTO, native(m).destination.protocol);
    {
        vt::LogCapture log;
        // A scheme with nothing after it is refused too, so this is no way to clear an address.
        setText(m, "setDestination", "tel:");
        EXPECT_TRUE(log.contains("setDestination: error: failed to parse destination: tel:"));
    }
    EXPECT_EQ("ann@example.org", text(m, "destination"));
    EXPECT_EQ("", exception());
    close(m);
}

// The body getter answers only when there is exactly one part; with none or several it logs the
// count and returns an empty string.
TEST_F(MessagePeersTest, BodyIsTheOnlyPart) {
    jobject m = make(MESSAGE_CLASS);
    {
        vt::LogCapture log;
        EXPECT_EQ("", text(m, "body"));
        EXPECT_TRUE(log.contains("AndroidMessagePeer::body: Incorrect number of parts (should be 1): 0"));
    }
    setText(m, "setBody", "caf\xc3\xa9 \xf0\x9f\x8e\xb5");
    EXPECT_EQ("caf\xc3\xa9 \xf0\x9f\x8e\xb5", text(m, "body"));
    ASSERT_EQ(1u, native(m).parts.size());
    EXPECT_EQ("0", native(m).parts[0]->id);
    EXPECT_EQ("text/plain", native(m).parts[0]->mimeType);
    setText(m, "setBody", "second");
    // setBody appends a part and does not replace the earlier one, so a second call makes the body
    // unreadable through the getter.
    EXPECT_EQ(2u, native(m).parts.size());
    {
        vt::LogCapture log;
        EXPECT_EQ("", text(m, "body"));
        EXPECT_TRUE(log.contains("Incorrect number of parts (should be 1): 2"));
    }
    close(m);
}

TEST_F(MessagePeersTest, FlagsChangeOneBitEach) {
    jobject m = make(MESSAGE_CLASS);
    setFlag(m, "setRead", true);
    setFlag(m, "setSent", true);
    setFlag(m, "setQueued", true);
    // Read is 1, sent 2 and queued 4, so all three give 7. Clearing read leaves 6, and clearing
    // queued after that leaves 2, which is SENT alone. A setter that assigned the whole field
    // would lose its neighbours here.
    EXPECT_EQ(7, native(m).flags);
    setFlag(m, "setRead", false);
    EXPECT_EQ(6, native(m).flags);
    EXPECT_FALSE(flag(m, "isRead"));
    EXPECT_TRUE(flag(m, "isSent"));
    EXPECT_TRUE(flag(m, "isQueued"));
    setFlag(m, "setQueued", false);
    EXPECT_EQ(Message::SENT, native(m).flags);
    setFlag(m, "setSent", false);
    EXPECT_EQ(0, native(m).flags);
    close(m);
}

TEST_F(MessagePeersTest, TypesOutsideTheEnumerationAreRefused) {
    jobject m = make(MESSAGE_CLASS);
    EXPECT_EQ(Message::SMS, integer(m, "type"));  // a message Java never typed is an SMS
    // Moving away from the default first lets the loop tell a refused value, which leaves 2, from
    // a reset to SMS.
    setInt(m, "setType", 2);
    EXPECT_EQ(2, integer(m, "type"));
    // The check has to happen on the full integer: 258 is 0x102, whose low byte is 2, so narrowing
    // it to a byte first would let it pass as MMS. The exception is read before the next Java call
    // because JNI permits very few calls while one is pending.
    for (jint bad : {0, 3, 258, -1, 255}) {
        setInt(m, "setType", bad);
        EXPECT_NE(std::string::npos, exception().find("IllegalArgumentException")) << bad;
        EXPECT_EQ(2, integer(m, "type")) << bad;
    }
    setInt(m, "setType", 1);
    EXPECT_EQ(Message::SMS, native(m).type);
    close(m);
}

TEST_F(MessagePeersTest, TimestampsKeepTheirSign) {
    jobject m = make(MESSAGE_CLASS);
    EXPECT_EQ(0, integer(m, "timestamp"));
    // Both ends of the signed 32-bit range are covered. The minimum is written as a subtraction
    // because 2147483648 does not fit an int before the minus sign is applied.
    for (jint t : {-5, 2147483647, -2147483647 - 1, 1717430400}) {
        setInt(m, "setTimestamp", t);
        EXPECT_EQ(t, integer(m, "timestamp"));
        EXPECT_EQ(t, native(m).timestamp);
    }
    close(m);
}

TEST_F(MessagePeersTest, NativeMadeMessagesShareTheCallersRecord) {
    SharedPtr<Message> mine(new Message());
    mine->id = "9";
    const int before = livePeers();
    jobject m = makeJMessage(mine);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(before + 1, livePeers());
    // The caller holds one reference and the Java object's holder the other. Both see one record,
    // which is why the id set through Java appears in mine below.
    EXPECT_EQ(2, mine.useCount());
    EXPECT_EQ("9", text(m, "id"));
    setText(m, "setId", "10");
    EXPECT_EQ("10", mine->id);
    // Invalid UTF-8 from a request crosses as U+FFFD, never aborting the VM.
    mine->folderId = "a\xff\xfe" "b";
    // Each invalid byte gets its own replacement character, so two come back. The literal is split
    // before the "b" because a hex escape would otherwise swallow it as another digit.
    EXPECT_EQ("a\xef\xbf\xbd\xef\xbf\xbd" "b", text(m, "folderId"));
    close(m);
    // Closing the Java object gives back its reference and frees the holder, but the caller's
    // record survives with the change made through Java.
    EXPECT_EQ(1, mine.useCount());
    EXPECT_EQ(before, livePeers());
    EXPECT_EQ("10", mine->id);
}

TEST_F(MessagePeersTest, ListsHoldFurtherReferences) {
    jobject list = make(LIST_CLASS);
    jobject m = make(MESSAGE_CLASS);
    jmethodID add = method(list, "add", "(Lcom/norvane/vorla/service/messaging/Message;)V");
    env->CallVoidMethod(list, add, m);
    env->CallVoidMethod(list, add, m);
    EXPECT_EQ("", exception());
    setInt(list, "setEstimatedResultSize", 42);
    SharedPtr<MessageList>* holder = extractJMessageListPeer(env, list);
    ASSERT_TRUE(holder && holder->get());
    // Copying the pointer out of the holder takes a reference of its own; the holder itself goes
    // away when the list is closed, so the raw holder pointer must not be used after that.
    SharedPtr<MessageList> native = *holder;
    ASSERT_EQ(2u, native->items.size());
    EXPECT_EQ(native->items[0].get(), native->items[1].get());
    EXPECT_EQ(42u, native->estimatedResultSize);
    SharedPtr<Message> kept = native->items[0];
    close(m);
    close(list);
    // The list outlived its Java object through our reference, the message through the list.
    EXPECT_EQ(3, kept.useCount());
    native.reset();
    EXPECT_EQ(1, kept.useCount());
    // A closed message cannot be added: a Java exception, not a crash.
    jobject list2 = make(LIST_CLASS);
    env->CallVoidMethod(list2, add, m);
    EXPECT_NE("", exception());
    env->CallVoidMethod(list2, add, static_cast<jobject>(nullptr));
    EXPECT_NE("", exception());
    close(list2);
}

TEST_F(MessagePeersTest, CreateAndDestroyFreeTheHolder) {
    const int before = livePeers();
    jobject a = make(MESSAGE_CLASS);
    jobject b = make(LIST_CLASS);
    // One holder is counted for each Java object, message or list. The second close of the same
    // object must not lower the count again, or the final comparison would be off by one.
    EXPECT_EQ(before + 2, livePeers());
    close(a);
    close(a);  // once only
    close(b);
    EXPECT_EQ(before, livePeers());
    // destroy(0) frees nothing and raises nothing.
    jobject c = make(MESSAGE_CLASS);
    jclass messageClass = env->GetObjectClass(c);
    // destroy is static and takes the native handle as a long, so it can be called with 0
    // directly, without touching the handle that c holds. The read of c afterwards shows that its
    // peer still works.
    env->CallStaticVoidMethod(messageClass, env->GetStaticMethodID(messageClass, "destroy", "(J)V"), static_cast<jlong>(0));
    env->DeleteLocalRef(messageClass);
    EXPECT_EQ("", exception());
    EXPECT_EQ("", text(c, "id"));
    close(c);
    // A native on a closed peer is a Java exception.
    text(c, "id");
    EXPECT_NE("", exception());
}

TEST_F(MessagePeersTest, WrappedListsAreTheCallersList) {
    SharedPtr<MessageList> mine(new MessageList());
    jobject list = makeJMessageList(mine);
    ASSERT_NE(nullptr, list);
    jobject m = make(MESSAGE_CLASS);
    env->CallVoidMethod(list, method(list, "add", "(Lcom/norvane/vorla/service/messaging/Message;)V"), m);
    // The entry added through Java lands in the caller's own list, so wrapping makes no copy.
    // After the closes, mine is again the sole owner of the list.
    EXPECT_EQ(1u, mine->items.size());
    close(m);
    close(list);
    EXPECT_EQ(1, mine.useCount());
}

}  // namespace
