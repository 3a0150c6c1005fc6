// Deliverable: svcbase. E-mail addresses, phone numbers, postal addresses and URIs: parsing,
// text forms and vCard lines.
#include <ctype.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Ascii.h"
#include "Email.h"
#include "PhoneNumber.h"
#include "PostalAddress.h"
#include "Uri.h"
#include "vorla/testing/Testing.h"

using CommonPlugin::Email;
using CommonPlugin::PhoneNumber;
using CommonPlugin::PostalAddress;
using CommonPlugin::Uri;

namespace {

// Checks the text forms of contact values: tables of strings go through the parse functions,
// stream operators and vCard writers of Email, PhoneNumber, PostalAddress and Uri, and the results
// are compared byte for byte. Where parsing can fail, the target starts out holding "previous", so
// a rejected text can be shown to leave it alone. A LogCapture has to exist before the parse whose
// warning it is asked about. Postal addresses are also read back through readCompoundValue, which
// undoes the encoding and escaping, so the writer is checked by round trip as well as against
// fixed text.
const char* const kPhoneCharacters = "phonenumber must be composed only of 0123456789N()-+,.*;/# ";
const char* const kPhoneEmpty = "Unable to parse phone number address is empty";

// ---------------------------------------------------------------- Email

TEST(SvcbaseEmail, ParseTakesAnyText) {
    for (const std::string text : {"someone@example.org", "", "not an address", "line\nbreak"}) {
        Email e("previous");
        // Even an empty text or one with a line break is accepted here, so a parsed address may
        // hold bytes that would end a vCard line; the vCard writer has to encode them.
        EXPECT_TRUE(Email::parse(text, &e));
        EXPECT_EQ(text, e.address);
        // A null target is allowed and gives the same verdict, so a caller can test a text without
        // keeping the result.
        EXPECT_TRUE(Email::parse(text, nullptr));
    }
}

TEST(SvcbaseEmail, ExtractionReadsOneWord) {
    vorla::testing::LogCapture logs;
    Email e("previous");
    std::istringstream words("  first@x.org second@y.org");
    words >> e;
    EXPECT_EQ("first@x.org", e.address);
    // Reading stopped at the space after the first word, so the end of the stream has not been
    // reached yet.
    EXPECT_TRUE(words.good());
    words >> e;
    EXPECT_EQ("second@y.org", e.address);
    // A plain string extraction that runs into the end sets eofbit, which makes good() false. The
    // operator must not leave that bit set after it has found a word.
    EXPECT_TRUE(words.good()) << "a word at the end still counts";
    words >> e;
    EXPECT_TRUE(words.fail());
    // The third extraction finds no word: it fails, logs the warning and keeps the address read
    // before.
    EXPECT_EQ("second@y.org", e.address);
    EXPECT_TRUE(logs.contains("Unable to parse email address is empty"));

    std::ostringstream out;
    out << Email("a@b.c");
    EXPECT_EQ("a@b.c", out.str());
}

// ---------------------------------------------------------------- PhoneNumber

TEST(SvcbasePhoneNumber, Parse) {
    // In the NUL row the length 5 is needed because a C string would end at the NUL, and the
    // literal is split in two because "\034" would be read as one octal escape.
    struct Row {
        std::string text;
        bool ok;
        const char* warning;
    } rows[] = {
        {"+44 (20) 7946-0958", true, nullptr},
        {"0123456789N()-+,.*;/# ", true, nullptr},
        {"N", true, nullptr},
        {"-1", true, nullptr},
        {"-2", true, nullptr},
        {"-3", true, nullptr},
        {"  12  ", true, nullptr},  // spaces belong to the number
        {"555a123", false, kPhoneCharacters},
        {"n", false, kPhoneCharacters},
        {"12\t34", false, kPhoneCharacters},
        {"12\n", false, kPhoneCharacters},
        {std::string("12\0" "34", 5), false, kPhoneCharacters},
        {"\xC3\xA9", false, kPhoneCharacters},
        {"", false, kPhoneEmpty},
    };
    for (const Row& r : rows) {
        // A fresh capture for each row keeps a warning logged for an earlier row from satisfying
        // this one.
        vorla::testing::LogCapture logs;
        PhoneNumber n("previous");
        EXPECT_EQ(r.ok, PhoneNumber::parse(r.text, &n)) << "[" << r.text << "]";
        // An accepted text is stored unchanged, with its spaces and punctuation; a rejected one
        // leaves "previous" in place.
        EXPECT_EQ(r.ok ? r.text : std::string("previous"), n.number) << "[" << r.text << "]";
        EXPECT_EQ(r.ok, PhoneNumber::parse(r.text, nullptr));
        if (r.warning) {
            EXPECT_TRUE(logs.contains(r.warning)) << "[" << r.text << "]\n" << logs.dump();
        }
    }
    // The three reserved values are ordinary text made of permitted characters, which is why the
    // rows above show parse accepting them like any other number.
    EXPECT_STREQ("-1", PhoneNumber::UNKNOWN_NUMBER);
    EXPECT_STREQ("-2", PhoneNumber::PRIVATE_NUMBER);
    EXPECT_STREQ("-3", PhoneNumber::PAYPHONE_NUMBER);
}

TEST(SvcbasePhoneNumber, ExtractionConsumesTheRestOfTheStream) {
    std::istringstream in("12 34");
    PhoneNumber n;
    in >> n;
    // Unlike an e-mail address, a number may contain spaces, so extraction takes everything up to
    // the end and still leaves the stream good. Nothing can be read after a phone number in the
    // same stream.
    EXPECT_TRUE(in.good());
    EXPECT_EQ("12 34", n.number);
    std::ostringstream out;
    out << n;
    EXPECT_EQ("12 34", out.str());
}

TEST(SvcbasePhoneNumber, VCardLines) {
    struct Row {
        // Held as int so that the table can also carry 6 and 255, which must come out in the same
        // form as OTHER.
        int type;
        std::string number;
        std::string line;
    } rows[] = {
        {PhoneNumber::HOME, "123", "TEL;HOME;VOICE:123\n"},
        {PhoneNumber::MOBILE, "+1 555", "TEL;CELL;VOICE:+1 555\n"},
        {PhoneNumber::WORK, "9", "TEL;WORK;VOICE:9\n"},
        {PhoneNumber::OTHER, "8", "TEL;VOICE:8\n"},
        {PhoneNumber::WORK_FAX, "7", "TEL;WORK;FAX:7\n"},
        {PhoneNumber::PAGER, "6", "TEL;PAGER;VOICE:6\n"},
        {6, "5", "TEL;VOICE:5\n"},
        {255, "4", "TEL;VOICE:4\n"},
        {PhoneNumber::HOME, "", "TEL;HOME;VOICE:\n"},
        // A value that could end its line is written quoted-printable.
        {PhoneNumber::MOBILE, "1\r\nEMAIL:x", "TEL;CELL;VOICE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:1=0D=0AEMAIL:x\n"},
        {PhoneNumber::HOME, "a=b", "TEL;HOME;VOICE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:a=3Db\n"},
    };
    for (const Row& r : rows) {
        std::ostringstream out;
        // The type picks the parameters and the content picks the encoding. "1\r\nEMAIL:x" written
        // raw would start a second property; encoded it becomes 1=0D=0AEMAIL:x and stays on one
        // line. An "=" alone also switches the encoding on, since it is the escape character
        // there.
        PhoneNumber(r.number).vCard(out, static_cast<PhoneNumber::Type>(r.type));
        EXPECT_EQ(r.line, out.str()) << r.type;
    }
}

// ---------------------------------------------------------------- Email vCard

TEST(SvcbaseEmail, VCardLines) {
    struct Row {
        std::string address;
        std::string line;
    } rows[] = {
        {"someone@example.org", "EMAIL;INTERNET:someone@example.org\n"},
        {"", "EMAIL;INTERNET:\n"},
        {"x@y\nEND:VCARD\nBEGIN:VCARD",
         "EMAIL;INTERNET;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:x@y=0AEND:VCARD=0ABEGIN:VCARD\n"},
        {"j\xC3\xBCrgen@example.de", "EMAIL;INTERNET;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:j=C3=BCrgen@example.de\n"},
    };
    for (const Row& r : rows) {
        std::ostringstream out;
        // Non-ASCII bytes switch to quoted-printable just as line breaks do: the two UTF-8 bytes
        // C3 BC become =C3=BC. A plain ASCII address gets neither the CHARSET nor the ENCODING
        // parameter.
        Email(r.address).vCard(out);
        EXPECT_EQ(r.line, out.str());
    }
}

// ---------------------------------------------------------------- PostalAddress

TEST(SvcbasePostalAddress, VCardLines) {
    // ENCODING is present in each row because the writer puts an encoded line break, =0D=0A, after
    // the street, followed by a soft break "=\n". CHARSET appears only in the rows whose
    // components themselves need encoding.
    struct Row {
        PostalAddress address;
        std::string text;
    } rows[] = {
        {{"", "", "", "", ""}, "ADR;ENCODING=QUOTED-PRINTABLE:;;;=0D=0A=\n;;;\n"},
        {{"1 Main St", "Springfield", "IL", "62701", "USA"},
         "ADR;ENCODING=QUOTED-PRINTABLE:;;1 Main St;=0D=0A=\nSpringfield;IL;62701;USA\n"},
        {{"", "Paris", "", "", "France"}, "ADR;ENCODING=QUOTED-PRINTABLE:;;;=0D=0A=\nParis;;;France\n"},
        // Line breaks, "=" and non-ASCII text are encoded, and the charset named.
        {{"Stra\xC3\x9F" "e 1", "K\xC3\xB6ln", "", "50667", "DE"},
         "ADR;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Stra=C3=9Fe 1;=0D=0A=\nK=C3=B6ln;;50667;DE\n"},
        {{"flat 2\r\nNOTE:injected", "a=b", "", "", ""},
         "ADR;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;flat 2=0D=0ANOTE:injected;=0D=0A=\na=3Db;;;\n"},
    };
    for (const Row& r : rows) {
        std::ostringstream out;
        r.address.vCard(out);
        EXPECT_EQ(r.text, out.str());
    }
    // The initialisers go by member order, so the fourth one is postCode; reordering the members
    // would silently change what the tables in this file mean.
    PostalAddress a{"s", "c", "st", "pc", "co"};
    PostalAddress b = a;
    EXPECT_EQ("pc", b.postCode);
}

// The components of a vCard 2.1 compound value as an importer reads them: soft line breaks
// joined, quoted-printable decoded, split at each ";" that is not escaped, escapes removed.
std::vector<std::string> readCompoundValue(const std::string& line) {
    // Only the first colon ends the name and parameters, so later colons stay in the value.
    std::string text = line.substr(line.find(':') + 1);
    // Soft breaks go first, because their "=" is not followed by hex digits and the decoder below
    // would keep it as text.
    for (size_t at; (at = text.find("=\n")) != std::string::npos;) text.erase(at, 2);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        // The length test makes sure that both digits exist before they are read. An "=" without
        // two hex digits after it is kept as it is.
        if (text[i] == '=' && i + 2 < text.size() && Container::Ascii::isXDigit(text[i + 1]) &&
            Container::Ascii::isXDigit(text[i + 2])) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own step passes the "=".
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    // Starting with one empty part keeps back() valid and makes n separators give n + 1 parts, so
    // six give seven.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < decoded.size(); ++i) {
        // The byte after a backslash is taken literally, so an escaped ";" does not split. A lone
        // backslash at the very end has nothing to escape and is kept.
        if (decoded[i] == '\\' && i + 1 < decoded.size()) {
            parts.back() += decoded[++i];
        } else if (decoded[i] == ';') {
            parts.emplace_back();
        } else {
            parts.back() += decoded[i];
        }
    }
    return parts;
}

