// The security value types: parsing, printing, comparing, and their warnings.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <sstream>

#include "AccessGuardTesting.h"
#include "vorla/testing/Testing.h"

using namespace Container;
using vorla::testing::LogCapture;

namespace {

// Table-driven and single-case checks of how IP addresses, MAC addresses, SSIDs and interface
// names are read from text, printed and compared. In the two table tests a row gives a text, the
// expected result, and either the printed form or the warning. The loop parses into a target
// preset to a recognisable value, so a failed parse that touched it would show. The log capture is
// created inside the loop, which ties a warning to the row that caused it.
struct TextCase {
    std::string text;
    bool ok;
    std::string printed;  // when ok
    // Matched as a part of the log, so a row may give only a fragment, as "invalid values" does
    // for 1,2,3,4.
    std::string warning;  // when not ok
};

TEST(ValueTypes, IPAddressTexts) {
    // Blanks around numbers and dots are skipped, and text after the fourth number is ignored. The
    // two failures differ: 256 is read and then refused by value, so the warning lists all four
    // numbers, while 70000 is reported as a bad stream, like missing digits.
    const TextCase cases[] = {
        {"127.0.0.1", true, "127.0.0.1", ""},
        {"192.168.1.20", true, "192.168.1.20", ""},
        {"0.0.0.0", true, "0.0.0.0", ""},
        {"255.255.255.255", true, "255.255.255.255", ""},
        {" 10 . 1 . 2 . 3", true, "10.1.2.3", ""},
        {"1.2.3.4 and more", true, "1.2.3.4", ""},
        {"1.2.3.4x", true, "1.2.3.4", ""},
        {"256.1.1.1", false, "", "Unable to parse IP invalid values 256 1 1 1"},
        {"1.2.3.300", false, "", "Unable to parse IP invalid values 1 2 3 300"},
        {"1,2,3,4", false, "", "invalid values"},
        {"abc", false, "", "Unable to parse IP stream state is bad"},
        {"", false, "", "Unable to parse IP stream state is bad"},
        {"1.2.3.", false, "", "Unable to parse IP stream state is bad"},
        {"1.2.3", false, "", "Unable to parse IP stream state is bad"},
        {"70000.1.1.1", false, "", "Unable to parse IP stream state is bad"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        LogCapture log;
        IPAddress out(9, 9, 9, 9);
        EXPECT_EQ(c.ok, IPAddress::parse(c.text, &out));
        if (c.ok) {
            EXPECT_EQ(c.printed, out.asString());
            // Ignored trailing text is not worth a warning either.
            EXPECT_EQ(0, log.count("Unable to parse IP"));
        } else {
            EXPECT_EQ(IPAddress(9, 9, 9, 9), out) << "a failed parse leaves the target";
            EXPECT_TRUE(log.contains(c.warning)) << log.dump();
        }
    }
}

TEST(ValueTypes, IPAddressConstantsAndByteOrder) {
    IPAddress a;
    ASSERT_TRUE(IPAddress::parse("127.0.0.1", &a));
    EXPECT_EQ(IPAddress::LOCALHOST, a);
    // The bytes stand in the order they are written, 127 first and 1 last, whatever the byte order
    // of the host.
    EXPECT_EQ(127, a.bytes[0]);
    EXPECT_EQ(1, a.bytes[3]);
    EXPECT_EQ("0.0.0.0", IPAddress::NULLADDRESS.asString());
    EXPECT_EQ(htonl(0x7f000001), a.networkOrder());
    EXPECT_EQ(a, IPAddress::fromNetworkOrder(a.networkOrder()));
    EXPECT_TRUE(IPAddress::parse("10.0.0.1", nullptr)) << "a null target only validates";
    EXPECT_FALSE(IPAddress::parse("10.0.0", nullptr));
}

TEST(ValueTypes, MACAddressTexts) {
    // Groups are hexadecimal, of either case and one or two digits, and print as two lower-case
    // digits: "a" becomes 0a. The group 100 is 256, one more than a byte holds. Five groups fail
    // with the warning about colons, but an empty text with the one about elements.
    const TextCase cases[] = {
        {"00:1A:2b:3C:4d:5E", true, "00:1a:2b:3c:4d:5e", ""},
        {"1:2:3:a:B:c0", true, "01:02:03:0a:0b:c0", ""},
        {"ff:ff:ff:ff:ff:ff", true, "ff:ff:ff:ff:ff:ff", ""},
        {"00:11:22:33:44:55 trailing", true, "00:11:22:33:44:55", ""},
        {"00-1a-2b-3c-4d-5e", false, "", "Unable to parse MAC : must be delimited by colons"},
        {"00:1a:2b:3c:4d", false, "", "Unable to parse MAC : must be delimited by colons"},
        {"00:1a:2b:3c:4d:100", false, "", "Unable to parse MAC : elements must be less than 255"},
        {"zz:1a:2b:3c:4d:5e", false, "", "Unable to parse MAC : elements must be less than 255"},
        {"", false, "", "Unable to parse MAC : elements must be less than 255"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        LogCapture log;
        MACAddress out = agtest::mac("09:09:09:09:09:09");
        EXPECT_EQ(c.ok, MACAddress::parse(c.text, &out));
        if (c.ok) {
            EXPECT_EQ(c.printed, out.asString());
        } else {
            EXPECT_EQ("09:09:09:09:09:09", out.asString());
            EXPECT_TRUE(log.contains(c.warning)) << log.dump();
        }
    }
    EXPECT_EQ("00:00:00:00:00:00", MACAddress::NULLADDRESS.asString());
    // The number passed does not end up in the address, which equals the all-zero one.
    EXPECT_EQ(MACAddress::NULLADDRESS, MACAddress(7));
}

TEST(ValueTypes, MACStreamKeepsTheCallersFormat) {
    std::istringstream in("0a:0b:0c:0d:0e:0f");
    MACAddress m;
    in >> m;
    EXPECT_FALSE(in.fail());
    // A hex flag left set would change the caller's next read: "10" would come out as 16.
    EXPECT_FALSE(in.flags() & std::ios::hex) << "the stream is given back in decimal";
}

TEST(ValueTypes, SSIDAndInterfaceNameCapacity) {
    // An SSID of 32 characters is the longest accepted, 33 is refused; for interface names the
    // limit lies between 15 and 16.
    const std::string s32(32, 'a');
    const std::string s33(33, 'b');
    SSID ssid;
    ASSERT_TRUE(SSID::parse("Old", &ssid));
    {
        LogCapture log;
        EXPECT_TRUE(SSID::parse(s32, &ssid));
        EXPECT_EQ(s32, ssid.asString());
        EXPECT_FALSE(SSID::parse(s33, &ssid));
        EXPECT_EQ(s32, ssid.asString()) << "a failed parse leaves the target";
        // Two parses but one warning: the successful one logs nothing.
        EXPECT_EQ(1, log.count("Unable to parse SSID"));
    }
    EXPECT_TRUE(SSID::parse("two words", &ssid));
    EXPECT_EQ("two words", ssid.asString());
    EXPECT_TRUE(SSID::parse(" \t lead", &ssid));
    EXPECT_EQ(" \t lead", ssid.asString()) << "white space is part of the name";
    // An empty text is a success, and it has to clear the name left by the parse before.
    EXPECT_TRUE(SSID::parse("", &ssid));
    EXPECT_EQ(SSID::NULLSSID, ssid);

    InterfaceId id;
    LogCapture log;
    EXPECT_TRUE(InterfaceId::parse(std::string(15, 'e'), &id));
    EXPECT_EQ(std::string(15, 'e'), id.asString());
    EXPECT_FALSE(InterfaceId::parse(std::string(16, 'f'), &id));
    EXPECT_EQ(std::string(15, 'e'), id.asString());
    EXPECT_TRUE(log.contains("Unable to parse InterfaceId"));
    EXPECT_EQ("lo", InterfaceId::LOOPBACK.asString());
    EXPECT_EQ(InterfaceId::LOOPBACK, InterfaceId("lo"));
    EXPECT_EQ(InterfaceId::NULLINTERFACE, InterfaceId(nullptr));
    // A constructor has no result to report failure with, so a name that is too long gives an
    // empty one; it is not cut to 15 characters.
    EXPECT_EQ("", InterfaceId(std::string(16, 'x').c_str()).asString());
}

TEST(ValueTypes, NamesCompareUpToTheTerminator) {
    SSID a, b;
    // Different filler makes the arrays differ from index 4 on, while both begin with "net" and a
    // terminator. Comparing whole arrays would call them unequal.
    memset(a.text, 'x', sizeof a.text);
    memset(b.text, 'y', sizeof b.text);
    a.text[3] = '\0';
    b.text[3] = '\0';
    memcpy(a.text, "net", 3);
    memcpy(b.text, "net", 3);
    EXPECT_EQ(a, b) << "bytes after the terminator carry no meaning";
    EXPECT_EQ("net", a.asString());
}

TEST(ValueTypes, FailedStreamOnEntryFailsTheName) {
    std::istringstream in("name");
    // The text itself is readable; the flag set beforehand must be enough to fail the read and
    // leave the name empty.
    in.setstate(std::ios::failbit);
    SSID s;
    LogCapture log;
    in >> s;
    EXPECT_TRUE(in.fail());
    EXPECT_TRUE(log.contains("Unable to parse SSID"));
    EXPECT_EQ(SSID::NULLSSID, s);
}

}  // namespace
