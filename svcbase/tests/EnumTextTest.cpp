// Deliverable: svcbase. The enumeration word reader and writer the services' vocabularies use.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "EnumText.h"
#include "vorla/testing/Testing.h"

namespace {

// Tests a word reader and writer that share one table of values and words. The reader takes
// characters from a stream until they form a table word or the limit is reached; the writer turns
// a value back into its word. The read helper reports the verdict, the value and the unread text,
// so a case shows how much was consumed.
const CommonPlugin::EnumText words[] = {{3, "sms"}, {7, "mms-long"}, {9, "email"}};

struct Read {
    bool ok;
    int value;
    std::string rest;  // what the stream still holds
};

Read read(const std::string& text, size_t limit = 8) {
    std::istringstream in(text);
    Read r{false, -1, ""};
    r.ok = CommonPlugin::readEnumText(in, words, limit, Container::Logger::logger("EnumTextTest"), "kind may be sms, email",
                                      &r.value);
    // A failed read must mark the stream bad, and a successful one must not.
    EXPECT_EQ(!r.ok, in.bad()) << text;
    in.clear();
    r.rest = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return r;
}

// Reading stops at the first complete word, so "smsx" leaves "x". "textmessage!" gives up after
// eight characters and leaves "age!".
TEST(EnumText, ReadsOneCharacterAtATime) {
    struct Case {
        const char* text;
        bool ok;
        int value;
        const char* rest;
    } cases[] = {
        {"sms", true, 3, ""},          {"smsx", true, 3, "x"},        {"mms-long tail", true, 7, " tail"},
        {"email", true, 9, ""},        {"SMS", false, -1, ""},        {" sms", false, -1, ""},
        {"sm", false, -1, ""},         {"", false, -1, ""},           {"textmessage!", false, -1, "age!"},
    };
    vorla::testing::LogCapture log;
    for (const Case& c : cases) {
        const Read r = read(c.text);
        EXPECT_EQ(c.ok, r.ok) << c.text;
        EXPECT_EQ(c.value, r.value) << c.text;
        EXPECT_EQ(c.rest, r.rest) << c.text;
    }
    // One warning for each of the five failing rows.
    EXPECT_EQ(5, log.count("kind may be sms, email"));
    // A word longer than the limit is never found.
    EXPECT_FALSE(read("mms-long", 7).ok);
}

TEST(EnumText, WritesKnownValuesAndRaisesOnOthers) {
    EXPECT_STREQ("mms-long", CommonPlugin::enumText(words, 7, "kind"));
    try {
        CommonPlugin::enumText(words, -4, "kind");
        FAIL() << "no error raised";
    } catch (const Container::Error& e) {
        EXPECT_STREQ("Unknown kind -4", e.what());
    }
}

}  // namespace
