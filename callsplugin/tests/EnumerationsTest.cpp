// Deliverable: callsplugin. The text forms of the four call control enumerations.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "CallControlAPI.h"
#include "vorla/testing/Testing.h"

namespace {

// Checks the stream operators of the call control enumerations in both directions. Reading is
// driven by a table of ReadCase rows, each passed to readInto for the enumeration its kind names;
// writing goes through written(), which returns the text or lets the operator's exception out.
// Further tests cover the warning that a failed read logs and the number of characters a read may
// consume.
struct ReadCase {
    const char* kind;  // sort, state, flag, error
    std::string input;
    bool ok;
    int value;         // read value, or the untouched starting value (99) on failure
    std::string rest;  // what stays in the stream afterwards (for a successful read)
};

// Reads one value and reports the outcome in three parts: success, the value and the unread text.
// The variable starts at 99, a value no row expects from a successful read, so a failed read that
// still assigned something would show.
template <class E>
void readInto(const std::string& input, int* value, bool* ok, std::string* rest) {
    std::istringstream in(input);
    E e = static_cast<E>(99);
    in >> e;
    *ok = !in.fail();
    *value = static_cast<int>(e);
    // getline takes nothing from a stream in a failed or end-of-file state, so the state is
    // cleared first. The NUL delimiter lets the rest include line breaks.
    in.clear();
    std::getline(in, *rest, '\0');
}

TEST(CallEnumerations, ReadersTakeTheFirstWholeWordAndLeaveTheRest) {
    // Matching is exact and stops at the first word that fits: "44" gives 4 and leaves "4", and
    // "incoming,new" gives 1 and leaves ",new". Case counts, and a leading space is not skipped,
    // so " natural" fails.
    const ReadCase cases[] = {
        {"sort", "natural", true, 1, ""},
        {"sort", "time-ascending", true, 2, ""},
        {"sort", "time-descending&x", true, 3, "&x"},
        {"sort", "Natural", false, 99, ""},
        {"sort", "name", false, 99, ""},
        {"sort", "", false, 99, ""},
        {"sort", " natural", false, 99, ""},
        {"sort", "timestamp_ascending", false, 99, ""},
        {"state", "0", true, 0, ""},
        {"state", "4", true, 4, ""},
        {"state", "44", true, 4, "4"},
        {"state", "7", false, 99, ""},
        {"state", "x", false, 99, ""},
        {"state", "", false, 99, ""},
        {"flag", "sms-outgoing", true, 64, ""},
        {"flag", "video-call-rejected", true, 1024, ""},
        {"flag", "incoming,new", true, 1, ",new"},
        {"flag", "INCOMING", false, 99, ""},
        {"error", "5", true, 5, ""},
        {"error", "0", true, 0, ""},
        {"error", "4", false, 99, ""},
        {"error", "no network", false, 99, ""},
    };
    for (const ReadCase& c : cases) {
        int value = 0;
        bool ok = false;
        std::string rest;
        const std::string kind = c.kind;
        if (kind == "sort") readInto<CallControlAPI::SORTS>(c.input, &value, &ok, &rest);
        if (kind == "state") readInto<CallControlAPI::CALLSTATE>(c.input, &value, &ok, &rest);
        if (kind == "flag") readInto<CallControlAPI::FLAGS>(c.input, &value, &ok, &rest);
        if (kind == "error") readInto<CallControlAPI::ERRORCODES>(c.input, &value, &ok, &rest);
        EXPECT_EQ(c.ok, ok) << kind << " '" << c.input << "'";
        EXPECT_EQ(c.value, value) << kind << " '" << c.input << "'";
        // What a failed read leaves in the stream is not compared here, only that the value stayed
        // 99.
        if (c.ok) {
            EXPECT_EQ(c.rest, rest) << kind << " '" << c.input << "'";
        }
    }
}

TEST(CallEnumerations, AFailedReadWarnsOnceWithTheEnumerationsText) {
    // The capture has to exist before the reads whose warnings it counts.
    vorla::testing::LogCapture log;
    std::istringstream in("Natural");
    CallControlAPI::SORTS sort = CallControlAPI::TIME_DESCENDING;
    in >> sort;
    EXPECT_TRUE(in.fail());
    // The variable keeps what it held before the read; it is not reset to a default.
    EXPECT_EQ(CallControlAPI::TIME_DESCENDING, sort);
    EXPECT_EQ(1, log.count("message type may be timestamp_ascending,timestamp_descending")) << log.dump();
    std::istringstream state("9");
    CallControlAPI::CALLSTATE s = CallControlAPI::HOLD;
    state >> s;
    EXPECT_EQ(1, log.count("call states may be 0 (inactive), 1 (active), 2 (alerting), 3 (hold) or (4) unknown"));
}

// Reading gathers characters until they form a known word or the limit is reached, so trailing
// characters do not spoil a match.
TEST(CallEnumerations, AWordThatRunsPastTheLimitConsumesTheLimit) {
    std::istringstream in("time-descendingXYZ-more");  // "time-descending" matches at 15
    CallControlAPI::SORTS sort = CallControlAPI::NATURAL;
    in >> sort;
    EXPECT_EQ(CallControlAPI::TIME_DESCENDING, sort);
    // No sort word fits these letters, so the reader takes a to p and gives up, leaving q onwards.
    std::istringstream longer("abcdefghijklmnopqrstuvwxyz");
    longer >> sort;
    EXPECT_TRUE(longer.fail());
    // Without this the next read would fail at once and rest would stay empty.
    longer.clear();
    std::string rest;
    longer >> rest;
    EXPECT_EQ("qrstuvwxyz", rest);  // 16 characters read
}

// Works for each enumeration, as the type of the argument selects the operator. An exception
// thrown by that operator passes through to the caller.
template <class E>
std::string written(E value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

TEST(CallEnumerations, WritersGiveTheTableTexts) {
    EXPECT_EQ("natural", written(CallControlAPI::NATURAL));
    EXPECT_EQ("time-ascending", written(CallControlAPI::TIME_ASCENDING));
    EXPECT_EQ("4", written(CallControlAPI::UNKNOWN));
    EXPECT_EQ("0", written(CallControlAPI::INACTIVE));
    EXPECT_EQ("video-call-answered", written(CallControlAPI::VIDEO_CALL_ANSWERED));
    EXPECT_EQ("not supported", written(CallControlAPI::NOT_SUPPORTED));
    EXPECT_EQ("unknown error has occurred", written(CallControlAPI::UNKNOWN_ERROR));
    EXPECT_EQ("call id not found", written(CallControlAPI::CALL_ID_NOT_FOUND));
}

TEST(CallEnumerations, WritingAValueWithoutATextRaises) {
    // Lambdas without captures convert to plain function pointers, which lets one table hold
    // writes of different enumeration types. Flags value 3 is two named bits together, incoming
    // and outgoing; the writer knows single flags only, so it raises as 2048 does.
    const struct {
        std::string (*write)();
        const char* text;
    } cases[] = {
        {[] { return written(static_cast<CallControlAPI::SORTS>(0)); }, "Unknown sort 0"},
        {[] { return written(static_cast<CallControlAPI::CALLSTATE>(7)); }, "invalid callstate7"},
        {[] { return written(static_cast<CallControlAPI::FLAGS>(2048)); }, "Unknown flags 2048"},
        {[] { return written(static_cast<CallControlAPI::FLAGS>(3)); }, "Unknown flags 3"},
        {[] { return written(static_cast<CallControlAPI::ERRORCODES>(4)); }, "invalid errorcode4"},
    };
    for (const auto& c : cases) {
        try {
            c.write();
            // Reached only when the write returned normally; without it a missing exception would
            // pass unnoticed.
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const Container::Error& e) {
            EXPECT_STREQ(c.text, e.what());
        }
    }
}

}  // namespace