// A ";" or "\\" in any component stays in it: read back, every field is the one written.
TEST(SvcbasePostalAddress, SeparatorsInsideComponentsReadBack) {
    // Components that end in a backslash matter most: if the one after the city were not escaped,
    // it would turn the next ";" into text and the reader would find one part too few.
    const PostalAddress cases[] = {
        {"12; Rue \\ Haute", "Saint;Denis", "Ile\\de;France", "93;\\200", "F;R\\"},
        {";", "\\", ";;", "\\;", "\\\\"},
        {"Stra\xC3\x9F" "e; 1", "K\xC3\xB6ln\\", "a=b;", "", ";"},
    };
    for (const PostalAddress& a : cases) {
        std::ostringstream out;
        a.vCard(out);
        const std::vector<std::string> parts = readCompoundValue(out.str());
        // Asserted rather than expected because the parts are indexed below. The seven are two
        // empty leading ones, then street, city, state, post code and country.
        ASSERT_EQ(7u, parts.size()) << out.str();
        EXPECT_EQ("", parts[0]);
        EXPECT_EQ("", parts[1]);
        EXPECT_EQ(a.street, parts[2]) << out.str();
        // The writer puts a line break between the street and the city.
        EXPECT_EQ("\r\n" + a.city, parts[3]) << out.str();
        EXPECT_EQ(a.state, parts[4]) << out.str();
        EXPECT_EQ(a.postCode, parts[5]) << out.str();
        EXPECT_EQ(a.country, parts[6]) << out.str();
    }
}

