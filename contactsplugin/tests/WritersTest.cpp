// Deliverable: contactsplugin. The exact bytes of the contact JSON, the CSV export and the vCard,
// for a full and an empty contact, and what client text can never do to them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "AddressBookAPI.h"
#include "ContactRecords.h"
#include "ContactWriters.h"
#include "vorla/testing/HttpDoubles.h"
#include "vorla/testing/Testing.h"

using Container::SharedPtr;
using vorla::testing::FakeRequest;

namespace {

// Runs contact records through the JSON, CSV and vCard writers into string streams and compares
// the text. This record supplies the filled case, and json(), vcard() and csv() wrap the writers
// for it and for empty or hostile records. Exact comparisons fix the field order and the form of
// empty values, so a change to a writer's layout must be matched here. The escaping tests search
// for fragments instead.
SharedPtr<Contact> fullContact() {
    SharedPtr<Contact> c(new Contact());
    c->id = 42;
    c->title = "Dr";
    c->firstName = "Ann";
    c->lastName = "Lee";
    c->suffix = "Jr";
    c->nickName = "Annie";
    // No output may contain this text; the exact comparisons below would fail if a writer used the
    // field.
    c->displayName = "never written";
    c->homePhoneNo = "0131";
    c->mobilePhoneNo = "+44 7700";
    c->workPhoneNo = "0207";
    c->otherPhoneNo = "0800";
    c->faxPhoneNo = "555-0143";
    c->pagerPhoneNo = "0999";
    c->defaultPhoneNo = "0207";
    c->workEmail = "ann@work.example";
    c->homeEmail = "ann@home.example";
    c->otherEmail = "ann@other.example";
    c->homePostalAddress = {"1 Row", "Portree", "Skye", "IV51", "UK"};
    // The parts run street, city, state, zip, country. The state is empty to show that an empty
    // part keeps its place in each format.
    c->businessPostalAddress = {"7 Quay", "Dublin", "", "D02", "Ireland"};
    c->notes = "likes tea";
    c->organisation = "Acme";
    c->jobTitle = "Engineer";
    c->favourite = true;
    c->logo = makeContactLogoResource();
    c->account.reset(new Account());
    c->account->name = "ann@example.com";
    c->account->type = "Google";
    return c;
}

// The default of -1 makes the writer leave out "logoPath"; tests for old clients pass a revision
// of 0 or more.
std::string json(const Contact& c, int revision = -1) {
    FakeRequest request;
    request.setRevision(revision);
    std::ostringstream out;
    writeContactJson(request, out, c);
    return out.str();
}

std::string vcard(const Contact& c) {
    std::ostringstream out;
    writeContactVCard(out, c);
    return out.str();
}

std::string csv(std::initializer_list<SharedPtr<Contact> > contacts) {
    SharedPtr<ContactList> list(new ContactList());
    for (const SharedPtr<Contact>& c : contacts) list->add(c);
    std::ostringstream out;
    writeContactsCsv(out, list);
    return out.str();
}

const char* const EMPTY_ADDRESS = "{\"street\":\"\",\"city\":\"\",\"state\":\"\",\"zipCode\":\"\",\"country\":\"\"}";

// Unset texts are written as "", except defaultPhoneNo, which is null. Both addresses are still
// complete objects, and the blank after their colon is part of the expected bytes.
TEST(ContactJson, EmptyContactExactly) {
    EXPECT_EQ(std::string("{\"id\":-1,\"title\":\"\",\"firstName\":\"\",\"lastName\":\"\",\"suffix\":\"\",\"nickName\":\"\","
                          "\"workEmail\":\"\",\"homeEmail\":\"\",\"otherEmail\":\"\",\"homePhoneNo\":\"\",\"mobilePhoneNo\":\"\","
                          "\"workPhoneNo\":\"\",\"otherPhoneNo\":\"\",\"faxPhoneNo\":\"\",\"pagerPhoneNo\":\"\",\"note\":\"\","
                          "\"favourite\":0,\"accountType\":\"\",\"accountName\":\"\",\"defaultPhoneNo\":null,\"hasLogo\":0,"
                          "\"homePostalAddress\": ") +
                  EMPTY_ADDRESS + ",\"businessPostalAddress\": " + EMPTY_ADDRESS + ",\"organisation\":\"\",\"jobTitle\":\"\"}",
              json(Contact()));
}

TEST(ContactJson, FullContactExactlyForAnOldClient) {
    // The capture has to exist before json() runs, because writing for an old client logs the
    // deprecation, and it must do so once per contact.
    vorla::testing::LogCapture log;
    EXPECT_EQ("{\"id\":42,\"title\":\"Dr\",\"firstName\":\"Ann\",\"lastName\":\"Lee\",\"suffix\":\"Jr\",\"nickName\":\"Annie\","
              "\"workEmail\":\"ann@work.example\",\"homeEmail\":\"ann@home.example\",\"otherEmail\":\"ann@other.example\","
              "\"homePhoneNo\":\"0131\",\"mobilePhoneNo\":\"+44 7700\",\"workPhoneNo\":\"0207\",\"otherPhoneNo\":\"0800\","
              "\"faxPhoneNo\":\"555-0143\",\"pagerPhoneNo\":\"0999\",\"note\":\"likes tea\",\"favourite\":1,"
              "\"accountType\":\"Google\",\"accountName\":\"ann@example.com\",\"logoPath\":\"/ws/pim/contacts/42/logo\","
              "\"defaultPhoneNo\":\"0207\",\"hasLogo\":1,"
              "\"homePostalAddress\": {\"street\":\"1 Row\",\"city\":\"Portree\",\"state\":\"Skye\",\"zipCode\":\"IV51\",\"country\":\"UK\"},"
              "\"businessPostalAddress\": {\"street\":\"7 Quay\",\"city\":\"Dublin\",\"state\":\"\",\"zipCode\":\"D02\",\"country\":\"Ireland\"},"
              "\"organisation\":\"Acme\",\"jobTitle\":\"Engineer\"}",
              json(*fullContact(), 100));
    EXPECT_EQ(1, log.count("Deprecated API used"));
}

TEST(ContactJson, OnlyClientsUpToRevision2897GetThePicturePath) {
    // 2897 is the last revision that gets the member and 2898 the first that does not. -1 lies
    // below the limit but still gets none.
    struct Case {
        int revision;
        bool member;
    } cases[] = {{-1, false}, {0, true}, {1, true}, {2897, true}, {2898, false}, {100000, false}};
    Contact withLogo = *fullContact();
    // Resetting the copy's logo pointer leaves withLogo untouched, so the two records differ only
    // in the picture.
    Contact without = withLogo;
    without.logo.reset();
    for (const Case& c : cases) {
        const std::string with = json(withLogo, c.revision);
        EXPECT_EQ(c.member, with.find("\"logoPath\":\"/ws/pim/contacts/42/logo\",\"defaultPhoneNo\"") != std::string::npos)
            << c.revision;
        // An old client without a picture gets an empty "logoPath", while a newer one gets no such
        // member at all.
        const std::string none = json(without, c.revision);
        EXPECT_EQ(c.member, none.find("\"accountName\":\"ann@example.com\",\"logoPath\":\"\",") != std::string::npos)
            << c.revision;
        EXPECT_EQ(c.member, none.find("logoPath") != std::string::npos) << c.revision;
        EXPECT_NE(std::string::npos, none.find("\"hasLogo\":0,")) << c.revision;
    }
    without.id = -7;
    EXPECT_EQ(0u, json(without).find("{\"id\":-7,"));
}

TEST(ContactJson, TextsAreEscapedAndNumbersAreNot) {
    Contact c;
    c.firstName = std::string("q\"b\\t\tn\nr\r\x01z\x7f\xc3\xa9", 15);
    c.account.reset(new Account());
    c.account->type = "\"";
    const std::string text = json(c);
    EXPECT_NE(std::string::npos, text.find("\"firstName\":\"q\\\"b\\\\t\\tn\\nr\\r\\u0001z\x7f\xc3\xa9\","));
    EXPECT_NE(std::string::npos, text.find("\"accountType\":\"\\\"\",\"accountName\":\"\","));
    Contact nul;
    // The explicit length keeps the zero byte; built from a plain C string, the note would stop at
    // "a" and test nothing.
    nul.notes = std::string("a\0b", 3);
    EXPECT_NE(std::string::npos, json(nul).find("\"note\":\"a\\u0000b\","));
}

TEST(ContactJson, AccountObject) {
    std::ostringstream out;
    Account a;
    a.name = "n\"";
    a.type = "Phone";
    writeAccountJson(out, a);
    EXPECT_EQ("{\"name\":\"n\\\"\",\"type\":\"Phone\"}", out.str());
    std::ostringstream member;
    // The writer adds the comma after the member itself and returns the stream, so the next text
    // can be chained on.
    writeJsonMember(member, "k", "v") << "rest";
    EXPECT_EQ("\"k\":\"v\",rest", member.str());
}

const char* const CSV_HEADER =
    "\"Title\",\"First Name\",\"Last Name\",\"Suffix\",\"Business Street\",\"Business City\",\"Business State\","
    "\"Business Postal Code\",\"Business Country/Region\",\"Business Phone\",\"Home Phone\",\"Mobile Phone\",\"Other Phone\","
    "\"E-mail Address\",\"E-mail 2 Address\",\"E-mail 3 Address\",\"Notes\",\"Company\",\"Job Title\",\"Business Fax\","
    "\"Pager\",\"Home Street\",\"Home City\",\"Home State\",\"Home Postal Code\",\"Home Country/Region\"";

TEST(ContactCsv, HeaderRowsAndFields) {
    EXPECT_EQ(CSV_HEADER, csv({}));
    std::string emptyRow;
    // An empty contact still fills all 26 columns: 26 quoted empty fields with 25 commas between
    // them.
    for (int i = 0; i < 26; ++i) emptyRow += i ? ",\"\"" : "\"\"";
    const std::string full =
        "\"Dr\",\"Ann\",\"Lee\",\"Jr\",\"7 Quay\",\"Dublin\",\"\",\"D02\",\"Ireland\",\"0207\",\"0131\",\"+44 7700\",\"0800\","
        "\"ann@work.example\",\"ann@home.example\",\"ann@other.example\",\"likes tea\",\"Acme\",\"Engineer\",\"555-0143\","
        "\"0999\",\"1 Row\",\"Portree\",\"Skye\",\"IV51\",\"UK\"";
    // CRLF stands between rows and not after the last one, so an export without contacts is the
    // header alone.
    EXPECT_EQ(std::string(CSV_HEADER) + "\r\n" + full + "\r\n" + emptyRow,
              csv({fullContact(), SharedPtr<Contact>(new Contact())}));
}

TEST(ContactCsv, QuotesAreDoubledSoNoValueEndsItsField) {
    SharedPtr<Contact> c(new Contact());
    // Quotes inside a value are doubled and its line break stays raw within the quoted field. A
    // title of one quote becomes four, two for the value and two around it; a job title of two
    // becomes six.
    c->notes = "say \"hi\", ok\r\nbye";
    c->title = "\"";
    c->jobTitle = "\"\"";
    const std::string text = csv({c});
    EXPECT_EQ(0u, text.find(std::string(CSV_HEADER) + "\r\n\"\"\"\","));
    EXPECT_NE(std::string::npos, text.find(",\"say \"\"hi\"\", ok\r\nbye\",\"\",\"\"\"\"\"\","));
}

TEST(ContactVCard, EmptyContactExactly) {
    // In quoted-printable, =0D=0A is an encoded line break and the final "=" continues the value
    // on the next line. Empty addresses keep this shape, while phone and e-mail lines are left out
    // when empty.
    const char* const adr = "ADR;ENCODING=QUOTED-PRINTABLE:;;;=0D=0A=\n;;;\n";
    EXPECT_EQ(std::string("BEGIN:VCARD\nVERSION:2.1\nNICKNAME:\nN:;;;;;\n") + adr + adr + "NOTE:\nORG:\nTITLE:\nEND:VCARD\n",
              vcard(Contact()));
}

// The order is fixed: pager and fax come after TITLE, apart from the other numbers. The home
// address comes before the business one, and nothing in their lines tells them apart.
TEST(ContactVCard, FullContactExactly) {
    EXPECT_EQ(
        "BEGIN:VCARD\nVERSION:2.1\nNICKNAME:Annie\nN:Lee;Ann;;Dr;Jr;\nTEL;HOME;VOICE:0131\nTEL;CELL;VOICE:+44 7700\n"
        "TEL;WORK;VOICE:0207\nTEL;VOICE:0800\nEMAIL;INTERNET:ann@work.example\nEMAIL;INTERNET:ann@home.example\n"
        "EMAIL;INTERNET:ann@other.example\nADR;ENCODING=QUOTED-PRINTABLE:;;1 Row;=0D=0A=\nPortree;Skye;IV51;UK\n"
        "ADR;ENCODING=QUOTED-PRINTABLE:;;7 Quay;=0D=0A=\nDublin;;D02;Ireland\nNOTE:likes tea\nORG:Acme\nTITLE:Engineer\n"
        "TEL;PAGER;VOICE:0999\nTEL;WORK;FAX:555-0143\nEND:VCARD\n",
        vcard(*fullContact()));
}

TEST(ContactVCard, OnlyMobileAndFaxAndTheTitleOnlyInTheNameLine) {
    Contact c;
    c.firstName = "Ann";
    c.lastName = "Lee";
    c.title = "Dr";
    c.jobTitle = "Pilot";
    c.mobilePhoneNo = "1";
    c.faxPhoneNo = "2";
    const std::string text = vcard(c);
    EXPECT_NE(std::string::npos, text.find("N:Lee;Ann;;Dr;;\nTEL;CELL;VOICE:1\nADR;"));
    EXPECT_NE(std::string::npos, text.find("TITLE:Pilot\nTEL;WORK;FAX:2\nEND:VCARD\n"));
    // Needed before the next check, which would also pass if "Dr" were missing, since both
    // searches would then return npos.
    ASSERT_NE(std::string::npos, text.find("Dr"));
    EXPECT_EQ(text.find("Dr"), text.rfind("Dr"));
}

// Client text that would end a line or split a value is encoded or escaped instead.
TEST(ContactVCard, NoValueEndsItsLineOrAddsAProperty) {
    Contact c;
    c.notes = "a\nEND:VCARD\r\nX:1";
    c.nickName = "=";
    c.firstName = "Zo\xc3\xab";
    c.lastName = "A;B\\";
    c.organisation = "Acme;Sales";
    c.jobTitle = "boss\r";
    const std::string text = vcard(c);
    // Both line breaks are encoded, so the "END:VCARD" inside the note stays in the middle of its
    // line.
    EXPECT_NE(std::string::npos, text.find("\nNOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:a=0AEND:VCARD=0D=0AX:1\n"));
    EXPECT_NE(std::string::npos, text.find("\nNICKNAME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=3D\n"));
    // Semicolons and backslashes within a name are escaped while the separators between parts stay
    // bare. One non-ASCII part switches the whole line to quoted-printable.
    EXPECT_NE(std::string::npos, text.find("\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:A\\;B\\\\;Zo=C3=AB;;;;\n"));
    // A semicolon needs only a backslash, so this line stays free of the encoding parameters.
    EXPECT_NE(std::string::npos, text.find("\nORG:Acme\\;Sales\n"));
    EXPECT_NE(std::string::npos, text.find("\nTITLE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:boss=0D\n"));
    // One card: its only line that begins with END is the last.
    EXPECT_EQ(text.size() - 11, text.find("\nEND:"));
    EXPECT_EQ(text.find("\nEND:"), text.rfind("\nEND:"));
}

}  // namespace
