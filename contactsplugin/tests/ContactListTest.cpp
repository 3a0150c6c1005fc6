// Deliverable: contactsplugin. Reading the address book: the list and its pages, orders and
// searches, entity tags and 304, the CSV export, one contact as JSON or vCard, and the forms'
// revalidation.
#include "ContactsHarness.h"

using namespace contactstest;

namespace {

// Reads the address book in each form the plugin offers and checks the text, the headers and the
// calls that reached Java. The fixture adds three contacts and keeps the tag of the resulting
// revision, which the list and the single contact share. The expected JSON comes from namedJson,
// so one changed field shows in many tests. The recorded calls prove what the body cannot: which
// page and order were asked for, and that a 304 or a refused parameter never led to a list being
// read. CSV and vCard are chosen through Accept and carry no tag.
const char* const EMPTY_ADDRESS = "{\"street\":\"\",\"city\":\"\",\"state\":\"\",\"zipCode\":\"\",\"country\":\"\"}";

// A contact of the book that has only names and the phone's account, as the plugin writes it.
std::string namedJson(long long id, const std::string& first, const std::string& last) {
    // The names go in unescaped, so callers must pass plain text. The null for defaultPhoneNo and
    // the space before each address are part of the exact output.
    return "{\"id\":" + std::to_string(id) + ",\"title\":\"\",\"firstName\":\"" + first + "\",\"lastName\":\"" + last +
           "\",\"suffix\":\"\",\"nickName\":\"\",\"workEmail\":\"\",\"homeEmail\":\"\",\"otherEmail\":\"\",\"homePhoneNo\":\"\","
           "\"mobilePhoneNo\":\"\",\"workPhoneNo\":\"\",\"otherPhoneNo\":\"\",\"faxPhoneNo\":\"\",\"pagerPhoneNo\":\"\","
           "\"note\":\"\",\"favourite\":0,\"accountType\":\"Phone\",\"accountName\":\"Phone\",\"defaultPhoneNo\":null,"
           "\"hasLogo\":0,\"homePostalAddress\": " +
           EMPTY_ADDRESS + ",\"businessPostalAddress\": " + EMPTY_ADDRESS + ",\"organisation\":\"\",\"jobTitle\":\"\"}";
}

// Adds straight to the Java book without a request, and names the account explicitly because
// namedJson expects Phone for both of its fields.
long long named(const std::string& first, const std::string& last) {
    return addContact({"firstName", first, "lastName", last, "accountType", "Phone", "accountName", "Phone"});
}

class ContactReading : public ContactsTest {
protected:
    void SetUp() override {
        ContactsTest::SetUp();
        // Added neither in alphabetical order nor in its reverse, so the natural order, the order
        // by id and the order by name can be told apart where it matters.
        bob = named("Bob", "Young");
        ann = named("Ann", "Lee");
        cy = named("Cy", "Ames");
        // Taken after the last contact, since every addition changes the revision and would leave
        // an earlier tag stale.
        tag = "W\"" + revision() + "\"";
    }
    long long bob = 0, ann = 0, cy = 0;
    std::string tag;
};

TEST_F(ContactReading, TheWholeListByDefault) {
    const PluginReply e = get("/ws/pim/contacts");
    ASSERT_EQ(200, e.status()) << e.body();
    // The numbers are start, limit and order. The revision is read before the list, so a change in
    // between leaves an old tag on newer contacts: the client fetches once more but does not miss
    // the change.
    EXPECT_EQ((std::vector<std::string>{"revision", "list 0 10000 0"}), calls());
    EXPECT_EQ("{\"items\":[" + namedJson(bob, "Bob", "Young") + "," + namedJson(ann, "Ann", "Lee") + "," +
                  namedJson(cy, "Cy", "Ames") + "],\"size\":3}",
              e.body());
    // Vary is sent because the same address also answers with CSV, and a cache has to keep the two
    // apart.
    EXPECT_EQ((std::vector<std::string>{"Content-Type", "Cache-Control", "ETag", "Vary"}), e.headerNames());
    EXPECT_EQ(vorla::testing::JSON_TYPE, e.header("Content-Type"));
    EXPECT_EQ("private, must-revalidate, max-age=0", e.header("Cache-Control"));
    EXPECT_EQ(tag, e.header("ETag"));
    EXPECT_EQ("Accept", e.header("Vary"));
}

TEST_F(ContactReading, PagesAndOrders) {
    // The size stays 3 although one contact is returned: it counts the whole book, so a client can
    // work out how many pages there are.
    PluginReply e = get("/ws/pim/contacts?startIndex=1&maxItems=1");
    EXPECT_EQ("{\"items\":[" + namedJson(ann, "Ann", "Lee") + "],\"size\":3}", e.body());
    // A start beyond the end is no error; it gives an empty page with the true size.
    e = get("/ws/pim/contacts?startIndex=7");
    EXPECT_EQ("{\"items\":[],\"size\":3}", e.body());
    // Cy comes before Bob, so the order follows the first name; by last name, descending, Young
    // would come first.
    e = get("/ws/pim/contacts?sort=alpha-descending&maxItems=2");
    EXPECT_EQ("{\"items\":[" + namedJson(cy, "Cy", "Ames") + "," + namedJson(bob, "Bob", "Young") + "],\"size\":3}", e.body());
    get("/ws/pim/contacts?sort=id-descending&startIndex=+2&maxItems=5x");
    // The last number is the order: 0 when none is given, 2 for alpha-descending and 4 for
    // id-descending. The fourth request shows that "+2" reads as 2 and that "5x" reads as 5,
    // because text after the digits is ignored.
    EXPECT_EQ((std::vector<std::string>{"list 1 1 0", "list 7 10000 0", "list 0 2 2", "list 2 5 4"}), calls("list"));
}

TEST_F(ContactReading, AnEmptyBook) {
    // Removes the three contacts that the fixture added.
    vt::resetJavaFakes();
    EXPECT_EQ("{\"items\":[],\"size\":0}", get("/ws/pim/contacts").body());
}

TEST_F(ContactReading, PagingAndOrderThatDoNotRead) {
    // 4294967296 is the first number that does not fit in 32 bits, and %2D2 is "-2" once decoded.
    // Where two parameters are bad, the answer shows the order of the checks: startIndex before
    // maxItems, and maxItems before sort. Sort names must match exactly, in case and without a
    // leading space.
    struct Case {
        const char* query;
        const char* text;
    } cases[] = {
        {"startIndex=", "startIndex not valid"},      {"startIndex=x", "startIndex not valid"},
        {"startIndex=-1", "startIndex not valid"},    {"startIndex=4294967296", "startIndex not valid"},
        {"maxItems=", "maxItems not valid"},          {"maxItems=%2D2", "maxItems not valid"},
        {"maxItems=99999999999", "maxItems not valid"}, {"startIndex=x&maxItems=x", "startIndex not valid"},
        {"sort=", "sort not valid"},                  {"sort=ALPHA-ascending", "sort not valid"},
        {"sort=%20natural", "sort not valid"},        {"maxItems=x&sort=bad", "maxItems not valid"},
        {"searchQuery=favourite:true%20favourite:false", "searchQuery is not valid"},
    };
    for (const Case& c : cases) {
        // Clears the recorded calls, so the check below speaks of this query alone.
        vt::resetJavaFakes();
        const PluginReply e = get(std::string("/ws/pim/contacts?") + c.query);
        EXPECT_EQ(400, e.status()) << c.query;
        EXPECT_EQ(c.text, e.body()) << c.query;
        // A refused query must cost no read of the contacts, neither as a list nor as a search.
        EXPECT_TRUE(calls("list").empty() && calls("search").empty()) << c.query;
    }
}

// The tag is answered before any parameter is looked at.
TEST_F(ContactReading, NotModifiedBeforeParameters) {
    for (const char* query : {"", "?startIndex=x", "?maxItems=-1", "?sort=none", "?searchQuery=favourite:1%20favourite:2"}) {
        vt::resetJavaFakes();
        // The revision is asked for anew in each round because the reset above has emptied the
        // book, so the fixture's tag may no longer fit.
        const PluginReply e = get(std::string("/ws/pim/contacts") + query, {{"If-None-Match", "W\"" + revision() + "\""}});
        EXPECT_EQ(304, e.status()) << query;
        EXPECT_EQ("", e.body()) << query;
        // The 304 repeats Vary but neither the tag nor a content type.
        EXPECT_EQ((std::vector<std::string>{"Vary"}), e.headerNames()) << query;
        EXPECT_EQ("Accept", e.header("Vary")) << query;
        // The revision alone settles the answer; a bad parameter in the same request goes
        // unnoticed.
        EXPECT_EQ((std::vector<std::string>{"revision"}), calls()) << query;
    }
    named("Ann", "Lee");
    tag = "W\"" + revision() + "\"";
    // Near misses of the right tag: without the W, with a small w, with a space behind it, with
    // another revision, and twice in a list. The header is compared as one text and not split at
    // commas, so even the list holding the right tag gets 200.
    for (const std::string& other : {std::string("\"") + revision() + "\"", std::string("w") + tag.substr(1), tag + " ",
                                      std::string("W\"0\""), tag + ", " + tag}) {
        EXPECT_EQ(200, get("/ws/pim/contacts", {{"If-None-Match", other}}).status()) << other;
    }
    // A change of the book changes the tag.
    named("Dee", "Noon");
    EXPECT_EQ(200, get("/ws/pim/contacts", {{"If-None-Match", tag}}).status());
}

TEST_F(ContactReading, Searches) {
    // An empty search text is treated as no search, so the plain list is called.
    PluginReply e = get("/ws/pim/contacts?searchQuery=");
    EXPECT_EQ(200, e.status());
    EXPECT_EQ(1u, calls("list").size());
    e = get("/ws/pim/contacts?searchQuery=LEE&sort=id-ascending&maxItems=9");
    EXPECT_EQ("{\"items\":[" + namedJson(ann, "Ann", "Lee") + "],\"size\":1}", e.body());
    // The text reaches Java in lower case, which is how "LEE" finds Lee; 3 is id-ascending, and
    // the size in the body counts the matches, not the book.
    EXPECT_EQ((std::vector<std::string>{"search 0 9 [lee] 3"}), calls("search"));
}

TEST_F(ContactReading, CsvExport) {
    // The second value prefers JSON and gives CSV half the weight, yet CSV is sent: naming it is
    // enough, and the weights are not compared.
    for (const char* accept : {"text/csv", "application/json, text/csv;q=0.5"}) {
        // By falling id the first two are Cy and Ann, so Bob, the oldest, is cut off; sort and
        // limit apply to the export as well.
        const PluginReply e = get("/ws/pim/contacts?sort=id-descending&maxItems=2", {{"Accept", accept}});
        ASSERT_EQ(200, e.status()) << accept;
        EXPECT_EQ((std::vector<std::string>{"Content-Type", "Content-Disposition", "Vary"}), e.headerNames()) << accept;
        EXPECT_EQ("Accept", e.header("Vary"));
        EXPECT_EQ("text/csv; charset=utf-8", e.header("Content-Type"));
        EXPECT_EQ("attachment; filename=\"contacts.csv\"", e.header("Content-Disposition"));
        const std::string body = e.body();
        ASSERT_EQ(0u, body.find("\"Title\",\"First Name\",\"Last Name\",")) << body;
        // The rest starts at the line break that ends the header row, so a match at 0 below means
        // that Cy is the very first row.
        const std::string rest = body.substr(body.find("\r\n"));
        EXPECT_EQ(0u, rest.find("\r\n\"\",\"Cy\",\"Ames\",\"\",")) << rest;
        EXPECT_NE(std::string::npos, rest.find("\r\n\"\",\"Ann\",\"Lee\",\"\",")) << rest;
        EXPECT_EQ(std::string::npos, rest.find("Bob"));
        // The text ends with the closing quote of the last field; no line break follows the last
        // row.
        EXPECT_EQ('"', body.back());
    }
    // The type is matched in exact case, so capitals fall back to JSON.
    EXPECT_EQ(vorla::testing::JSON_TYPE, get("/ws/pim/contacts", {{"Accept", "TEXT/CSV"}}).header("Content-Type"));
}

TEST_F(ContactReading, OneContact) {
    PluginReply e = get("/ws/pim/contacts/" + std::to_string(ann));
    ASSERT_EQ(200, e.status()) << e.body();
    EXPECT_EQ(namedJson(ann, "Ann", "Lee"), e.body());
    EXPECT_EQ((std::vector<std::string>{"Content-Type", "Cache-Control", "ETag", "Vary"}), e.headerNames());
    EXPECT_EQ("private, must-revalidate, max-age=0", e.header("Cache-Control"));
    // The tag of a contact is the tag of the whole book.
    EXPECT_EQ(tag, e.header("ETag"));
    // The contact is fetched before the revision, the reverse of the list, and that is why a
    // missing contact can be answered 404 even when the tag matches.
    EXPECT_EQ((std::vector<std::string>{"get " + std::to_string(ann), "revision"}), calls());

    // With 2897 as the last argument the JSON gains a logoPath between accountName and
    // defaultPhoneNo, which namedJson does not have.
    e = send("GET", "/ws/pim/contacts/" + std::to_string(ann), {}, {}, 2897);
    EXPECT_NE(std::string::npos, e.body().find("\"accountName\":\"Phone\",\"logoPath\":\"\",\"defaultPhoneNo\":null,"));

    e = get("/ws/pim/contacts/" + std::to_string(ann), {{"If-None-Match", tag}});
    EXPECT_EQ(304, e.status());
    EXPECT_EQ("", e.body());
    // Only a contact that exists is answered 304.
    e = get("/ws/pim/contacts/99", {{"If-None-Match", tag}});
    EXPECT_EQ(404, e.status());
    EXPECT_EQ("Unable to retrieve contact. ID may be invalid", e.body());
}

// A contact that is not there is an ordinary answer: one line at debug level, nothing at warning.
TEST_F(ContactReading, AMissingContactIsLoggedOnceAtDebugLevel) {
    // The capture has to exist before the request, or the line would be written unseen.
    vorla::testing::LogCapture log(Container::LOG_DEBUG);
    const PluginReply e = get("/ws/pim/contacts/99");
    EXPECT_EQ(404, e.status());
    const auto lines = log.linesOf("android/AndroidAddressBookAPI", "Java answered null");
    ASSERT_EQ(1u, lines.size()) << log.dump();
    EXPECT_EQ(Container::LOG_DEBUG, lines[0].severity);
    // The line must name the id, so that a reader of the log can tell which contact was asked for.
    EXPECT_NE(std::string::npos, lines[0].text.find("99")) << lines[0].text;
}

TEST_F(ContactReading, OneContactAsVCard) {
    // The two bytes of the accented letter and the line break in the notes are what force
    // quoted-printable below: they become =C3=AB and =0A.
    const long long zoe = addContact({"firstName", "Zo\xc3\xab", "lastName", "Lee", "mobilePhoneNo", "+46 1", "notes", "two\nlines"});
    // The x after the id is ignored, and the file name below is built from the number that was
    // read, not from the text of the path.
    const PluginReply e = get("/ws/pim/contacts/" + std::to_string(zoe) + "x", {{"Accept", "text/html, text/x-vcard"}});
    ASSERT_EQ(200, e.status()) << e.body();
    EXPECT_EQ((std::vector<std::string>{"Content-Type", "Content-Disposition", "Vary"}), e.headerNames());
    EXPECT_EQ("text/x-vcard; charset=utf-8", e.header("Content-Type"));
    EXPECT_EQ("attachment; filename=\"" + std::to_string(zoe) + ".vcf\"", e.header("Content-Disposition"));
    // NICKNAME, ORG, TITLE and both addresses are written even when empty, while TEL appears just
    // for the number that was given. The "=" at the end of an ADR line is a soft line break, so
    // that property continues on the next line.
    EXPECT_EQ("BEGIN:VCARD\nVERSION:2.1\nNICKNAME:\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Lee;Zo=C3=AB;;;;\n"
              "TEL;CELL;VOICE:+46 1\nADR;ENCODING=QUOTED-PRINTABLE:;;;=0D=0A=\n;;;\nADR;ENCODING=QUOTED-PRINTABLE:;;;=0D=0A=\n;;;\n"
              "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:two=0Alines\nORG:\nTITLE:\nEND:VCARD\n",
              e.body());
}

// A client that holds the JSON form and asks for the CSV or vCard revalidates with the JSON's tag:
// it gets the form it asked for, never a 304 for the JSON it holds; the JSON form still gets its 304.
TEST_F(ContactReading, TheJsonTagNeverValidatesTheAttachments) {
    const std::string one = "/ws/pim/contacts/" + std::to_string(ann);
    const struct {
        const char* name;
        std::string target;
        const char* accept;
        const char* type;     // the form's Content-Type
        std::string begins;   // how its body begins
    } forms[] = {
        {"list as CSV", "/ws/pim/contacts", "text/csv", "text/csv; charset=utf-8", "\"Title\",\"First Name\","},
        {"contact as vCard", one, "text/x-vcard", "text/x-vcard; charset=utf-8", "BEGIN:VCARD\n"},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        const PluginReply json = get(f.target);
        ASSERT_EQ(200, json.status()) << json.body();
        // The tag must be the current one, or the 200 for the other form below would prove
        // nothing: a stale tag gets 200 in any case.
        ASSERT_EQ(tag, json.header("ETag"));
        ASSERT_EQ('{', json.body().at(0));

        // The tag alone would earn a 304; the Accept header has to be considered first.
        const PluginReply other = get(f.target, {{"If-None-Match", tag}, {"Accept", f.accept}});
        EXPECT_EQ(200, other.status());
        EXPECT_EQ(f.type, other.header("Content-Type"));
        EXPECT_EQ(0u, other.body().find(f.begins)) << other.body();
        EXPECT_EQ("Accept", other.header("Vary"));
        // Without a tag of its own, an attachment gives the client nothing to revalidate with, so
        // it is sent in full each time.
        EXPECT_FALSE(other.hasHeader("ETag"));

        // The same tag with a JSON Accept still gets its 304, so the rule for attachments has not
        // switched off revalidation altogether.
        const PluginReply again = get(f.target, {{"If-None-Match", tag}, {"Accept", "application/json"}});
        EXPECT_EQ(304, again.status());
        EXPECT_EQ("", again.body());
        EXPECT_EQ((std::vector<std::string>{"Vary"}), again.headerNames());
        EXPECT_EQ("Accept", again.header("Vary"));
    }
}

}  // namespace
