// Deliverable: contactsplugin. Hostile values in every parameter the parser reads, and hostile
// ids: each answer is the service's own or a clear 4xx, and the JSON, CSV and vCard of whatever
// was stored stay well-formed.
#include <cctype>
#include <cstring>
#include <set>

#include "ContactsHarness.h"
#include "vorla/testing/FormatChecks.h"

using namespace contactstest;
using vorla::testing::csvRecords;
using vorla::testing::JsonCheck;
using vorla::testing::vCardProperties;

namespace {

// Sends awkward values through the request parameters, ids and headers, and checks that the plugin
// answers with an expected status and that what it stored can still be read. The free-text
// parameters must accept every value, while the checked ones may refuse it with a message that
// fits. After a contact is created, expectWellFormed reads the book back as a JSON list, as CSV,
// and contact by contact as JSON and vCard. The loops that create contacts reset the Java side
// before each value, so a failure belongs to the value named in its message.
const char* const TEXT_PARAMETERS[] = {"title", "firstName", "lastName", "suffix", "nickName", "note", "organisation", "jobTitle",
                                       "home.street", "home.city", "home.state", "home.zipCode", "home.country",
                                       "business.street", "business.city", "business.state", "business.zipCode",
                                       "business.country", "homeEmail", "workEmail", "otherEmail"};

// These may be refused, so they are sent one at a time: in a shared request the first refusal
// would hide how the others are handled.
const char* const CHECKED_PARAMETERS[] = {"workPhoneNo", "homePhoneNo", "defaultPhoneNo", "mobilePhoneNo", "otherPhoneNo",
                                          "faxPhoneNo", "pagerPhoneNo", "favourite", "hasLogo", "logoPath", "accountType",
                                          "accountName"};

// Pairs of a label for failure messages and the value itself. The value with a NUL is built with
// its length of 3, since a plain literal would end after the first letter. The two "break" values
// try to close the current card or CSV field and start another.
std::vector<std::pair<std::string, std::string> > hostileValues() {
    return {
        {"empty", ""},
        {"1 MB", std::string(1 << 20, 'x')},
        {"quotes", "\"q\" \"\",\""},
        {"backslashes", "\\ \\\\ \\\" \\u0000"},
        {"controls", "a\x01\x02\t\r\n\x1b\x7f"},
        {"invalid UTF-8", "\xff\xfe\xc3 \xe2\x82"},
        {"NUL", std::string("a\0b", 3)},
        {"card break", "x\nEND:VCARD\nBEGIN:VCARD\nN:evil"},
        {"csv break", "a\",\"b\r\n\"c"},
    };
}

class BadInput : public ContactsTest {
protected:
    void SetUp() override {
        // The base fixture is set up first, then the storage root and the app's data folder are
        // pointed at separate places in the temporary directory.
        ContactsTest::SetUp();
        config.set("STORAGE_ROOTS", dir.mkdir("sd"));
        config.set("APP_DATA_FOLDER", dir.file("files"));
    }

    // The stored contacts read back well-formed in every form.
    void expectWellFormed(const std::string& what) {
        // A failed ASSERT leaves only this helper, so the calling loop still goes on to its next
        // value.
        const PluginReply list = get("/ws/pim/contacts");
        ASSERT_EQ(200, list.status()) << what;
        EXPECT_TRUE(JsonCheck(list.body()).valid()) << what << ": " << list.body().substr(0, 400);
        // The number of contacts is asked from the Java book itself, so the plugin's output is
        // measured against something it did not produce.
        const size_t count = static_cast<size_t>(vt::callStaticInt(BOOK, "size", "()I"));
        std::vector<std::vector<std::string> > records;
        const PluginReply csv = get("/ws/pim/contacts", {{"Accept", "text/csv"}});
        ASSERT_TRUE(csvRecords(csv.body(), &records)) << what;
        // The extra record is the header row: one stored contact gives 2 records. A line break
        // that escaped its quotes would add more, and a stray quote or comma would change the 26
        // columns.
        EXPECT_EQ(count + 1, records.size()) << what;
        for (const auto& r : records) EXPECT_EQ(26u, r.size()) << what;
        // The ids are taken to run from 1 without gaps, which holds while callers start from a
        // reset book and delete nothing before this check.
        for (size_t id = 1; id <= count; ++id) {
            const PluginReply one = get("/ws/pim/contacts/" + std::to_string(id));
            EXPECT_TRUE(JsonCheck(one.body()).valid()) << what;
            const PluginReply card = get("/ws/pim/contacts/" + std::to_string(id), {{"Accept", "text/x-vcard"}});
            std::vector<std::string> names;
            ASSERT_TRUE(vCardProperties(card.body(), &names)) << what << ":\n" << card.body().substr(0, 400);
            // Counting the names shows injected lines: if the "card break" value got through
            // unencoded, END, BEGIN and N would each appear more than once.
            std::multiset<std::string> counted(names.begin(), names.end());
            EXPECT_EQ("BEGIN", names.front()) << what;
            EXPECT_EQ("END", names.back()) << what;
            for (const char* once : {"BEGIN", "VERSION", "NICKNAME", "N", "NOTE", "ORG", "TITLE", "END"})
                EXPECT_EQ(1u, counted.count(once)) << what << " " << once;
            EXPECT_EQ(2u, counted.count("ADR")) << what;
            // The known names must add up to the whole, so a property with any other name makes
            // the sum fall short of names.size().
            EXPECT_EQ(names.size(), counted.count("BEGIN") + counted.count("VERSION") + counted.count("NICKNAME") +
                                        counted.count("N") + counted.count("NOTE") + counted.count("ORG") +
                                        counted.count("TITLE") + counted.count("END") + counted.count("ADR") +
                                        counted.count("TEL") + counted.count("EMAIL"))
                << what;
        }
    }

