/*
 * Writes call log entries, pages of them, the capabilities and a call's state as JSON straight
 * into a stream. A page is written entry by entry through writeCallLogJson, which in turn has
 * writeFlags spell out the flag bits as words. Members bring their own trailing comma unless they
 * are marked as the last, so their order and that mark decide whether the result is valid JSON.
 */
#include "CallsJson.h"

#include <sstream>
#include <string>

#include "CallsHandlers.h"
#include "Constants.h"
#include "JsonMembers.h"

namespace K = CommonPlugin::Constants;
using CommonPlugin::textMember;

namespace {

const unsigned FLAG_BITS = 16;  // the records keep the low 16 bits

void writeFlags(std::ostream& out, uint32_t flags) {
    // Bits without a word would be fatal to write: Java is expected to set only the named ones, up
    // to the highest.
    const uint32_t named = (static_cast<uint32_t>(CallControlAPI::VIDEO_CALL_REJECTED) << 1) - 1;
    // Shifting the highest flag up by one and subtracting one sets its bit and all below it: a
    // highest flag of 8 would give 15. The mask drops whatever lies above before each bit is
    // looked up.
    CommonPlugin::writeBitArray(out, flags & named, FLAG_BITS, [](std::ostream& o, uint32_t bit) {
        // The word is formed in a stream of its own first, so that it can then be written in
        // quotes.
        std::ostringstream word;
        word << static_cast<CallControlAPI::FLAGS>(bit);
        CommonPlugin::quotedText(o, word.str());
    });
}

}  // namespace

// Leaves a comma after the member, so another member has to follow.
std::ostream& writeJsonMember(std::ostream& out, const char* key, const char* value) {
    textMember(out, key, value);
    return out;
}

void writeCallLogJson(std::ostream& out, const CallLog& entry) {
    out << '{';
    textMember(out, K::id, entry.id);
    textMember(out, K::source, entry.source.number);
    textMember(out, K::sourceName, entry.sourceName);
    textMember(out, K::sourceContactId, entry.sourceContactId);
    textMember(out, K::destination, entry.destination.number);
    textMember(out, K::destinationName, entry.destinationName);
    textMember(out, K::destinationContactId, entry.destinationContactId);
    // The key is written by hand because the value is an array; the comma after it is also added
    // here.
    out << '"' << K::flags << "\":";
    writeFlags(out, entry.flags);
    out << ',';
    CommonPlugin::unsignedMember(out, K::duration, entry.duration);
    CommonPlugin::numberMember(out, K::timestamp, entry.timestamp);
    // The true marks the last member and leaves out the comma.
    textMember(out, K::network, entry.network, true);
    out << '}';
}

void writeCallLogPage(std::ostream& out, const CallLogList& page) {
    // The cast makes an estimate of -1 appear as 4294967295.
    CommonPlugin::writeList(out, page.items, static_cast<uint32_t>(page.estimatedResultSize),
                            [](std::ostream& o, const Container::SharedPtr<CallLog>& entry) { writeCallLogJson(o, *entry); });
}

void writeCapabilitiesJson(std::ostream& out, int capabilities) {
    // The names come out in the order of this table, whatever the bits' values.
    static const struct {
        int bit;
        const char* service;
        const char* trace;
    } services[] = {
        {CallControlAPI::CAN_DIAL, "dial", "Originate Call Supported"},
        {CallControlAPI::CAN_TERMINATE, "terminate", "Terminate Call Supported"},
        {CallControlAPI::CAN_CHECK_STATUS, "checkStatus", "Check Status Supported"},
    };
    out << '{';
    writeJsonMember(out, K::unknownPhoneNumber, CommonPlugin::PhoneNumber::UNKNOWN_NUMBER);
    writeJsonMember(out, K::privatePhoneNumber, CommonPlugin::PhoneNumber::PRIVATE_NUMBER);
    writeJsonMember(out, K::payphonePhoneNumber, CommonPlugin::PhoneNumber::PAYPHONE_NUMBER);
    out << '"' << K::services << "\":[";
    // Puts the separator before each name but the first. With dial and checkStatus set, the
    // skipped terminate leaves no stray comma; with no bit set the array is empty.
    bool first = true;
    for (const auto& s : services) {
        if (!(capabilities & s.bit)) continue;
        if (callsLogger()->enabled(Container::LOG_TRACE)) callsLogger()->trace("%s", s.trace);
        if (!first) out << ",\n";
        first = false;
        CommonPlugin::quotedText(out, s.service);
    }
    out << "]}";
}

void writeCallStatusJson(std::ostream& out, CallControlAPI::CALLSTATE state) {
    // The state is sent as a quoted digit, "3" for HOLD. It is formed before the brace is written,
    // so a state without a text raises its error before any JSON goes out.
    std::ostringstream digit;
    digit << state;
    out << '{';
    textMember(out, K::callStatus, digit.str(), true);
    out << '}';
}
