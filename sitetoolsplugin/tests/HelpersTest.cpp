// Deliverable: sitetoolsplugin. The text, date and file helpers, as tables of cases.
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "SiteToolsHelpers.h"
#include "SiteToolsTesting.h"
#include "vorla/testing/Testing.h"

namespace {

namespace vt = vorla::testing;
using namespace SiteTools;
using sitetest::namesIn;


// Pins down the edge behaviour of byte, string, date and file helpers, mostly by looping over rows
// of input and expected result and printing the row's input when it fails. Several helpers write
// into a string they are given, so tests preload it to see whether it is extended, replaced or
// left alone. Dates written by toRfc822 are fed back to decodeRFC822Date, which ties the two
// together. The time zone test changes TZ for the whole process and puts it back at the end.
TEST(SiteToolsHelpers, CharacterHelpers) {
    EXPECT_EQ('A', toUppercase('a'));
    EXPECT_EQ('Z', toUppercase('z'));
    EXPECT_EQ('A', toUppercase('A'));
    EXPECT_EQ('-', toUppercase('-'));
    EXPECT_EQ(0xE9, toUppercase(0xE9));
    const struct {
        char c;
        int value;
    } hex[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15}, {'g', 0}, {'G', 0}, {' ', 0}};
    for (const auto& h : hex) EXPECT_EQ(h.value, hexToByteValue(h.c)) << h.c;
    EXPECT_EQ('\xC3', asciiToChar('c', '3'));
    EXPECT_EQ('/', asciiToChar('2', 'F'));
    EXPECT_EQ('F', getAsciiNibble(0x2F));
    EXPECT_EQ('2', getAsciiUpperNibble(0x2F));
    EXPECT_EQ('C', getAsciiUpperNibble(0xC3));
}

// Letters, digits and "-._~" pass through; other bytes become '%' and two uppercase hex digits.
// The row with a NUL gives its length, since a plain literal would end at "a".
TEST(SiteToolsHelpers, PercentEncoding) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b/c.d", "a%20b%2Fc.d"},
        {"\xC3", "%C3"},
        {"100%", "100%25"},
        {"'\";$&\r\n", "%27%22%3B%24%26%0D%0A"},
        {std::string("a\0b", 3), "a%00b"},
    };
    for (const auto& c : cases) {
        // The preloaded "x" must survive: urlEncode appends to its output and does not clear it.
        std::string out = "x";
        urlEncode(out, c.in);
        EXPECT_EQ("x" + c.out, out) << c.in;
    }
    std::string cText;
    urlEncode(cText, "a b");
    EXPECT_EQ("a%20b", cText);
}

// Replaced text is not searched again. "aaa" with "a" to "aa" stops at six letters instead of
// growing forever, and "aaaa" with "aa" to "a" gives "aa", where a second pass would give "a". An
// empty search text changes nothing.
TEST(SiteToolsHelpers, ReplaceAllLeftToRightWithoutRescanning) {
    const struct {
        const char *text, *from, *to, *out;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"a%2Fb%2F", "%2F", "/", "a/b/"},
        {"$w$x$w$", "$w$", "", "x"},
        {"abc", "", "x", "abc"},
        {"aaaa", "aa", "a", "aa"},
    };
    for (const auto& c : cases) {
        std::string s = c.text;
        replaceAll(s, c.from, c.to);
        EXPECT_EQ(c.out, s) << c.text << " " << c.from;
    }
}

