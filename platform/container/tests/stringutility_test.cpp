// Text helpers and random bytes.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "Container.h"

namespace su = Container::StringUtility;

namespace {

TEST(StringUtilityTest, CaseTrimAndAffixes) {
    EXPECT_EQ("abc-xyz 1\xc3\x89", su::toLower("AbC-XyZ 1\xc3\x89"));
    EXPECT_EQ("ABC-XYZ 1\xc3\xa9", su::toUpper("abc-xyz 1\xc3\xa9"));
    struct Case {
        const char* in;
        const char* out;
    } trims[] = {{"  a b  ", "a b"}, {"\t\r\nx\n", "x"}, {"", ""}, {"   ", ""}, {"y", "y"}};
    for (const auto& c : trims) EXPECT_EQ(c.out, su::trim(c.in)) << "[" << c.in << "]";
    EXPECT_TRUE(su::startsWith("/ws/content/", "/ws/"));
    EXPECT_TRUE(su::startsWith("abc", ""));
    EXPECT_FALSE(su::startsWith("/w", "/ws/"));
    EXPECT_TRUE(su::endsWith("song.mp3", ".mp3"));
    EXPECT_FALSE(su::endsWith("mp3", ".mp3"));
}

TEST(StringUtilityTest, FormatGrowsForLongText) {
    EXPECT_EQ("7 seven 0.5", su::format("%d %s %.1f", 7, "seven", 0.5));
    std::string big(10000, 'k');
    EXPECT_EQ(big + "!", su::format("%s!", big.c_str()));
    EXPECT_EQ("", su::format("%s", ""));
}

TEST(StringUtilityTest, UrlDecodeKeepsInvalidEscapes) {
    struct Case {
        const char* in;
        bool plus;
        std::string out;
    } cases[] = {
        {"a%20b", false, "a b"},
        {"a+b", true, "a b"},
        {"a+b", false, "a+b"},
        {"%41%6a%7A", false, "Ajz"},
        {"100%", false, "100%"},
        {"%4", false, "%4"},
        {"%zz%", false, "%zz%"},
        {"%%41", false, "%A"},
        {"%00end", false, std::string("\0end", 4)},
        {"%E2%82%AC", false, "\xE2\x82\xAC"},
        {"%2B+", true, "+ "},
        {"", true, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, su::urlDecode(c.in, c.plus)) << c.in;
}

TEST(StringUtilityTest, UrlEncodeRoundTrips) {
    EXPECT_EQ("a%20b%2Fc%3F%26%3D%25~-_.", su::urlEncode("a b/c?&=%~-_."));
    EXPECT_EQ("%E2%82%AC%0D%0A", su::urlEncode("\xE2\x82\xAC\r\n"));
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(all, su::urlDecode(su::urlEncode(all), false));
    EXPECT_EQ(all, su::urlDecode(su::urlEncode(all), true));
}

TEST(StringUtilityTest, ParsedBooleanReadsKnownWordsOnly) {
    struct Case {
        const char* text;
        bool ok;
        bool value;
    } cases[] = {{"true", true, true},  {"TRUE", true, true},   {"yes", true, true},  {"1", true, true},
                 {"false", true, false}, {"No", true, false},    {"0", true, false},   {"maybe", false, false},
                 {"", false, false},     {"2", false, false},    {"  yes  ", true, true}};
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        su::ParsedBoolean b;
        b.value = !c.value;
        in >> b;
        EXPECT_EQ(c.ok, !in.fail()) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.value, static_cast<bool>(b)) << c.text;
        }
    }
}

TEST(StringUtilityTest, HasherAndEqualityAgreeWithStdString) {
    Container::stdstring_hasher_t h;
    Container::stdstring_keyEquality_t eq;
    EXPECT_EQ(h("abc"), h(std::string("abc")));
    EXPECT_TRUE(eq("a", "a"));
    EXPECT_FALSE(eq("a", "b"));
}

TEST(RandomNumberTest, FillsTheWholeBuffer) {
    // 4096 random bytes that are all still zero would be a fault, not luck.
    std::string buf(4096, '\0');
    Container::RandomNumber::get(reinterpret_cast<unsigned char*>(&buf[0]), buf.size());
    std::set<unsigned char> distinct(buf.begin(), buf.end());
    EXPECT_GT(distinct.size(), 200u);
    size_t zeros = 0;
    for (size_t i = 4000; i < buf.size(); ++i) zeros += buf[i] == '\0';
    EXPECT_LT(zeros, 10u) << "the tail was filled too";
    std::string again(4096, '\0');
    Container::RandomNumber::get(reinterpret_cast<unsigned char*>(&again[0]), again.size());
    EXPECT_NE(buf, again);
    Container::RandomNumber::get(nullptr, 0);
}

}  // namespace
