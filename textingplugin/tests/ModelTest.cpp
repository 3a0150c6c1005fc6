// Deliverable: textingplugin. The message model: the text forms of types, flags, roles, sorts and
// capabilities, the UTF-8-safe synopsis cut, and parts and lists.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Folder.h"
#include "Message.h"
#include "MessagingAPI.h"
#include "RequestQueue.h"
#include "vorla/testing/HttpDoubles.h"
#include "vorla/testing/Testing.h"

namespace {

using Container::SharedPtr;
namespace vt = vorla::testing;

struct ReadCase {
    const char* input;
    bool ok;           // read a word
    int value;         // the value read (or the one left when not ok)
    const char* rest;  // what stays unread
};

// Runs one table through a type's reader, with a fresh stream and log for each case so that no
// state leaks between them. A refused word has to set badbit, not just failbit, and log the
// warning; an accepted word must do neither. A reader that failed silently, or warned on success,
// would break one of these pairs.
template <class E>
void checkReads(const std::vector<ReadCase>& cases, E initial, const char* warning) {
    for (const ReadCase& c : cases) {
        vt::LogCapture log;
        std::istringstream in(c.input);
        // The callers pass 0, which names no value in these enumerations, so a refused case that
        // still shows 0 proves the reader left the variable alone.
        E value = initial;
        in >> value;
        EXPECT_EQ(c.ok, !in.fail()) << '"' << c.input << '"';
        EXPECT_EQ(!c.ok, in.bad()) << '"' << c.input << '"';
        EXPECT_EQ(c.value, static_cast<int>(value)) << '"' << c.input << '"';
        EXPECT_EQ(!c.ok, log.contains(warning)) << '"' << c.input << '"';
        in.clear();
        // istreambuf_iterator takes raw characters from the buffer and skips no white space, so
        // the remainder is exactly what the reader left behind.
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(c.rest, rest) << '"' << c.input << '"';
    }
}

// Matching is case-sensitive, skips no leading space and stops as soon as a word is complete, so
// "smsx" gives SMS and leaves "x". A word that never matches is not drained: "messaging" loses
// "mess", one character more than the longest name, and keeps "aging".
TEST(MessagingTextForms, MessageTypes) {
    checkReads<Message::TYPE>({{"sms", true, 1, ""},
                               {"mms", true, 2, ""},
                               {"SMS", false, 0, ""},
                               {"smsx", true, 1, "x"},
                               {"", false, 0, ""},
                               {" sms", false, 0, ""},
                               {"smx", false, 0, ""},
                               {"messaging", false, 0, "aging"}},
                              static_cast<Message::TYPE>(0), "message type may be sms,mms");
}

// No separator is needed after a flag: "readsent" yields read and leaves "sent" for a following
// read. The match starts at the first character, so the "read" inside "unread" does not count.
TEST(MessagingTextForms, Flags) {
    checkReads<Message::FLAGS>({{"queued", true, 4, ""},
                                {"read", true, 1, ""},
                                {"sent", true, 2, ""},
                                {"readsent", true, 1, "sent"},
                                {"unread", false, 0, ""},
                                {"Read", false, 0, ""},
                                {"", false, 0, ""}},
                               static_cast<Message::FLAGS>(0), "message flag may be read,sent,queued");
}

// A mere prefix such as "timestamp" is refused when the input ends before a full name has been
// seen. The long run of letters leaves four unread, which shows that the reader gives up at a
// bounded length instead of consuming everything.
TEST(MessagingTextForms, SortOrders) {
    checkReads<MessagingAPI::SORTS>({{"natural", true, 1, ""},
                                     {"timestamp_descending", true, 2, ""},
                                     {"timestamp_descendingX", true, 2, "X"},
                                     {"timestamp", false, 0, ""},
                                     {"timestamp_ascending", false, 0, ""},
                                     {"aaaaaaaaaaaaaaaaaaaaaaaaa", false, 0, "aaaa"}},
                                    static_cast<MessagingAPI::SORTS>(0), "message type may be natural,timestamp_descending");
}

// Roles follow a different contract from the words above: an input that ends early sets failbit
// but not badbit, and nothing is logged. An empty input is a valid way to say "no role", so it
// changes the variable even though the stream has failed; callers cannot judge the result by the
// stream state alone.
TEST(MessagingTextForms, FolderRolesNeverWarnOnTheirOwn) {
    struct Case {
        const char* input;
        int value;
        bool failed;
    };
    const Case cases[] = {
        {"", Folder::NONE, true},          // nothing read: no role
        {"outbox", Folder::OUTBOX, false}, // taken at its last letter
        {"inbox", Folder::INBOX, false},
        {"sent", Folder::SENT, false},
        {"folder", Folder::SENT, true},    // input ends first: unchanged
        {"archived", Folder::SENT, false}, // seven characters, no role: unchanged, stream untouched
    };
    for (const Case& c : cases) {
        vt::LogCapture log;
        std::istringstream in(c.input);
        // Starting from SENT tells a written NONE apart from an untouched variable: "" must move
        // it to NONE, while "folder" and "archived" must leave it.
        Folder::Role role = Folder::SENT;
        in >> role;
        EXPECT_EQ(c.value, static_cast<int>(role)) << c.input;
        EXPECT_EQ(c.failed, in.fail()) << c.input;
        EXPECT_FALSE(in.bad()) << c.input;
        EXPECT_FALSE(log.contains("role may be")) << c.input;
    }
    // A stream that was bad already: the warning, and the role stays.
    vt::LogCapture log;
    std::istringstream in("inbox");
    in.setstate(std::ios::badbit);
    // The input spells a different role than the starting value, so a reader that ignored the bad
    // stream would show up as INBOX.
    Folder::Role role = Folder::OUTBOX;
    in >> role;
    EXPECT_EQ(Folder::OUTBOX, role);
    EXPECT_TRUE(log.contains("role may be outbox, or empty string"));
}

template <class E>
std::string written(E value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Returns the text of the error a writer throws for a value it has no word for. The marker at the
// end makes a writer that accepts such a value fail the comparison with a readable message.
template <class E>
std::string raised(E value) {
    try {
        written(value);
    } catch (const Container::Error& e) {
        return e.what();
    }
    return "<nothing raised>";
}

TEST(MessagingTextForms, Writers) {
    EXPECT_EQ("sms", written(Message::SMS));
    EXPECT_EQ("mms", written(Message::MMS));
    EXPECT_EQ("read", written(Message::READ));
    EXPECT_EQ("sent", written(Message::SENT));
    EXPECT_EQ("queued", written(Message::QUEUED));
    EXPECT_EQ("", written(Folder::NONE));
    EXPECT_EQ("outbox", written(Folder::OUTBOX));
    EXPECT_EQ("sent", written(Folder::SENT));
    EXPECT_EQ("inbox", written(Folder::INBOX));
    EXPECT_EQ("natural", written(MessagingAPI::NATURAL));
    EXPECT_EQ("timestamp_descending", written(MessagingAPI::TIMESTAMP_DESCENDING));
    EXPECT_EQ("sms", written(MessagingAPI::CAP_SMS));
    EXPECT_EQ("mms", written(MessagingAPI::CAP_MMS));
    EXPECT_EQ("update", written(MessagingAPI::CAP_UPDATE));
    EXPECT_EQ("threads", written(MessagingAPI::CAP_THREADS));

    // Flags are written one word at a time: 3 is READ and SENT together (1 + 2), which has no word
    // and raises, as does 0 for no flag. A caller with a combined mask has to split it into single
    // bits first.
    EXPECT_EQ("Unknown msgType 3", raised(static_cast<Message::FLAGS>(3)));
    EXPECT_EQ("Unknown msgType 0", raised(static_cast<Message::FLAGS>(0)));
    EXPECT_EQ("Unknown msgType 3", raised(static_cast<Message::TYPE>(3)));
    EXPECT_EQ("Unknown role 3", raised(static_cast<Folder::Role>(3)));
    EXPECT_EQ("Unknown sort 0", raised(static_cast<MessagingAPI::SORTS>(0)));
    // Capabilities report their errors with the word "sort", the same as sort orders do, so the
    // message alone does not tell which of the two enumerations was being written.
    EXPECT_EQ("Unknown sort 12", raised(static_cast<MessagingAPI::Capabilities>(12)));
    EXPECT_EQ("Unknown sort 3", raised(static_cast<MessagingAPI::Capabilities>(3)));
}

// Mind the argument order: the limit comes before the case switch here, but after it in sendPart.
// The success check sits inside, so each caller compares only the text.
std::string render(const TextMessagePart& part, uint32_t maxChars, bool lowerCase = false) {
    std::ostringstream out;
    EXPECT_TRUE(part.sendPart(out, lowerCase, maxChars));
    return out.str();
}

TEST(TextMessagePartTest, CutsBetweenCharactersAtEveryLimit) {
    // One, two, three and four bytes a character.
    const std::vector<std::string> characters = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x8a", "b", "\xc3\xa9"};
    std::string text;
    for (const std::string& c : characters) text += c;
    const TextMessagePart part(text);
    EXPECT_EQ(text, render(part, 0));
    // The limit counts characters, not bytes: n = 3 gives "a", the two-byte and the three-byte
    // character, six bytes in all. The loop runs two past the end to show that a limit above the
    // length returns the whole text, as 0 does.
    for (uint32_t n = 1; n <= characters.size() + 2; ++n) {
        std::string expected;
        for (size_t i = 0; i < characters.size() && i < n; ++i) expected += characters[i];
        EXPECT_EQ(expected, render(part, n)) << n;
    }
}

TEST(TextMessagePartTest, SynopsisExamples) {
    const TextMessagePart hello("h\xc3\xa9llo");
    EXPECT_EQ("h\xc3\xa9l", render(hello, 3));
    // Three characters but four bytes, since the accented letter takes two.
    EXPECT_EQ(4u, render(hello, 3).size());
    EXPECT_EQ("h\xc3\xa9llo", render(hello, 10));
    EXPECT_EQ("h\xc3\xa9llo", render(hello, 0));
    // bodyPartSize counts bytes, unlike the limit of sendPart, so the two numbers must not be
    // compared for non-ASCII text.
    EXPECT_EQ(2u, TextMessagePart("\xc3\xa9").bodyPartSize());
    EXPECT_EQ(0u, TextMessagePart("").bodyPartSize());
    // Continuation bytes with no lead byte are kept with what comes before; nothing is split.
    EXPECT_EQ("\x80\x80x", render(TextMessagePart("\x80\x80xy"), 1));
}

// Bytes above 0x7F pass through unchanged, so the accented capital stays while the T beside it is
// lowered. Changing such bytes one at a time could corrupt a UTF-8 sequence. The second check
// combines lowering with a limit in one call.
TEST(TextMessagePartTest, LowerCaseOnlyTouchesAscii) {
    EXPECT_EQ("abc \xc3\x89t\xc3\xa9", render(TextMessagePart("AbC \xc3\x89T\xc3\xa9"), 0, true));
    EXPECT_EQ("ab", render(TextMessagePart("ABC"), 2, true));
}

// A failed stream is reported through the return value, not by an exception.
TEST(TextMessagePartTest, FailedStreamIsReported) {
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(TextMessagePart("x").sendPart(out, false, 0));
}

TEST(TextMessagePartTest, ReadPartTakesTheWholeStream) {
    TextMessagePart part("old");
    std::istringstream in("new \n text");
    EXPECT_TRUE(part.readPart(in));
    // Spaces and the newline survive, and the new text replaces "old" instead of being appended to
    // it.
    EXPECT_EQ("new \n text", part.text);
    std::istringstream bad("x");
    bad.setstate(std::ios::badbit);
    EXPECT_FALSE(part.readPart(bad));
    // A failed read does not keep the previous text: the part is left empty, so a caller that
    // needs the old value must save it first.
    EXPECT_EQ("", part.text);
}

TEST(TextingRecords, StartEmpty) {
    Message m;
    EXPECT_EQ("", m.id);
    EXPECT_EQ(0, m.flags);
    EXPECT_EQ(CommonPlugin::Uri::NONE, m.source.protocol);
    EXPECT_EQ(CommonPlugin::Uri::NONE, m.destination.protocol);
    EXPECT_EQ(0, m.timestamp);
    EXPECT_TRUE(m.parts.empty());
    MessageList list;
    EXPECT_EQ(0u, list.estimatedResultSize);
    EXPECT_TRUE(list.items.empty());
    Folder f;
    EXPECT_EQ(Folder::NONE, f.role);
    EXPECT_EQ(0u, f.types);
}

TEST(TextingRecords, PartById) {
    Message m;
    // The SharedPtr in the list owns the part; the raw pointer is kept just to set the id and to
    // compare identities later.
    TextMessagePart* first = new TextMessagePart("x");
    first->id = "0";
    m.parts.push_back(SharedPtr<MessagePart>(first));
    SharedPtr<MessagePart> out;
    EXPECT_TRUE(m.part("0", &out));
    EXPECT_EQ(first, out.get());
    // One reference belongs to the message's list and one to out, so the lookup shares the part
    // and does not copy it.
    EXPECT_EQ(2, out.useCount());
    EXPECT_TRUE(m.part("0", &out));  // already shared: unchanged
    EXPECT_EQ(2, out.useCount());
    SharedPtr<MessagePart> other(new TextMessagePart("y"));
    EXPECT_FALSE(m.part("1", &other));
    EXPECT_NE(first, other.get());
    // A null output pointer is allowed and turns the call into a plain existence check. Ids are
    // compared as text, so "00" does not find "0".
    EXPECT_FALSE(m.part("00", nullptr));
    EXPECT_TRUE(m.part("0", nullptr));
}

TEST(TextingRecords, ListsShareMessages) {
    SharedPtr<Message> m(new Message());
    MessageList list;
    list.add(m);
    list.add(m);
    ASSERT_EQ(2u, list.items.size());
    EXPECT_EQ(m.get(), list.items[1].get());
    // Adding the same message twice is not filtered out: the local pointer and the two entries
    // make three references to one object.
    EXPECT_EQ(3, m.useCount());
}

TEST(TextingRequestQueue, FirstInFirstOut) {
    RequestQueue queue;
    EXPECT_TRUE(queue.empty());
    SharedPtr<vt::FakeConnection> a = vt::makeFakeConnection("GET", "/a");
    SharedPtr<vt::FakeConnection> b = vt::makeFakeConnection("GET", "/b");
    // The result describes the queue before the push, so true marks the request that found it
    // empty. The pop reports the state after removal instead. Together they tell a caller when
    // work begins and when none is left.
    EXPECT_TRUE(queue.push_back_and_was_empty(a));
    EXPECT_FALSE(queue.push_back_and_was_empty(b));
    EXPECT_EQ(2, a.useCount());
    EXPECT_EQ(a.get(), queue.front().get());
    EXPECT_FALSE(queue.pop_front_and_is_empty());
    // Popping drops the queue's reference, leaving the local one. Code that still needs the front
    // request has to copy its pointer before the pop.
    EXPECT_EQ(1, a.useCount());
    EXPECT_EQ(b.get(), queue.front().get());
    EXPECT_TRUE(queue.pop_front_and_is_empty());
    EXPECT_TRUE(queue.empty());
    // Popping an empty queue is allowed and again reports empty.
    EXPECT_TRUE(queue.pop_front_and_is_empty());
}

}  // namespace