// ---------------------------------------------------------------- Uri

TEST(SvcbaseUri, Parse) {
    // The rows show where parsing stops. "telephone:1" gets past the protocol because it begins
    // with "tel", then fails on the "e" where a colon is due; "te" and " tel:1" never complete a
    // protocol word. After the colon everything is kept, including spaces and further colons.
    struct Row {
        std::string text;
        bool ok;
        Uri::Protocol protocol;
        std::string address;
        const char* warning;
    } rows[] = {
        {"tel:+123456", true, Uri::TEL, "+123456", nullptr},
        {"mailto:john doe@example.org", true, Uri::MAILTO, "john doe@example.org", nullptr},
        {"tel :5", true, Uri::TEL, "5", nullptr},  // white space before the colon is skipped
        {"tel:  5 ", true, Uri::TEL, "  5 ", nullptr},
        {"tel::", true, Uri::TEL, ":", nullptr},
        {"sms:123", false, Uri::NONE, "", "URI protocol may be tel,mailto"},
        {"te", false, Uri::NONE, "", "URI protocol may be tel,mailto"},
        {"", false, Uri::NONE, "", "URI protocol may be tel,mailto"},
        {"TEL:1", false, Uri::NONE, "", "URI protocol may be tel,mailto"},
        {"telephone:1", false, Uri::NONE, "", "Unable to parse URI must be in format <protocol>:address"},
        {"tel", false, Uri::NONE, "", "Unable to parse URI must be in format <protocol>:address"},
        {"tel:", false, Uri::NONE, "", "Unable to parse URI address is empty"},
        {"mailto:", false, Uri::NONE, "", "Unable to parse URI address is empty"},
        {" tel:1", false, Uri::NONE, "", "URI protocol may be tel,mailto"},
    };
    for (const Row& r : rows) {
        vorla::testing::LogCapture logs;
        // MAILTO differs from the NONE listed in the failing rows, so a failed parse that reset
        // the protocol would be noticed.
        Uri u("previous", Uri::MAILTO);
        EXPECT_EQ(r.ok, Uri::parse(r.text, &u)) << "[" << r.text << "]";
        EXPECT_EQ(r.ok, Uri::parse(r.text, nullptr));
        if (r.ok) {
            EXPECT_EQ(r.protocol, u.protocol) << r.text;
            EXPECT_EQ(r.address, u.address) << r.text;
        } else {
            EXPECT_EQ(Uri::MAILTO, u.protocol) << "unchanged: " << r.text;
            EXPECT_EQ("previous", u.address) << "unchanged: " << r.text;
        }
        if (r.warning) {
            EXPECT_TRUE(logs.contains(r.warning)) << "[" << r.text << "]\n" << logs.dump();
        }
    }
}

