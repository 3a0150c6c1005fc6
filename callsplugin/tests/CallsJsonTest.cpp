// Deliverable: callsplugin. The call-log entry, the page and the capabilities bodies, byte for byte.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "CallsJson.h"

namespace {

// Pins the JSON writers to exact text by building entries, lists and capability bits in memory and
// comparing the stream's contents. A full entry comes from entry() and is turned into text by
// json(), which the page test also uses for its expected items. Tests that look at one property
// start from a default CallLog, set the fields they need and search the text for the member.
CallLog entry() {
    CallLog e;
    e.id = "31";
    e.source.number = "+1 (555) 0100";
    e.sourceContactId = "c7";
    e.sourceName = "Ada";
    e.destination.number = "*31#";
    e.destinationContactId = "";
    e.destinationName = "Me";
    e.flags = CallControlAPI::INCOMING | CallControlAPI::NEW;
    // Above 2147483647, the largest signed 32-bit value, so a writer that went through a signed
    // int would print -294967296.
    e.duration = 4000000000u;
    // A negative value shows that the timestamp is written as a signed number.
    e.timestamp = -5;
    e.network = "GSM";
    // This text would break the exact comparison if the writer put the revision out.
    e.revision = "not written";
    return e;
}

std::string json(const CallLog& e) {
    std::ostringstream out;
    writeCallLogJson(out, e);
    return out.str();
}

TEST(CallsJson, AnEntryHasEveryMemberInOrderWithoutItsRevision) {
    EXPECT_EQ("{\"id\":\"31\",\"source\":\"+1 (555) 0100\",\"sourceName\":\"Ada\",\"sourceContactId\":\"c7\","
              "\"destination\":\"*31#\",\"destinationName\":\"Me\",\"destinationContactId\":\"\","
              "\"flags\":[\"incoming\",\"new\"],\"duration\":4000000000,\"timestamp\":-5,\"network\":\"GSM\"}",
              json(entry()));
}

TEST(CallsJson, FlagsAreWrittenFromTheLowestBitAndUnnamedBitsAreLeftOut) {
    // 0x7FF is bits 0 to 10, the eleven flags with a name. 0xFFFF adds bits 11 to 15 and must give
    // the same array, while 2048, 4096 and 32768 alone give an empty one.
    const struct {
        uint32_t flags;
        const char* array;
    } cases[] = {
        {0, "[]"},
        {CallControlAPI::OUTGOING, "[\"outgoing\"]"},
        {CallControlAPI::VIDEO_CALL_REJECTED | CallControlAPI::INCOMING, "[\"incoming\",\"video-call-rejected\"]"},
        {2048 | 4096 | 32768, "[]"},
        {0x7FF, "[\"incoming\",\"outgoing\",\"missed\",\"new\",\"rejected\",\"sms-incoming\",\"sms-outgoing\","
                "\"video-call-outgoing\",\"video-call-answered\",\"video-call-missed\",\"video-call-rejected\"]"},
        {0xFFFF, "[\"incoming\",\"outgoing\",\"missed\",\"new\",\"rejected\",\"sms-incoming\",\"sms-outgoing\","
                 "\"video-call-outgoing\",\"video-call-answered\",\"video-call-missed\",\"video-call-rejected\"]"},
    };
    for (const auto& c : cases) {
        CallLog e;
        e.flags = c.flags;
        const std::string text = json(e);
        // The match runs on to the duration member, so an array with extra names at its end cannot
        // pass as a prefix.
        EXPECT_NE(std::string::npos, text.find(std::string("\"flags\":") + c.array + ",\"duration\"")) << c.flags << ": " << text;
    }
}

TEST(CallsJson, EveryTextIsEscapedNumbersToo) {
    CallLog e;
    e.id = "a\"b";
    e.source.number = "1\"2\\3";
    e.sourceName = "Tab\there";
    e.destination.number = std::string("9\n", 2);
    // The explicit length 5 keeps the NUL and the x after it; built from the literal alone, the
    // string would end at "nul".
    e.destinationName = std::string("nul\0x", 5);
    e.network = "\x01";
    const std::string text = json(e);
    EXPECT_NE(std::string::npos, text.find("\"id\":\"a\\\"b\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"source\":\"1\\\"2\\\\3\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"sourceName\":\"Tab\\there\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"destination\":\"9\\n\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"destinationName\":\"nul\\u0000x\"")) << text;
    EXPECT_NE(std::string::npos, text.find("\"network\":\"\\u0001\"")) << text;
    // No raw control byte may remain. The cast matters where char is signed, because bytes from
    // 0x80 up would compare as negative.
    for (char c : text) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << text;
}

TEST(CallsJson, APageReportsTheEstimatedSizeNotItsLength) {
    CallLogList page;
    Container::SharedPtr<CallLog> a(new CallLog(entry()));
    Container::SharedPtr<CallLog> b(new CallLog());
    page.add(a);
    page.add(b);
    // Two items against a size of 57 tells the estimate apart from a count.
    page.estimatedResultSize = 57;
    std::ostringstream out;
    writeCallLogPage(out, page);
    EXPECT_EQ("{\"items\":[" + json(*a) + "," + json(*b) + "],\"size\":57}", out.str());
    CallLogList empty;
    std::ostringstream none;
    writeCallLogPage(none, empty);
    EXPECT_EQ("{\"items\":[],\"size\":0}", none.str());
}

TEST(CallsJson, CapabilitiesListTheServicesOfTheBits) {
    const std::string numbers = "{\"unknownPhoneNumber\":\"-1\",\"privatePhoneNumber\":\"-2\",\"payphonePhoneNumber\":\"-3\",";
    // 5 is 1 + 4, dial and checkStatus; 7 adds 2, terminate. The comma and newline stand between
    // services only, so a single service has neither.
    const struct {
        int bits;
        const char* services;
    } cases[] = {
        {5, "\"services\":[\"dial\",\n\"checkStatus\"]}"},
        {7, "\"services\":[\"dial\",\n\"terminate\",\n\"checkStatus\"]}"},
        {2, "\"services\":[\"terminate\"]}"},
        {0, "\"services\":[]}"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        writeCapabilitiesJson(out, c.bits);
        EXPECT_EQ(numbers + c.services, out.str()) << c.bits;
    }
}

TEST(CallsJson, AMemberCarriesItsComma) {
    std::ostringstream out;
    // The writer returns the stream, which allows chaining. Its trailing comma means that another
    // member has to follow.
    writeJsonMember(out, "k", "v\"") << "next";
    EXPECT_EQ("\"k\":\"v\\\"\",next", out.str());
    std::ostringstream status;
    // The state is its number in quotes, a JSON string and not a JSON number.
    writeCallStatusJson(status, CallControlAPI::HOLD);
    EXPECT_EQ("{\"callStatus\":\"3\"}", status.str());
}

}  // namespace
