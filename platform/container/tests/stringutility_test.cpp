// Text helpers and random bytes.
#include <ctype.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <strings.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Container.h"
#include "vorla/testing/HostileLocale.h"

namespace su = Container::StringUtility;

namespace {

// Only ASCII letters change case. The two-byte UTF-8 letters at the end of both texts pass through
// unchanged, although each has a counterpart in the other case.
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
    // The text is shorter than the suffix, so the length has to be compared before looking back
    // from the end.
    EXPECT_FALSE(su::endsWith("mp3", ".mp3"));
}

// The 10001 characters must come back whole, not cut to the size of some first buffer.
TEST(StringUtilityTest, FormatGrowsForLongText) {
    EXPECT_EQ("7 seven 0.5", su::format("%d %s %.1f", 7, "seven", 0.5));
    std::string big(10000, 'k');
    EXPECT_EQ(big + "!", su::format("%s!", big.c_str()));
    EXPECT_EQ("", su::format("%s", ""));
}

// A percent sign followed by two hex digits becomes one byte. Otherwise the percent sign is kept
// and decoding goes on with the next character, so %%41 gives %A.
TEST(StringUtilityTest, UrlDecodeKeepsInvalidEscapes) {
    struct Case {
        const char* in;
        // When true, a plus sign reads as a blank, as in form data. An escaped plus stays a plus:
        // %2B+ gives a plus and then a blank.
        bool plus;
        // A std::string with an explicit length, because the result of %00end contains a zero byte
        // that would end a C string.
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
    // Also holds with plus decoding on, because the encoder escapes a literal plus and writes a
    // blank as %20.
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
        // Starts as the opposite of the expected value, so a read that succeeds without storing
        // anything is noticed.
        b.value = !c.value;
        in >> b;
        EXPECT_EQ(c.ok, !in.fail()) << c.text;
        // After a failed read only the stream's fail state is checked; the value is left
        // unspecified.
        if (c.ok) {
            EXPECT_EQ(c.value, static_cast<bool>(b)) << c.text;
        }
    }
}

TEST(StringUtilityTest, HasherAndEqualityAgreeWithStdString) {
    Container::stdstring_hasher_t h;
    Container::stdstring_keyEquality_t eq;
    // A key has to hash alike as a literal and as a std::string, or a lookup could miss an entry
    // stored under the same text.
    EXPECT_EQ(h("abc"), h(std::string("abc")));
    EXPECT_TRUE(eq("a", "a"));
    EXPECT_FALSE(eq("a", "b"));
}

TEST(RandomNumberTest, FillsTheWholeBuffer) {
    // 4096 random bytes that are all still zero would be a fault, not luck.
    std::string buf(4096, '\0');
    Container::RandomNumber::get(reinterpret_cast<unsigned char*>(&buf[0]), buf.size());
    std::set<unsigned char> distinct(buf.begin(), buf.end());
    // With 4096 random bytes nearly all of the 256 values are expected, so 200 leaves a wide
    // margin against chance failures.
    EXPECT_GT(distinct.size(), 200u);
    size_t zeros = 0;
    // Looks at the last 96 bytes. Random data has about 0.4 zeros there on average, while an
    // unfilled tail would have 96.
    for (size_t i = 4000; i < buf.size(); ++i) zeros += buf[i] == '\0';
    EXPECT_LT(zeros, 10u) << "the tail was filled too";
    std::string again(4096, '\0');
    Container::RandomNumber::get(reinterpret_cast<unsigned char*>(&again[0]), again.size());
    EXPECT_NE(buf, again);
    // A null buffer is accepted when the length is 0.
    Container::RandomNumber::get(nullptr, 0);
}

// ---------------------------------------------------------------- protocol text and numbers

namespace ascii = Container::Ascii;

// What the C library answers in the C locale, for every byte.
struct CClasses {
    // The field order must match the braces in cClasses(), which fill the struct by position.
    bool alpha, digit, alnum, xdigit, space, upper;
    char lower, upperCase;
};
std::vector<CClasses> cClasses() {
    std::vector<CClasses> table;
    // The byte values go in as ints from 0 to 255, because the ctype functions are undefined for
    // negative values other than EOF. Their answers are compared with 0 since they may return any
    // nonzero number for true.
    for (int b = 0; b < 256; ++b)
        table.push_back({isalpha(b) != 0, isdigit(b) != 0, isalnum(b) != 0, isxdigit(b) != 0, isspace(b) != 0,
                         isupper(b) != 0, static_cast<char>(tolower(b)), static_cast<char>(toupper(b))});
    return table;
}

class AsciiInLocale : public ::testing::TestWithParam<const char*> {};

// [ascii] every byte is classified and case-mapped as the C library does in C, in any locale
TEST_P(AsciiInLocale, BytesAsInTheCLocale) {
    const std::vector<CClasses> c = cClasses();  // the test process runs in C until the locale is set
    VORLA_IN_HOSTILE_LOCALE(locale, GetParam());
    for (int b = 0; b < 256; ++b) {
        // From 128 on this is negative where char is signed, so the functions under test must cope
        // with negative characters.
        const char ch = static_cast<char>(b);
        SCOPED_TRACE("byte " + std::to_string(b));
        EXPECT_EQ(c[b].alpha, ascii::isAlpha(ch));
        EXPECT_EQ(c[b].digit, ascii::isDigit(ch));
        EXPECT_EQ(c[b].alnum, ascii::isAlnum(ch));
        EXPECT_EQ(c[b].xdigit, ascii::isXDigit(ch));
        EXPECT_EQ(c[b].space, ascii::isSpace(ch));
        EXPECT_EQ(c[b].upper, ascii::isUpper(ch));
        EXPECT_EQ(c[b].lower, ascii::toLower(ch));
        EXPECT_EQ(c[b].upperCase, ascii::toUpper(ch));
    }
    // These words contain the letter i, whose upper-case partner in Turkish is not the plain I.
    EXPECT_EQ("HTTP_IF_MODIFIED_SINCE", ascii::toUpper("http_if_modified_since"));
    EXPECT_EQ("if-modified-since", su::toLower("If-Modified-Since"));
    EXPECT_EQ("SSDP:DISCOVER", su::toUpper("ssdp:discover"));
}

