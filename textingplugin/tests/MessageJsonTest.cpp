// Deliverable: textingplugin. The JSON of messages in list and full form, and of folders.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "MessageJson.h"

namespace {

using Container::SharedPtr;

// Checks the JSON text that the writers produce for messages, folders and single members, with no
// server or Java involved. Tests build a Message by hand, add parts made by textPart(), whose
// returned pointer owns the new part, and compare the string that json() collects from the stream.
// The member order is part of what is tested, since most expectations are literal text. EMPTY_HEAD
// holds the members in front of the parts for a message with nothing set, so tests about parts
// spell out only the rest.
SharedPtr<MessagePart> textPart(const std::string& text, const std::string& mimeType = "text/plain", const std::string& id = "0") {
    TextMessagePart* p = new TextMessagePart(text);
    p->mimeType = mimeType;
    p->id = id;
    return SharedPtr<MessagePart>(p);
}

// The synopsis size is passed on explicitly, so calls through here do not exercise the writer's
// own default; the test of that default calls writeMessageJson directly.
std::string json(const Message& m, bool withBody, bool withSynopsis, uint32_t synopsis = 200) {
    std::ostringstream out;
    writeMessageJson(out, m, withBody, withSynopsis, synopsis);
    return out.str();
}

// Everything before "parts", for a message with nothing set.
const std::string EMPTY_HEAD =
    "{\"id\":\"\",\"type\":\"sms\",\"source\":\"\",\"sourceName\":\"\",\"sourceContactId\":\"\",\"destination\":\"\","
    "\"destinationName\":\"\",\"destinationContactId\":\"\",\"threadId\":\"\",\"network\":\"\",\"flags\":[],\"timestamp\":0,"
    "\"folderId\":\"\",";

TEST(TextMessageJson, EveryMemberInOrder) {
    Message m;
    m.id = "17";
    m.threadId = "t4";
    // Combining enumerators with | yields an integer, which has to be cast back to the flags type.
    m.flags = static_cast<Message::FLAGS>(Message::READ | Message::SENT);
    m.source = CommonPlugin::Uri("+4930123", CommonPlugin::Uri::TEL);
    m.sourceName = "Ann";
    m.sourceContactId = "5";
    m.destination = CommonPlugin::Uri("bob@example.org", CommonPlugin::Uri::MAILTO);
    m.destinationName = "Bob";
    m.destinationContactId = "6";
    m.folderId = "2";
    m.network = "gsm";
    // A negative value shows that the time is written as a signed number.
    m.timestamp = -12;
    m.parts.push_back(textPart("Hi there"));
    EXPECT_EQ("{\"id\":\"17\",\"type\":\"sms\",\"source\":\"tel:+4930123\",\"sourceName\":\"Ann\",\"sourceContactId\":\"5\","
              "\"destination\":\"mailto:bob@example.org\",\"destinationName\":\"Bob\",\"destinationContactId\":\"6\","
              "\"threadId\":\"t4\",\"network\":\"gsm\",\"flags\":[\"read\",\"sent\"],\"timestamp\":-12,\"folderId\":\"2\","
              "\"parts\":[{\"id\":\"0\",\"mimeType\":\"text/plain\"}],\"synopsis\":\"Hi there\",\"moreFlag\":0}",
              json(m, false, true));
    // The full form ends in smsBody where the list form has synopsis and moreFlag; the part list
    // is the same in both.
    const std::string full = json(m, true, false);
    EXPECT_NE(std::string::npos, full.find("\"parts\":[{\"id\":\"0\",\"mimeType\":\"text/plain\"}],\"smsBody\":\"Hi there\"}"));
    EXPECT_EQ(std::string::npos, full.find("moreFlag"));
}

TEST(TextMessageJson, FormsWithoutText) {
    Message m;
    m.type = Message::MMS;
    std::string head = EMPTY_HEAD;
    // The first "sms" in the head is the value of type, so only that is replaced.
    head.replace(head.find("sms"), 3, "mms");
    // With neither form requested the object closes right after the parts.
    EXPECT_EQ(head + "\"parts\":[]}", json(m, false, false));
    EXPECT_EQ(head + "\"parts\":[],\"synopsis\":\"\",\"moreFlag\":0}", json(m, false, true));
    EXPECT_EQ(head + "\"parts\":[],\"smsBody\":\"\"}", json(m, true, false));
    // The synopsis wins when both are asked for.
    EXPECT_EQ(head + "\"parts\":[],\"synopsis\":\"\",\"moreFlag\":0}", json(m, true, true));
}

TEST(TextMessageJson, FlagsLowestBitFirst) {
    Message m;
    // Named highest first to show that the bit value sets the order of the output, and that the
    // unset bit between the two leaves no gap.
    m.flags = static_cast<Message::FLAGS>(Message::QUEUED | Message::READ);
    EXPECT_NE(std::string::npos, json(m, false, false).find("\"flags\":[\"read\",\"queued\"]"));
    // 7 is 1 + 2 + 4, the bits of read, sent and queued together.
    m.flags = static_cast<Message::FLAGS>(7);
    EXPECT_NE(std::string::npos, json(m, false, false).find("\"flags\":[\"read\",\"sent\",\"queued\"]"));
}

TEST(TextMessageJson, OnlyTheFirstRenderedTextPartCounts) {
    Message html;
    // The part holds text, but its MIME type is not text/plain, so it is listed and adds nothing
    // to smsBody.
    html.parts.push_back(textPart("<b>x</b>", "text/html", "7"));
    EXPECT_EQ(EMPTY_HEAD + "\"parts\":[{\"id\":\"7\",\"mimeType\":\"text/html\"}],\"smsBody\":\"\"}", json(html, true, false));

    Message two;
    two.parts.push_back(textPart("first"));
    two.parts.push_back(textPart("second", "text/plain", "1"));
    // The second text part is missing from the list as well as from the body: writing stops at the
    // first text/plain part.
    EXPECT_EQ(EMPTY_HEAD + "\"parts\":[{\"id\":\"0\",\"mimeType\":\"text/plain\"}],\"smsBody\":\"first\"}", json(two, true, false));

    // A part listed before the text part counts for the more-flag.
    Message mixed;
    // The 300 bytes exceed the synopsis size of 200 and set moreFlag, although the text itself,
    // "short", is shown whole.
    mixed.parts.push_back(textPart(std::string(300, 'x'), "image/png", "9"));
    mixed.parts.push_back(textPart("short"));
    EXPECT_EQ(EMPTY_HEAD +
                  "\"parts\":[{\"id\":\"9\",\"mimeType\":\"image/png\"},{\"id\":\"0\",\"mimeType\":\"text/plain\"}],"
                  "\"synopsis\":\"short\",\"moreFlag\":1}",
              json(mixed, false, true));
}

TEST(TextMessageJson, SynopsisCutsCharactersMoreFlagCountsBytes) {
    struct Case {
        std::string text;
        uint32_t synopsis;
        std::string expected;
        int more;
    };
    const std::string e = "\xc3\xa9";
    std::string e150, e200;
    for (int i = 0; i < 150; ++i) e150 += e;
    for (int i = 0; i < 200; ++i) e200 += e;
    // The cut counts characters and moreFlag compares bytes. For example, 150 two-byte characters
    // are under the limit of 200 and stay whole, but their 300 bytes set the flag. With a limit of
    // 3, the five-character text keeps three characters, and its 6 bytes exceed 3. A limit of 1
    // keeps one four-byte character intact, never a fragment of it.
    const Case cases[] = {
        {std::string(300, 'a'), 200, std::string(200, 'a'), 1},
        {std::string(200, 'a'), 200, std::string(200, 'a'), 0},
        {std::string(201, 'a'), 200, std::string(200, 'a'), 1},
        {e150, 200, e150, 1},  // whole, but more than 200 bytes
        {e200 + e, 200, e200, 1},
        {"h" + e + "llo", 3, "h" + e + "l", 1},
        {"abc", 0, "abc", 1},  // a setting of 0: the whole text, always "more"
        {"", 0, "", 0},
        {"\xf0\x9f\x98\x8a\xf0\x9f\x98\x8a", 1, "\xf0\x9f\x98\x8a", 1},
    };
    for (const Case& c : cases) {
        Message m;
        m.parts.push_back(textPart(c.text));
        const std::string tail = "\"synopsis\":\"" + c.expected + "\",\"moreFlag\":" + std::to_string(c.more) + "}";
        const std::string out = json(m, false, true, c.synopsis);
        // Only the end of the output is compared. The min keeps the unsigned subtraction from
        // wrapping when the output is shorter than the expected tail, so that case shows up as a
        // mismatch and not as an exception.
        EXPECT_EQ(tail, out.substr(out.size() - std::min(out.size(), tail.size()))) << c.text.size() << " " << c.synopsis;
        // The full form is never cut.
        const std::string full = json(m, true, false, c.synopsis);
        // The raw text can be searched for because no text in the table contains a character that
        // JSON escapes.
        EXPECT_NE(std::string::npos, full.find("\"smsBody\":\"" + c.text + "\"}"));
    }
}

TEST(TextMessageJson, TextIsEscapedAfterTheCut) {
    Message m;
    m.id = "a\"b";
    m.destination = CommonPlugin::Uri("1\"2\\", CommonPlugin::Uri::TEL);
    // Seven characters: quote, backslash, newline, the control character 1, then x, y and z. The
    // hex escape ends at the x, which is not a hex digit.
    m.parts.push_back(textPart("\"\\\n\x01xyz"));
    const std::string out = json(m, false, true, 4);
    EXPECT_NE(std::string::npos, out.find("\"id\":\"a\\\"b\""));
    // Addresses from a client or from Java are escaped like any text.
    EXPECT_NE(std::string::npos, out.find("\"destination\":\"tel:1\\\"2\\\\\""));
    // Four characters cut first, then escaped: no escape sequence counts against the limit.
    EXPECT_NE(std::string::npos, out.find("\"synopsis\":\"\\\"\\\\\\n\\u0001\",\"moreFlag\":1}"));
}

TEST(TextMessageJson, TheSettingIsTheDefaultSize) {
    Message m;
    m.parts.push_back(textPart(std::string(250, 'z')));
    std::ostringstream out;
    // The size argument is left out, so the writer falls back to synopsisMaxSize.
    writeMessageJson(out, m, false, true);
    EXPECT_EQ(200, synopsisMaxSize);
    EXPECT_NE(std::string::npos, out.str().find("\"synopsis\":\"" + std::string(200, 'z') + "\",\"moreFlag\":1}"));
}

TEST(TextMessageJson, TypeOutsideTheEnumerationRaises) {
    Message m;
    // 0 is no valid message type. The writer must raise an error instead of writing a message with
    // a made-up or empty type.
    m.type = static_cast<Message::TYPE>(0);
    EXPECT_THROW(json(m, false, true), Container::Error);
}

TEST(MessageFolderJson, RolesAndTypes) {
    struct Case {
        Folder folder;
        const char* expected;
    };
    // The last argument is a set of bits: 1 is sms, 3 is sms and mms, 0 gives an empty list. The
    // role NONE is written as an empty string, so the member is always there.
    const Case cases[] = {
        {Folder("1", "Inbox", Folder::INBOX, 1), "{\"id\":\"1\",\"name\":\"Inbox\",\"role\":\"inbox\",\"types\":[\"sms\"]}"},
        {Folder("3", "Drafts", Folder::NONE, 1), "{\"id\":\"3\",\"name\":\"Drafts\",\"role\":\"\",\"types\":[\"sms\"]}"},
        {Folder("9", "A \"b\"", Folder::OUTBOX, 3),
         "{\"id\":\"9\",\"name\":\"A \\\"b\\\"\",\"role\":\"outbox\",\"types\":[\"sms\",\"mms\"]}"},
        {Folder("0", "", Folder::SENT, 0), "{\"id\":\"0\",\"name\":\"\",\"role\":\"sent\",\"types\":[]}"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        writeFolderJson(out, c.folder);
        EXPECT_EQ(c.expected, out.str());
    }
    std::ostringstream out;
    // Bit 4 stands for no known message type, and that raises an error instead of being dropped.
    EXPECT_THROW(writeFolderJson(out, Folder("1", "x", Folder::NONE, 4)), Container::Error);
}

TEST(TextingMemberWriters, EndWithAComma) {
    std::ostringstream out;
    // The constant writer takes the address of a char pointer, not the text itself, so the pointer
    // needs a name here.
    const char* const constant = "-2";
    writeJsonMember(out, "k", "v\"");
    writeJsonConstMember(out, "c", &constant);
    // Because of the trailing comma, calls can be chained, but the last member of an object has to
    // be written another way.
    EXPECT_EQ("\"k\":\"v\\\"\",\"c\":\"-2\",", out.str());
}

}  // namespace