// Flag 1 trims the start, 2 the end, and 3 both. Trimming just the end stops at the first
// character, so two blanks leave one, while flag 3 empties a blank text.
TEST(SiteToolsHelpers, TrimmingBothForms) {
    const struct {
        const char* in;
        int flags;
        const char* out;
    } cases[] = {
        {"  a b \t\r\n", 3, "a b"}, {"   ", 3, ""},  {"", 3, ""},        {" a ", 1, "a "},
        {" a ", 2, " a"},           {"  ", 2, " "}, {"\v\fa\v\f", 3, "a"}, {"a", 3, "a"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(c.out, trim(s, c.flags)) << '[' << c.in << "] " << c.flags;
        // The literal is copied so that trimString works on a writable buffer; the longest row has
        // nine characters, well within 32 bytes.
        char buffer[32];
        snprintf(buffer, sizeof buffer, "%s", c.in);
        EXPECT_STREQ(c.out, trimString(buffer, c.flags)) << '[' << c.in << "] " << c.flags;
    }
    EXPECT_EQ(nullptr, trimString(nullptr, 3));
}

// The text is cut at ';', the third character becomes '-' and what follows is uppercased, while
// the first two letters keep their case. So "fil" turns into "fi-", a prefix that can still match.
// Items too long for this form return false, yet "x-klingon;q=1" still loses its ";q=1".
TEST(SiteToolsHelpers, LanguageItems) {
    const struct {
        const char* in;
        bool ok;
        const char* out;
    } cases[] = {
        {"en_gb", true, "en-GB"}, {"en-us;q=0.8", true, "en-US"}, {"de", true, "de"},     {"fil", true, "fi-"},
        {"en;q=0.5", true, "en"}, {"zh-Hant-TW", false, "zh-Hant-TW"}, {"ZH-tw", true, "ZH-TW"}, {"", true, ""},
        {"x-klingon;q=1", false, "x-klingon"}, {"pt-b", true, "pt-B"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(c.ok, normalizeLangString(s)) << c.in;
        EXPECT_EQ(c.out, s) << c.in;
    }
}

// getIntValue reads the number after the first '=', or the whole text if there is none: "a=b=3"
// reads "b=3" and gives 0. Values beyond 32 bits stop at the nearest limit. decimalValue does not
// look for '=', so "a=12" is 0.
TEST(SiteToolsHelpers, ValuesAndPieces) {
    const struct {
        const char* in;
        int32_t value;
    } ints[] = {{"repeat=1", 1}, {"shuffle=", 0}, {"7", 7},   {"x= -12z", -12}, {"a=b=3", 0},
                {"=+4", 4},      {"", 0},         {"n=99999999999", 2147483647}, {"n=-99999999999", -2147483647 - 1}};
    for (const auto& i : ints) EXPECT_EQ(i.value, getIntValue(i.in)) << i.in;
    EXPECT_EQ(12, decimalValue(" 12abc"));
    EXPECT_EQ(0, decimalValue("a=12"));

    std::string out;
    // The last argument is a character offset, not a piece number. From 0 the comma at position 1
    // is returned along with "a"; from 2 there is no further comma, so "b" comes with -1. An empty
    // piece leaves the output as it was.
    EXPECT_EQ(1, breakString(out, "a,b", ',', 0));
    EXPECT_EQ("a", out);
    out.clear();
    EXPECT_EQ(-1, breakString(out, "a,b", ',', 2));
    EXPECT_EQ("b", out);
    out = "x";
    EXPECT_EQ(-1, breakString(out, "a,b", ',', 3));
    EXPECT_EQ("x", out);
    EXPECT_EQ(0, breakString(out, ",b", ',', 0));
    EXPECT_EQ("x", out);

    const char* const table[] = {"ar-AR", "en-GB", "en-US", "en"};
    EXPECT_EQ(2, decodeValue(table, 4, "en-US"));
    EXPECT_EQ(3, decodeValue(table, 4, "en"));
    EXPECT_EQ(-1, decodeValue(table, 4, "EN"));
    // Three characters are compared, so "en-AU" finds the first "en-" entry, "en-GB" at 1. Table
    // order therefore decides which region stands in for an unlisted one.
    EXPECT_EQ(1, decodeValueStartWith(table, 4, "en-AU", 3));
    EXPECT_EQ(3, decodeValueStartWith(table, 4, "en", 3));  // the end of the text counts
    EXPECT_EQ(-1, decodeValueStartWith(table, 4, "fr-", 3));
}

// Weekday and seconds may be absent, but a zone must be present; an unknown zone name counts as
// UTC. Offsets are subtracted: midnight EST on 2 January is 05:00 UTC, hence 86400 + 18000.
// Failure is -1, which is also the value of the second before 1970.
TEST(SiteToolsHelpers, ReadingRfc822Dates) {
    const struct {
        const char* text;
        time_t when;
    } cases[] = {
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"01 Jan 1970 01:00 +0100", 0},
        {"01 Jan 1970 00:00 XYZ", 0},
        {"  Thu, 01 Jan 1970 00:00:00 UT  ", 0},
        {"Fri, 02 Jan 1970 00:00:00 EST", 86400 + 5 * 3600},
        {"Thu, 01 Jan 1970 01:30:00 +0130", 0},
        {"Wed, 31 Dec 1969 19:00:00 -0500", 0},
        {"Thu, 01 Jan 1970 12:00:00 Y", 0},
        {"Sat, 01 Jan 2000 00:00:00 GMT", 946684800},
        // An unknown month is December of the year before.
        {"Thu, 01 Xyz 1971 00:00:00 GMT", 365 * 86400 - 31 * 86400},
        {"short", -1},
        {"01 Jan 1970 00:00", -1},
        {"Thu, 01 Jan 1970 00:00:00", -1},
        {"Thu, 01 Jan 1970 00:00:00 GMT and more words", -1},
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.when, decodeRFC822Date(c.text)) << c.text;
    EXPECT_EQ(-1, decodeRFC822Date(nullptr));
    // A few blanks around a date are accepted, but 70000 on either side are refused, as is an
    // equally long run of digits.
    const std::string huge(70000, ' ');
    EXPECT_EQ(-1, decodeRFC822Date((huge + "Thu, 01 Jan 1970 00:00:00 GMT" + huge).c_str()));
    EXPECT_EQ(-1, decodeRFC822Date(std::string(70000, '9').c_str()));
}

// The same instant must survive whatever the local zone. 951782400 is midnight UTC on 29 February
// 2000, still 28 February in New York, so the day and month shift along with the offset.
TEST(SiteToolsHelpers, WrittenDatesReadBackInAnyZone) {
    const char* zones[] = {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata"};
    const time_t instants[] = {0, 1766000000, 951782400};
    const char* before = getenv("TZ");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    const std::string saved = before ? before : "";
    for (const char* zone : zones) {
        setenv("TZ", zone, 1);
        tzset();
        for (time_t t : instants) {
            char* text = toRfc822(t);
            ASSERT_NE(nullptr, text);
            // "Wed, 17 Dec 2025 19:33:20 +0000" is exactly 31 characters long, the most a written
            // date may take.
            EXPECT_LE(strlen(text), 31u);
            EXPECT_EQ(t, decodeRFC822Date(text)) << zone << " " << text;
            // toRfc822 hands over heap memory, which the caller must free.
            free(text);
        }
    }
    setenv("TZ", "UTC", 1);
    tzset();
    char* text = toRfc822(1766000000);
    EXPECT_STREQ("Wed, 17 Dec 2025 19:33:20 +0000", text);
    free(text);
    // A TZ that was not set is removed again, since an empty value would not mean the same as
    // none.
    if (before) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

TEST(SiteToolsHelpers, Files) {
    vt::TempDir dir;
    FileStat st;
    // The 77 is a marker: a failed statFile must leave the structure untouched.
    st.size = 77;
    EXPECT_FALSE(statFile(st, dir.file("missing")));
    EXPECT_EQ(77, st.size);
    dir.writeFile("five", "12345");
    ASSERT_TRUE(statFile(st, dir.file("five")));
    EXPECT_EQ(5, st.size);
    EXPECT_FALSE(st.isDirectory);
    EXPECT_GT(st.mtime, 1000000000);
    ASSERT_TRUE(statFile(st, dir.path()));
    EXPECT_TRUE(st.isDirectory);

    char* kept = sanitizeString("a\\\"b\\\\");
    EXPECT_STREQ("a\"b", kept);
    free(kept);

    dir.writeFile("empty", "");
    std::string read = "untouched";
    // An empty file is reported as a failure, just like a missing one, and the output string keeps
    // its old content in both cases.
    EXPECT_FALSE(readFile(dir.file("empty"), &read));
    EXPECT_FALSE(readFile(dir.file("missing"), &read));
    EXPECT_EQ("untouched", read);
    // The whole file, not its first 4095 bytes nor what comes before a NUL.
    const std::string big = std::string(5000, 'x') + std::string(1, '\0') + "after";
    dir.writeFile("big", big);
    ASSERT_TRUE(readFile(dir.file("big"), &read));
    EXPECT_EQ(big, read);

    // Text is stored as it came, backslashes included, and replaces the file whole.
    const std::string json = "{\"a\":\"say \\\"hi\\\"\",\"b\":\"c:\\\\d\"}";
    EXPECT_EQ(0, writeFile(dir.file("settings.ini"), json));
    EXPECT_EQ(json, dir.readFile("settings.ini"));
    EXPECT_EQ(0, writeFile(dir.file("settings.ini"), "{}"));
    EXPECT_EQ("{}", dir.readFile("settings.ini"));
    // A missing folder is not created; the write returns 1, where success is 0.
    EXPECT_EQ(1, writeFile(dir.file("no/such/folder/settings.ini"), json));
    // No temporary file stays behind.
    EXPECT_EQ((std::set<std::string>{"big", "empty", "five", "settings.ini"}), namesIn(dir.path()));

    // Two calls for one target give different names, both in the target's own folder and starting
    // with ".tmp-" and its name.
    EXPECT_NE(temporaryPathFor("/a/b"), temporaryPathFor("/a/b"));
    EXPECT_EQ(0u, temporaryPathFor("/a/b").find("/a/.tmp-b."));
}

}  // namespace
