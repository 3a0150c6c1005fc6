// Text forms of the call control enumerations.
#include "CallControlAPI.h"

#include <string>

#include "EnumText.h"

using CommonPlugin::EnumText;

namespace {

// Passed to the reader, together with a warning text, by each input operator below.
Container::Logger* const logger = Container::Logger::logger("CallControlAPI");

const EnumText sortWords[] = {
    {CallControlAPI::NATURAL, "natural"},
    {CallControlAPI::TIME_ASCENDING, "time-ascending"},
    {CallControlAPI::TIME_DESCENDING, "time-descending"},
};

// States are written and read as digits, so HOLD goes out as 3 and 3 comes back as HOLD.
const EnumText stateWords[] = {
    {CallControlAPI::INACTIVE, "0"}, {CallControlAPI::ACTIVE, "1"},  {CallControlAPI::ALERTING, "2"},
    {CallControlAPI::HOLD, "3"},     {CallControlAPI::UNKNOWN, "4"},
};

// Only single flags have a word. Several flags combined match no entry, so a caller must split
// them into bits before writing.
const EnumText flagWords[] = {
    {CallControlAPI::INCOMING, "incoming"},
    {CallControlAPI::OUTGOING, "outgoing"},
    {CallControlAPI::MISSED, "missed"},
    {CallControlAPI::NEW, "new"},
    {CallControlAPI::REJECTED, "rejected"},
    {CallControlAPI::SMS_INCOMING, "sms-incoming"},
    {CallControlAPI::SMS_OUTGOING, "sms-outgoing"},
    {CallControlAPI::VIDEO_CALL_OUTGOING, "video-call-outgoing"},
    {CallControlAPI::VIDEO_CALL_ANSWERED, "video-call-answered"},
    {CallControlAPI::VIDEO_CALL_MISSED, "video-call-missed"},
    {CallControlAPI::VIDEO_CALL_REJECTED, "video-call-rejected"},
};

// Used for writing only. Reading goes through the digits below, so an error code that was written
// out cannot be read back: CALL_ID_NOT_FOUND is written as "call id not found" but read from 5.
const EnumText errorWords[] = {
    {CallControlAPI::NO_ERROR, "no error"},
    {CallControlAPI::UNKNOWN_ERROR, "unknown error has occurred"},
    {CallControlAPI::NO_NETWORK, "no network"},
    {CallControlAPI::NOT_SUPPORTED, "not supported"},
    {CallControlAPI::CALL_ID_NOT_FOUND, "call id not found"},
    {CallControlAPI::TOO_MANY_CALLS, "too many calls"},
    {CallControlAPI::BAD_ARGUMENTS, "bad arguments"},
};

// Error codes are read as their digit.
const EnumText errorDigits[] = {
    {CallControlAPI::NO_ERROR, "0"},       {CallControlAPI::UNKNOWN_ERROR, "1"},  {CallControlAPI::NO_NETWORK, "2"},
    {CallControlAPI::NOT_SUPPORTED, "3"},  {CallControlAPI::CALL_ID_NOT_FOUND, "5"}, {CallControlAPI::TOO_MANY_CALLS, "6"},
    {CallControlAPI::BAD_ARGUMENTS, "7"},
};

// One more than the longest word: a text that ran past every word fails there.
const size_t SORT_LIMIT = 16;
// Each word read with this limit is a single digit, so one more makes 2.
const size_t DIGIT_LIMIT = 2;
// The longest flags, such as video-call-outgoing, have 19 characters. A longer word added to the
// table needs a higher limit here.
const size_t FLAG_LIMIT = 20;

// Shared by the input operators; the array's length is deduced, so the table is passed on with its
// size.
template <class E, size_t N>
std::istream& readWord(std::istream& in, const EnumText (&words)[N], size_t limit, const char* warning, E& value) {
    int read = 0;
    // The word's number goes into a plain int first, because one reader serves several
    // enumerations. The caller's value is assigned only on success and otherwise keeps what it
    // had.
    if (CommonPlugin::readEnumText(in, words, limit, logger, warning, &read)) value = static_cast<E>(read);
    return in;
}

// The value's text; a value without one raises the lead-in followed by the number.
template <size_t N>
std::ostream& writeWord(std::ostream& out, const EnumText (&words)[N], int value, const char* leadIn) {
    // The first entry with exactly this value wins.
    for (const EnumText& w : words)
        if (w.value == value) return out << w.text;
    // The lead-in becomes part of a format string, so it must not hold a percent sign. For the
    // sort 9 the text is "Unknown sort 9". The function has no return after this call and relies
    // on the error leaving it.
    Container::raiseError((std::string(leadIn) + "%d").c_str(), value);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, CallControlAPI::SORTS value) {
    return writeWord(out, sortWords, static_cast<int>(value), "Unknown sort ");
}

std::ostream& operator<<(std::ostream& out, CallControlAPI::CALLSTATE value) {
    return writeWord(out, stateWords, static_cast<int>(value), "invalid callstate");
}

std::ostream& operator<<(std::ostream& out, CallControlAPI::FLAGS value) {
    return writeWord(out, flagWords, static_cast<int>(value), "Unknown flags ");
}

std::ostream& operator<<(std::ostream& out, CallControlAPI::ERRORCODES value) {
    return writeWord(out, errorWords, static_cast<int>(value), "invalid errorcode");
}

std::istream& operator>>(std::istream& in, CallControlAPI::SORTS& value) {
    return readWord(in, sortWords, SORT_LIMIT, "message type may be timestamp_ascending,timestamp_descending", value);
}

std::istream& operator>>(std::istream& in, CallControlAPI::CALLSTATE& value) {
    return readWord(in, stateWords, DIGIT_LIMIT,
                    "call states may be 0 (inactive), 1 (active), 2 (alerting), 3 (hold) or (4) unknown", value);
}

std::istream& operator>>(std::istream& in, CallControlAPI::FLAGS& value) {
    return readWord(in, flagWords, FLAG_LIMIT, "message type may be incoming,outgoing, missed, rejected", value);
}

// Takes the digits, not the words; 4 is not among them and is refused.
std::istream& operator>>(std::istream& in, CallControlAPI::ERRORCODES& value) {
    return readWord(in, errorDigits, DIGIT_LIMIT, "invalid error code", value);
}