// [ascii] comparisons and searches that ignore case, as strcasecmp and strcasestr do in C
TEST_P(AsciiInLocale, CaselessComparisonsAsInTheCLocale) {
    // The punctuation pairs fix the direction of folding: strcasecmp compares in lower case, so _
    // (95) sorts before A, taken as a (97). Folding to upper case would reverse that. The UTF-8
    // pairs show that bytes outside ASCII are not folded.
    const struct {
        std::string a, b;
    } pairs[] = {{"If-Modified-Since", "if-modified-since"}, {"CHUNKED", "chunked"}, {"i", "I"},
                 {"a", "b"}, {"B", "a"}, {"abc", "ab"}, {"", ""}, {"", "x"}, {"\xc4\xb0", "i"},
                 {"\xc3\xa9", "\xc3\x89"}, {"[", "a"}, {"_", "A"}};
    std::vector<int> c;
    for (const auto& p : pairs) {
        const int r = strcasecmp(p.a.c_str(), p.b.c_str());
        // Only the sign of strcasecmp is defined, so it is reduced to -1, 0 or 1, the exact values
        // expected of compareIgnoreCase.
        c.push_back(r < 0 ? -1 : r > 0 ? 1 : 0);
    }
    // Must come after the loop above, so that the expected answers are those of the C locale.
    VORLA_IN_HOSTILE_LOCALE(locale, GetParam());
    for (size_t i = 0; i < c.size(); ++i) {
        EXPECT_EQ(c[i], ascii::compareIgnoreCase(pairs[i].a, pairs[i].b)) << pairs[i].a << " " << pairs[i].b;
        EXPECT_EQ(c[i] == 0, ascii::equalsIgnoreCase(pairs[i].a, pairs[i].b)) << pairs[i].a << " " << pairs[i].b;
    }
    EXPECT_TRUE(ascii::startsWithIgnoreCase("HTTP://phone/", "http://"));
    EXPECT_FALSE(ascii::startsWithIgnoreCase("http:", "http://"));
    // The match begins after the ten characters of "Mozilla/5 ".
    EXPECT_EQ(10u, ascii::findIgnoreCase("Mozilla/5 UPNP/1.0", "upnp/"));
    // An empty search text is found at position 0, even in an empty string.
    EXPECT_EQ(0u, ascii::findIgnoreCase("", ""));
    EXPECT_EQ(std::string::npos, ascii::findIgnoreCase("keep-alive", "close"));
    EXPECT_TRUE(ascii::containsIgnoreCase("Keep-Alive, Close", "close"));
    EXPECT_FALSE(ascii::containsIgnoreCase("cl", "close"));
}

// [ascii] numbers written and read with a point and no grouping, in any locale
TEST_P(AsciiInLocale, NumbersInTheCForm) {
    VORLA_IN_HOSTILE_LOCALE(locale, GetParam());
    EXPECT_EQ("1798225619.614", ascii::fixed(1798225619.6141, 3));
    EXPECT_EQ("-0.500", ascii::fixed(-0.5, 3));
    // With 0 decimals there is no point at all, and no grouping marks in the thousands.
    EXPECT_EQ("1234567", ascii::fixed(1234567.2, 0));
    EXPECT_EQ("0.25", ascii::number(0.25));
    EXPECT_EQ("1e+300", ascii::number(1e300));
    // The C library's printf uses the decimal sign of the current locale, so this checks that
    // format() gives a point all the same.
    EXPECT_EQ("1798225619.614 0.25 1234567",
              su::format("%.3f %g %.0f", 1798225619.614, 0.25, 1234567.0)) << "printf as loggers use it";
    // The whole text must be a finite decimal number with at most one sign. This is stricter than
    // strtod, which skips leading blanks and takes hex, inf and nan. 1e999 is refused because it
    // overflows a double.
    const struct {
        const char* text;
        bool ok;
        double value;
    } reads[] = {
        {"0.25", true, 0.25},  {"-3", true, -3},      {"+1e3", true, 1000}, {".5", true, 0.5},  {"7.", true, 7},
        {"0", true, 0},        {"0,25", false, 0},    {"1.5x", false, 0},   {"", false, 0},     {" 1", false, 0},
        {"1 ", false, 0},      {"+", false, 0},       {"-", false, 0},      {"+-3", false, 0},  {"--3", false, 0},
        {"1,000", false, 0},   {"0x10", false, 0},    {"inf", false, 0},    {"-inf", false, 0}, {"nan", false, 0},
        {"1e999", false, 0},   {"1e", false, 0},      {".", false, 0},
    };
    for (const auto& r : reads) {
        // A marker that no row expects: after a refused text it must still be there, so a caller
        // may preset its default and ignore the failure.
        double value = -42;
        EXPECT_EQ(r.ok, ascii::parseNumber(r.text, &value)) << "[" << r.text << "]";
        EXPECT_DOUBLE_EQ(r.ok ? r.value : -42, value) << "[" << r.text << "]";
    }
}

VORLA_IN_EACH_HOSTILE_LOCALE(AsciiInLocale);

}  // namespace
