// The SSDP texts the phone sends and the validation of the searches it receives.
#include <gtest/gtest.h>

#include <iterator>
#include <list>
#include <string>

#include "SSDPServer.h"
#include "vorla/testing/HostileLocale.h"
#include "vorla/testing/Testing.h"

using Container::SSDPServer;
using vorla::testing::LogCapture;

namespace {

// Both texts hold lower-case letters on purpose: the server matches search targets in upper case,
// and the tests check that its packets still carry these strings with their case unchanged.
const char* const UDN = "uuid:cc93d8e6-6b8b-4f60-87ca-0a1b2c3d4e5f";
const char* const DEVICE = "urn:schemas-norvane-com:device:VorlaPhone:1";
const char* const SERVICE = "urn:schemas-norvane-com:service:VorlaWebService:1";
const char* const LOCATION = "http://10.1.2.3:6789/www/description.xml";

// Does no bounds check, and stepping past the end of a list is undefined, so each caller asserts
// the list's size before it asks for a position.
std::string at(const std::list<std::string>& packets, size_t i) {
    std::list<std::string>::const_iterator it = packets.begin();
    std::advance(it, static_cast<long>(i));
    return *it;
}

// The blank before the line end of NTS belongs to the expected text, and a comparison without it
// fails. Alive and byebye share all the other lines, so a byebye also carries CACHE-CONTROL and
// LOCATION.
std::string notify(const std::string& nts, const std::string& nt, const std::string& usn) {
    return "NOTIFY * HTTP/1.1\r\n"
           "HOST: 239.255.255.250:1900\r\n"
           "NT: " + nt + "\r\n"
           "CACHE-CONTROL: max-age=1800\r\n"
           "LOCATION: " + LOCATION + "\r\n"
           "NTS: " + nts + " \r\n"
           "SERVER: Vorla/1.0, UPnP/1.0, Vorla UPnP device/1.0\r\n"
           "USN: " + usn + "\r\n"
           "\r\n";
}

// LOCATION is wrapped in a std::string because the expression so far would otherwise add two char
// pointers, which does not compile; in notify() the parameter nt has already made the left side a
// string.
std::string answer(const std::string& st, const std::string& usn) {
    return "HTTP/1.1 200 OK\r\n"
           "CACHE-CONTROL: max-age=1800\r\n"
           "LOCATION: " + std::string(LOCATION) + "\r\n"
           "ST: " + st + "\r\n"
           "SERVER: Vorla/1.0, UPnP/1.0, Vorla UPnP device/1.0\r\n"
           "USN: " + usn + "\r\n"
           "\r\n";
}

// A std::string copy, so that U + "::" + DEVICE concatenates; with the plain pointer UDN the first
// plus would not compile.
const std::string U(UDN);

// [ssdp messages] every kind of packet, byte for byte
TEST(SSDPMessages, PacketsAreExactTexts) {
    SSDPServer server(UDN, DEVICE, SERVICE);
    std::string packet;
    // The same string receives all three packets in turn. As each is compared whole, createPacket
    // has to replace the earlier text and not append to it.
    server.createPacket(SSDPServer::ALIVE, "upnp:rootdevice", U + "::upnp:rootdevice", LOCATION, &packet);
    EXPECT_EQ(notify("ssdp:alive", "upnp:rootdevice", U + "::upnp:rootdevice"), packet);
    server.createPacket(SSDPServer::BYEBYE, DEVICE, U + "::" + DEVICE, LOCATION, &packet);
    EXPECT_EQ(notify("ssdp:byebye", DEVICE, U + "::" + DEVICE), packet);
    // For the bare UDN the target and the USN are the same text; the other targets have a USN made
    // of the UDN, two colons and the target.
    server.createPacket(SSDPServer::SEARCH_RESPONSE, UDN, UDN, LOCATION, &packet);
    EXPECT_EQ(answer(UDN, UDN), packet);
    EXPECT_EQ(std::string::npos, packet.find("EXT")) << "the answer has no EXT line";
    EXPECT_EQ(std::string::npos, packet.find("DATE")) << "the answer has no DATE line";
}

// [ssdp messages] the announcement sets, with and without a service type
TEST(SSDPMessages, AnnouncementsNameRootDeviceUdnTypeAndService) {
    SSDPServer withService(UDN, DEVICE, SERVICE);
    // The list's order is part of what is checked: root device, UDN, device type, then service
    // type, each compared at its own position.
    std::list<std::string> alive = withService.announcementPackets(SSDPServer::ALIVE, LOCATION);
    ASSERT_EQ(4u, alive.size());
    EXPECT_EQ(notify("ssdp:alive", "upnp:rootdevice", U + "::upnp:rootdevice"), at(alive, 0));
    EXPECT_EQ(notify("ssdp:alive", UDN, UDN), at(alive, 1));
    EXPECT_EQ(notify("ssdp:alive", DEVICE, U + "::" + DEVICE), at(alive, 2));
    EXPECT_EQ(notify("ssdp:alive", SERVICE, U + "::" + SERVICE), at(alive, 3));

    SSDPServer deviceOnly(UDN, DEVICE, "");
    std::list<std::string> byebye = deviceOnly.announcementPackets(SSDPServer::BYEBYE, LOCATION);
    // Without a service type the fourth packet is left out and the first three keep their order.
    ASSERT_EQ(3u, byebye.size());
    EXPECT_EQ(notify("ssdp:byebye", "upnp:rootdevice", U + "::upnp:rootdevice"), at(byebye, 0));
    EXPECT_EQ(notify("ssdp:byebye", UDN, UDN), at(byebye, 1));
    EXPECT_EQ(notify("ssdp:byebye", DEVICE, U + "::" + DEVICE), at(byebye, 2));
}

// [ssdp messages] which packets answer which search target
TEST(SSDPMessages, AnswersFollowTheSearchTarget) {
    SSDPServer server(UDN, DEVICE, SERVICE);
    // answerPackets is given the target in upper case, the form in which isValidSSDPMessage hands
    // it out, while the ST line of the answer comes back in the server's own spelling.
    std::list<std::string> root = server.answerPackets("UPNP:ROOTDEVICE", LOCATION);
    ASSERT_EQ(1u, root.size());
    EXPECT_EQ(answer("upnp:rootdevice", U + "::upnp:rootdevice"), at(root, 0));

    std::string upperUdn = UDN;
    // Works in place, so it is applied to a copy; the untouched UDN is needed below for the
    // expected answer.
    SSDPServer::trimAndTransform(upperUdn);
    std::list<std::string> byUdn = server.answerPackets(upperUdn, LOCATION);
    ASSERT_EQ(1u, byUdn.size());
    EXPECT_EQ(answer(UDN, UDN), at(byUdn, 0)) << "the ST line carries the UDN as the server knows it";

    std::string upperType = DEVICE;
    SSDPServer::trimAndTransform(upperType);
    // A search for the device type is answered like ssdp:all, with the whole set of four and not
    // just the packet naming that type.
    for (const std::string& target : {std::string("SSDP:ALL"), upperType}) {
        std::list<std::string> all = server.answerPackets(target, LOCATION);
        ASSERT_EQ(4u, all.size()) << target;
        EXPECT_EQ(answer("upnp:rootdevice", U + "::upnp:rootdevice"), at(all, 0));
        EXPECT_EQ(answer(UDN, UDN), at(all, 1));
        EXPECT_EQ(answer(DEVICE, U + "::" + DEVICE), at(all, 2));
        EXPECT_EQ(answer(SERVICE, U + "::" + SERVICE), at(all, 3));
    }
    // The same search on a server without a service type gives 4 - 1 = 3 packets.
    EXPECT_EQ(3u, SSDPServer(UDN, DEVICE, "").answerPackets(upperType, LOCATION).size());
}

// [ssdp messages] trimming and upper-casing
TEST(SSDPMessages, TrimAndTransform) {
    // Blanks go only from the two ends, so the inner blank and tab of the fourth case stay. The
    // strings with a NUL are built with their length, 3, because a plain literal would end at the
    // NUL. Bytes outside ASCII pass through unchanged: of the UTF-8 case only the t between the
    // two accented letters changes.
    struct Case {
        std::string in, out;
    } cases[] = {
        {" \t\r\n\v\fssdp:all \r\n", "SSDP:ALL"},
        {"   ", ""},
        {"", ""},
        {"a b\tc", "A B\tC"},
        {"\"ssdp:discover\"", "\"SSDP:DISCOVER\""},
        {std::string("x\0y", 3), std::string("X\0Y", 3)},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9T\xc3\xa9"},
    };
    for (const Case& c : cases) {
        // A copy, because the call changes its argument and the failure message still needs the
        // input.
        std::string s = c.in;
        SSDPServer::trimAndTransform(s);
        EXPECT_EQ(c.out, s) << "input: " << c.in;
    }
}

// [ssdp messages] valid and invalid searches, with the reason logged
TEST(SSDPMessages, SearchValidation) {
    SSDPServer server(UDN, DEVICE, SERVICE);
    // Holds a valid start line, HOST and MAN, so a case that appends to it is decided by its ST
    // line. The MAN line is 22 bytes with its line end; the case that drops the last 10 bytes
    // leaves it as MAN: "ssdp:d, which fails the MAN check before ST is looked at.
    const std::string head = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n";
    struct Case {
        const char* what;
        std::string message;
        // Decides which of the next two fields is checked: the target for a valid search, the log
        // for an invalid one.
        bool valid;
        std::string target;  // when valid
        std::string log;     // when invalid ("" for no line at all)
    } cases[] = {
        {"lower case everywhere", "m-search * http/1.1\r\nhost: 239.255.255.250:1900\r\nman: \"ssdp:discover\"\r\nst: ssdp:all\r\n\r\n",
         true, "SSDP:ALL", ""},
        {"root device", head + "ST: upnp:rootdevice\r\nMX: 3\r\n\r\n", true, "UPNP:ROOTDEVICE", ""},
        {"the UDN in another case", head + "ST: UUID:CC93D8E6-6B8B-4F60-87CA-0A1B2C3D4E5F\r\n\r\n", true,
         "UUID:CC93D8E6-6B8B-4F60-87CA-0A1B2C3D4E5F", ""},
        {"the device type", head + "ST: " + DEVICE + "\r\n\r\n", true, "URN:SCHEMAS-NORVANE-COM:DEVICE:VORLAPHONE:1", ""},
        {"blanks around names and values, bare line feeds",
         "  M-SEARCH * HTTP/1.1\n  Host :  239.255.255.250:1900 \n Man:\"ssdp:discover\"\t\nSt:\tssdp:all\n", true,
         "SSDP:ALL", ""},
        {"two ST lines: the last counts", head + "ST: nothing:known\r\nST: ssdp:all\r\n\r\n", true, "SSDP:ALL", ""},
        {"lines without a colon are skipped", head + "garbage line\r\nST: ssdp:all\r\n\r\n", true, "SSDP:ALL", ""},
        {"MAN without quotes", "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: ssdp:discover\r\nST: ssdp:all\r\n\r\n",
         false, "", "MAN validation failed"},
        {"HOST without the port", "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250\r\nMAN: \"ssdp:discover\"\r\nST: ssdp:all\r\n\r\n",
         false, "", "Host validation failed"},
        {"no HOST", "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: ssdp:all\r\n\r\n", false, "",
         "Host validation failed"},
        {"no ST", head + "MX: 2\r\n\r\n", false, "", "ST Validation failed for ST: "},
        {"the service type is not searched for", head + "ST: " + SERVICE + "\r\n\r\n", false, "",
         "ST Validation failed for ST: URN:SCHEMAS-NORVANE-COM:SERVICE:VORLAWEBSERVICE:1"},
        {"another device's type", head + "ST: urn:schemas-upnp-org:device:MediaServer:1\r\n\r\n", false, "",
         "ST Validation failed for ST: URN:SCHEMAS-UPNP-ORG:DEVICE:MEDIASERVER:1"},
        {"truncated before ST", head.substr(0, head.size() - 10), false, "", "MAN validation failed"},
        {"a NOTIFY of another device", "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\n"
                                       "NTS: ssdp:alive\r\n\r\n",
         false, "", ""},
        {"empty datagram", "", false, "", ""},
        {"binary noise", std::string("\x00\xff\x01M-\x00SEARCH\n:\n::", 15), false, "", ""},
        {"ST with a NUL byte", head + std::string("ST: ssdp:all\0x\r\n", 17), false, "",
         "ST Validation failed for ST: SSDP:ALL"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so that the line count below covers this message alone.
        LogCapture log;
        // A marker value: a refused message must leave the caller's string as it was, which an
        // empty start value could not show.
        std::string target = "untouched";
        const bool valid = server.isValidSSDPMessage(c.message, &target);
        EXPECT_EQ(c.valid, valid) << c.what;
        if (c.valid) {
            EXPECT_EQ(c.target, target) << c.what;
            // The target is optional; a caller that only wants the verdict passes null and gets
            // the same result.
            EXPECT_TRUE(server.isValidSSDPMessage(c.message, nullptr)) << c.what << ": no target wanted";
        } else {
            EXPECT_EQ("untouched", target) << c.what;
            std::vector<LogCapture::Line> lines = log.linesOf("ssdp_server");
            // Datagrams that are not searches at all, such as another device's NOTIFY, are dropped
            // without a log line. Only a search that fails one of its checks is reported.
            if (std::string(c.log).empty()) {
                EXPECT_TRUE(lines.empty()) << c.what << "\n" << log.dump();
            } else {
                // Exactly one line, so validation reports a single reason. The assertion also
                // guards the access to lines[0] below.
                ASSERT_EQ(1u, lines.size()) << c.what << "\n" << log.dump();
                // Position 0 means that the logged text starts with the expected one; whatever
                // follows it is not compared.
                EXPECT_EQ(0u, lines[0].text.find(c.log)) << c.what << ": " << lines[0].text;
                EXPECT_EQ(Container::LOG_TRACE, lines[0].severity) << c.what;
            }
        }
    }
}

// [ssdp messages] a search in lower case gets the answers of the same search in upper case, in a
// locale whose upper case of 'i' is not 'I' too
class SSDPInLocale : public ::testing::TestWithParam<const char*> {};

// The letter i stands in ssdp:discover as well as in the root device and device type targets. If
// upper-casing followed the locale, discover could fail to become DISCOVER and even a search for
// ssdp:all would be refused at the MAN check.
TEST_P(SSDPInLocale, LowerAndUpperCaseSearchesGetTheSameAnswers) {
    VORLA_IN_HOSTILE_LOCALE(locale, GetParam());
    SSDPServer server(UDN, DEVICE, SERVICE);
    // Follows the path of a received search: validate, then pass the upper-cased target on to
    // answerPackets. A refused search gives an empty list, which shows up below as a count of 0.
    const auto answers = [&server](const std::string& man, const std::string& st) {
        const std::string search = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: " + man + "\r\nST: " + st + "\r\n\r\n";
        std::string target;
        return server.isValidSSDPMessage(search, &target) ? server.answerPackets(target, LOCATION) : std::list<std::string>();
    };
    // The upper-case forms are written out by hand, so that the expectation does not come from the
    // upper-casing being tested.
    const struct {
        std::string lower, upper;
        size_t answers;
    } searches[] = {
        {"ssdp:all", "SSDP:ALL", 4},
        {"upnp:rootdevice", "UPNP:ROOTDEVICE", 1},
        {UDN, "UUID:CC93D8E6-6B8B-4F60-87CA-0A1B2C3D4E5F", 1},
        {DEVICE, "URN:SCHEMAS-NORVANE-COM:DEVICE:VORLAPHONE:1", 4},
    };
    for (const auto& s : searches) {
        const std::list<std::string> lower = answers("\"ssdp:discover\"", s.lower);
        EXPECT_EQ(s.answers, lower.size()) << s.lower;
        // Compares the complete packets, so both spellings must give the same texts in the same
        // order.
        EXPECT_EQ(lower, answers("\"SSDP:DISCOVER\"", s.upper)) << s.upper;
    }
    // The loop only compares answers with each other; this pins one of them to the fixed text, so
    // that two lists changed by the locale in the same way do not pass.
    const std::list<std::string> root = answers("\"ssdp:discover\"", "upnp:rootdevice");
    ASSERT_EQ(1u, root.size());
    EXPECT_EQ(answer("upnp:rootdevice", U + "::upnp:rootdevice"), root.front()) << "the answer's lines are as in C";
}

// A TEST_P body runs only for the parameters its suite is instantiated with, here the locale names
// that GetParam returns.
VORLA_IN_EACH_HOSTILE_LOCALE(SSDPInLocale);

}  // namespace
