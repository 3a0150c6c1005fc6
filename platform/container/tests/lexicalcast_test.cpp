// lexical_cast reading and writing in the classic locale.
#include <gtest/gtest.h>

#include <string>

#include "Container.h"

using Container::lexical_cast;

namespace {

// Checks lexical_cast in both directions: text to long or bool, and values to text. Reading skips
// leading blanks and stops at the first character that does not fit, so "12abc" gives 12; text
// without a readable value throws Container::Error.
TEST(LexicalCastTest, ReadsLongs) {
    struct Case {
        const char* text;
        long value;
    } cases[] = {{"42", 42}, {"   42", 42}, {"42 and more", 42}, {"-17", -17}, {"+8", 8}, {"0", 0}, {"12abc", 12}};
    for (const auto& c : cases) EXPECT_EQ(c.value, lexical_cast<long>(std::string(c.text))) << c.text;
}

TEST(LexicalCastTest, RefusesUnreadableLongs) {
    // The first four hold no digits at all; the last is a number, but too large for a long.
    const char* bad[] = {"", "   ", "abc", "-", "99999999999999999999999"};
    for (const char* b : bad) {
        try {
            lexical_cast<long>(std::string(b));
            ADD_FAILURE() << "no error for \"" << b << "\"";
        } catch (const Container::Error& e) {
            EXPECT_STREQ("Could not cast", e.what()) << b;
        }
    }
}

TEST(LexicalCastTest, ReadsBoolsOnlyFromZeroAndOne) {
    EXPECT_TRUE(lexical_cast<bool>(std::string("1")));
    EXPECT_FALSE(lexical_cast<bool>(std::string("0")));
    EXPECT_TRUE(lexical_cast<bool>(std::string(" 1")));
    // "2" and "-1" are readable numbers and still refused, and the words are not accepted either.
    const char* bad[] = {"2", "true", "false", "", "-1"};
    for (const char* b : bad) {
        try {
            lexical_cast<bool>(std::string(b));
            ADD_FAILURE() << "no error for \"" << b << "\"";
        } catch (const Container::Error& e) {
            EXPECT_STREQ("Could not cast", e.what()) << b;
        }
    }
}

TEST(LexicalCastTest, WritesValues) {
    EXPECT_EQ("1", (lexical_cast<std::string, bool>(true)));
    EXPECT_EQ("0", (lexical_cast<std::string, bool>(false)));
    EXPECT_EQ("0", (lexical_cast<std::string, unsigned int>(0u)));
    EXPECT_EQ("4294967295", (lexical_cast<std::string, unsigned int>(4294967295u)));
    EXPECT_EQ("1800", (lexical_cast<std::string, double>(1800.0)));
    EXPECT_EQ("0.5", (lexical_cast<std::string, double>(0.5)));
    // Six significant digits is the limit: the exponent 6 reaches it and switches to scientific
    // form, while 1800 stays plain.
    EXPECT_EQ("1e+06", (lexical_cast<std::string, double>(1000000.0)));
    EXPECT_EQ("0.0001", (lexical_cast<std::string, double>(0.0001)));
    // Scientific form also starts below the exponent -4, so 0.0001 stays plain and 0.00001 does
    // not.
    EXPECT_EQ("1e-05", (lexical_cast<std::string, double>(0.00001)));
}

}  // namespace
