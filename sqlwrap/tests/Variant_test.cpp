// Variant: its own state, and values carried through a real database and back.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <climits>
#include <string>

#include "SqlTestSupport.h"
#include "vorla/testing/Testing.h"

using namespace sqltest;
using vorla::testing::TempDir;

// Both conversions work on a null, giving 0 and an empty string, and no text is owned.
TEST(Variant, NewIsNullAndReadsAsZero) {
    Variant v;
    EXPECT_TRUE(v.isNull());
    EXPECT_EQ(v.type, Variant::TYPE_NULL);
    EXPECT_EQ(static_cast<long long>(v), 0);
    EXPECT_EQ(static_cast<std::string>(v), "");
    EXPECT_FALSE(v.ownsText);
}

// One object goes from text to integer to null and back to text, so each step also shows that
// nothing of the previous value is left behind. Reading a value as the other type gives the
// neutral result, 0 or an empty string, and does not convert it.
TEST(Variant, AssignmentsReplaceTheValueAndItsType) {
    Variant v;
    v = std::string("text");
    EXPECT_EQ(v.type, Variant::TYPE_TEXT);
    EXPECT_TRUE(v.ownsText);
    EXPECT_EQ(static_cast<std::string>(v), "text");
    EXPECT_EQ(static_cast<long long>(v), 0) << "a text is not read as a pointer";

    v = 42LL;
    EXPECT_EQ(v.type, Variant::TYPE_INTEGER);
    EXPECT_FALSE(v.ownsText);
    EXPECT_EQ(static_cast<long long>(v), 42);
    EXPECT_EQ(static_cast<std::string>(v), "") << "an integer is not read as a text";

    v.setNull();
    EXPECT_TRUE(v.isNull());
    EXPECT_EQ(static_cast<long long>(v), 0) << "setNull zeroes the value";

    // Text over text: 1 character, then 23, so a length or buffer kept from the first value would
    // show in the result.
    v = std::string("a");
    v = std::string("longer text than before");
    EXPECT_EQ(static_cast<std::string>(v), "longer text than before");
    // After free() a read has to give an empty string and not reach for the buffer just released.
    v.free();
    EXPECT_FALSE(v.ownsText);
    EXPECT_EQ(static_cast<std::string>(v), "");
}

// Gives every test a database file of its own. The members are destroyed in reverse order, so the
// connection reference goes before the temporary folder does.
class VariantRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("db.sqlite");
        c = openConnection(path);
        ASSERT_TRUE(c->exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v)"));  // no affinity: kept as bound
    }

    // The key is the primary key, so storing twice under one key fails the step. A failed ASSERT
    // in these helpers leaves only the helper; the test itself goes on.
    void store(long long key, const VariantPtr& value) {
        std::unique_ptr<Statement> insert = prepare(c, "INSERT INTO t(k, v) VALUES(?, ?)");
        VariantPtr k = intVar(key);
        insert->bindIn(k).bindIn(value);
        ASSERT_TRUE(insert->step());
    }

    // The output variant is bound before the step and filled by fetch(). A successful step alone
    // does not mean a row, as the INSERT in store() shows, so hasRow is checked first.
    void load(long long key, const VariantPtr& into) {
        std::unique_ptr<Statement> select = prepare(c, "SELECT v FROM t WHERE k = ?");
        VariantPtr k = intVar(key);
        select->bindIn(k).bindOut(into);
        ASSERT_TRUE(select->step());
        ASSERT_TRUE(select->hasRow);
        select->fetch();
    }

    TempDir dir;
    std::string path;
    ConnectionPtr c;
};

TEST_F(VariantRoundTrip, ValuesComeBackWithTheirTypes) {
    // The last two columns are what each conversion must give: a text reads as integer 0, an
    // integer as an empty text. The text with a NUL needs its explicit length of 12 (6 + 1 + 5),
    // and reads back only up to the NUL, as "before".
    struct Case {
        const char* name;
        VariantPtr value;
        const char* storedType;  // SQLite's typeof() of what was written
        int type;
        long long integer;
        std::string text;
    } cases[] = {
        {"largest", intVar(LLONG_MAX), "integer", Variant::TYPE_INTEGER, LLONG_MAX, ""},
        {"smallest", intVar(LLONG_MIN), "integer", Variant::TYPE_INTEGER, LLONG_MIN, ""},
        {"2^32", intVar(4294967296LL), "integer", Variant::TYPE_INTEGER, 4294967296LL, ""},
        {"-1", intVar(-1), "integer", Variant::TYPE_INTEGER, -1, ""},
        {"zero", intVar(0), "integer", Variant::TYPE_INTEGER, 0, ""},
        {"empty text", textVar(""), "text", Variant::TYPE_TEXT, 0, ""},
        {"digits stay text", textVar("12"), "text", Variant::TYPE_TEXT, 0, "12"},
        {"utf-8", textVar("h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80"), "text", Variant::TYPE_TEXT, 0,
         "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80"},
        {"embedded NUL", textVar(std::string("before\0after", 12)), "text", Variant::TYPE_TEXT, 0, "before"},
        {"null", nullVar(), "null", Variant::TYPE_NULL, 0, ""},
    };
    long long key = 0;
    for (const Case& k : cases) {
        ++key;
        store(key, k.value);
        // The stored type is asked before the value is loaded, so a failure here points to the
        // binding and one further down to the fetching.
        EXPECT_EQ(queryText(path, "SELECT typeof(v) FROM t WHERE k = " + std::to_string(key)), k.storedType) << k.name;
        VariantPtr out = nullVar();
        load(key, out);
        EXPECT_EQ(out->type, k.type) << k.name;
        EXPECT_EQ(static_cast<long long>(*out), k.integer) << k.name;
        EXPECT_EQ(static_cast<std::string>(*out), k.text) << k.name;
    }
}

TEST_F(VariantRoundTrip, NullFetchedOverAnEarlierValue) {
    store(1, nullVar());
    // A fetch that changed only the type would leave "was text" or 99 readable underneath.
    for (VariantPtr earlier : {textVar("was text"), intVar(99)}) {
        load(1, earlier);
        EXPECT_TRUE(earlier->isNull());
        EXPECT_FALSE(earlier->ownsText);
        EXPECT_EQ(static_cast<long long>(*earlier), 0);
        EXPECT_EQ(static_cast<std::string>(*earlier), "");
    }
}

TEST_F(VariantRoundTrip, NeverAssignedVariantBindsNull) {
    // Made by the constructor and not by nullVar(), so it is the initial state itself that gets
    // bound.
    VariantPtr unset(new Variant());
    store(1, unset);
    EXPECT_EQ(queryText(path, "SELECT typeof(v) FROM t WHERE k = 1"), "null");
}

TEST_F(VariantRoundTrip, BoundTextIsReadWhereTheVariantHoldsIt) {
    // SQLite does not copy a bound text: the variant's own buffer is what gets written.
    std::unique_ptr<Statement> insert = prepare(c, "INSERT INTO t(k, v) VALUES(1, ?)");
    VariantPtr v = textVar("abc");
    insert->bindIn(v);
    ASSERT_TRUE(insert->step());
    EXPECT_EQ(queryText(path, "SELECT v FROM t WHERE k = 1"), "abc");
    // The statement is still alive here, so a count of 1 cannot come from its destruction.
    EXPECT_EQ(v.useCount(), 1) << "the statement dropped its reference after binding";
}