TEST(SvcbaseUri, WritesBackWhatWasParsed) {
    // "tel:x:y" survives because only the first colon separates; the second belongs to the
    // address.
    for (const std::string text : {"tel:+49 30 1234", "mailto:a@b.c", "tel:x:y"}) {
        Uri u;
        ASSERT_TRUE(Uri::parse(text, &u));
        std::ostringstream out;
        out << u;
        EXPECT_EQ(text, out.str());
    }
    // White space before the colon is not stored, so this text comes back in its normal form and
    // not as it was written.
    Uri spaced;
    ASSERT_TRUE(Uri::parse("tel \t:9", &spaced));
    std::ostringstream out;
    out << spaced;
    EXPECT_EQ("tel:9", out.str());
}

TEST(SvcbaseUri, ProtocolForms) {
    std::ostringstream out;
    // A default Uri has protocol NONE and writes nothing, not even the colon.
    out << Uri() << "|" << Uri::TEL << "|" << Uri::MAILTO;
    EXPECT_EQ("|tel|mailto", out.str()) << "NONE writes nothing";
    std::ostringstream bad;
    EXPECT_THROW(bad << static_cast<Uri::Protocol>(7), Container::Error);
    try {
        // NONE has no word when written alone, and raises like the unknown value 7. Writing a
        // whole Uri must therefore deal with NONE before it writes the protocol.
        bad << Uri::NONE;
        FAIL() << "NONE alone has no text";
    } catch (const Container::Error& e) {
        EXPECT_STREQ("Unknown protocol 0", e.what());
    }
}

}  // namespace