    vt::TempDir dir;
    vt::ScopedConfig config;
};

TEST_F(BadInput, EveryTextParameterTakesAnyValue) {
    for (const auto& v : hostileValues()) {
        vt::resetJavaFakes();
        const PluginReply e = vt::PluginClient(contactsPlugin()).send("POST", "/ws/pim/contacts", {}, "", [&](vt::FakeRequest& r) {
            // All 21 names get the same value in one request, so the 1 MB value makes a contact
            // with about 21 MB of text.
            for (const char* name : TEXT_PARAMETERS) r.addParameter(name, v.second);
        });
        ASSERT_EQ(201, e.status()) << v.first << ": " << e.body();
        expectWellFormed(v.first);
    }
}

TEST_F(BadInput, CheckedParametersAnswerTheirOwnRefusal) {
    for (const char* name : CHECKED_PARAMETERS) {
        for (const auto& v : hostileValues()) {
            vt::resetJavaFakes();
            // hasLogo is sent along so that logoPath is looked at. When the tested name is hasLogo
            // itself, the parameter appears twice, with the hostile value first.
            const PluginReply e = send("POST", "/ws/pim/contacts", {}, {{name, v.second}, {"hasLogo", "true"}});
            const std::string what = std::string(name) + " " + v.first;
            // 201 means the value was acceptable, 400 that it did not read, and 403 that a picture
            // path is not allowed.
            const std::set<int> allowed = {201, 400, 403};
            EXPECT_TRUE(allowed.count(e.status())) << what << ": " << e.status();
            // A refusal has to start with the name of the tested parameter. The two fixed texts
            // are allowed as well, because account fields are checked together and each request
            // also carries hasLogo.
            if (e.status() == 400) {
                const std::string body = e.body();
                EXPECT_TRUE(body.find(name) == 0 || body == "Google accounts required a valid account name!" ||
                            body == "hasLogo is invalid")
                    << what << ": " << body;
            }
            if (e.status() == 201) expectWellFormed(what);
        }
    }
}

TEST_F(BadInput, HostileIdsAndPaths) {
    addContact({"firstName", "Ann"});
    // 18446744073709551616 is 2 to the power 64, one more than an unsigned 64-bit number holds;
    // wrapped around it would read as 0.
    for (const char* id : {"-1", "-9223372036854775808", "18446744073709551616", "1e3", "0x1", "%00", "%0d%0a1", "..", "..%2f1",
                           "1%2F..%2Flogo"}) {
        // DELETE comes last so that GET and PUT can still find contact 1 under an id such as
        // "1e3".
        for (const char* verb : {"GET", "PUT", "DELETE"}) {
            const PluginReply e = send(verb, std::string("/ws/pim/contacts/") + id);
            // Text after the digits is ignored: "1e3" is contact 1.
            EXPECT_TRUE(e.status() == 404 || e.status() == 200) << verb << " " << id << ": " << e.status();
            // One request must set its status once; a second one would mean that two handlers or
            // two error paths had answered.
            EXPECT_EQ(1u, e.response().statuses().size()) << verb << " " << id;
        }
        // The contact was added without a picture, so 404 is right even for an id that reads as 1.
        const PluginReply logo = get(std::string("/ws/pim/contacts/") + id + "/logo");
        EXPECT_EQ(404, logo.status()) << id;
    }
    // About a million nines must be refused as an id that does not read, with a text of its own,
    // and not be looked up as some wrapped number.
    const PluginReply big = get("/ws/pim/contacts/" + std::string(1 << 20, '9'));
    EXPECT_EQ(404, big.status());
    EXPECT_EQ("Invalid Contact ID received", big.body());
}

TEST_F(BadInput, HostileHeaders) {
    addContact({"firstName", "Ann"});
    // None of these equals a real tag or names a known form, so the list is sent in full and the
    // contact in its default form.
    for (const std::string& value : {std::string(1 << 20, 'W'), std::string("W\"1\"\r\nX: y"), std::string("\0", 1)}) {
        EXPECT_EQ(200, get("/ws/pim/contacts", {{"If-None-Match", value}}).status());
        EXPECT_EQ(200, get("/ws/pim/contacts/1", {{"Accept", value}}).status());
    }
}

}  // namespace
