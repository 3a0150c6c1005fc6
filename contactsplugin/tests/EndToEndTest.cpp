// Deliverable: contactsplugin. A browser's requests through Debian's lighttpd, the container and
// the dispatcher to the contacts service and the Java address book, inside this process's JVM;
// curl plays the browser.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Container.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/PhoneHost.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

// Runs each test against a host of its own on a loopback port, with a fresh temporary folder as
// storage root, and judges it by its HTTP replies. The first test is one long story: later steps
// use the contact, tag and picture that earlier steps left, so its order matters. The second
// checks that the tag of one form of a resource never answers for another form. Both read the
// contact they create as id 1, so the address book has to be empty at the start.
class ContactsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        host.reset(new vt::PhoneHost(dir, config, "/ws/pim/=libcontactsplugin.so", 2));
        config.set("STORAGE_ROOTS", dir.mkdir("sd"));
        // A fatal failure here makes gtest skip the test body, so no request goes to a host that
        // did not start. The storage root is set before the start, and the port is read only after
        // it.
        ASSERT_TRUE(host->start(false)) << host->failure();
        base = "http://127.0.0.1:" + std::to_string(host->port());
    }
    void TearDown() override { host.reset(); }

    // One request as a browser's script sends it (POST and PUT with an empty body), with one
    // header line when given.
    vt::HttpReply send(const std::string& method, const std::string& target, const std::string& header = "") {
        // The line end of the last header is added here. A caller with two headers puts a line end
        // between them and leaves the final one off.
        return vt::httpRequest(host->port(), method, target, "", header.empty() ? "" : header + "\r\n");
    }

    // Members are destroyed in reverse order, so the host, declared after the folder and the
    // configuration it was built with, goes before them even without TearDown.
    vt::TempDir dir;
    vt::ScopedConfig config;
    std::unique_ptr<vt::PhoneHost> host;
    std::string base;
};

TEST_F(ContactsEndToEnd, ListAddEditReadExportPictureDelete) {
    // The explicit length of 16 keeps the zero bytes; taken from the literal alone, the string
    // would stop after 8 bytes.
    const std::string picture("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", 16);
    const std::string face = dir.writeFile("sd/face.png", picture);

    vt::HttpReply a = send("GET", "/ws/pim/contacts");
    ASSERT_EQ(200, a.status) << a.head;
    EXPECT_EQ("{\"items\":[],\"size\":0}", a.body);

    // The plus of the number travels as %2B, because a bare plus in a query can be read as a
    // space.
    a = send("POST", "/ws/pim/contacts?firstName=Zo%C3%AB&lastName=Lee&mobilePhoneNo=%2B44%207700&hasLogo=true&logoPath=" + face);
    ASSERT_EQ(201, a.status) << a.head << a.body;
    EXPECT_EQ(base + "/ws/pim/contacts/1", a.header("Location"));

    // hasLogo=true without a logoPath keeps the stored picture: the logo fetched further down
    // still has the bytes sent with the POST.
    a = send("PUT", "/ws/pim/contacts/1?firstName=Zo%C3%AB&lastName=Lee-Ames&note=tea%20%26%20cake&hasLogo=true&favourite=true");
    ASSERT_EQ(200, a.status) << a.head << a.body;

    a = send("GET", "/ws/pim/contacts/1");
    ASSERT_EQ(200, a.status) << a.head;
    EXPECT_EQ(0u, a.body.find("{\"id\":1,\"title\":\"\",\"firstName\":\"Zo\xc3\xab\",\"lastName\":\"Lee-Ames\","));
    EXPECT_NE(std::string::npos, a.body.find("\"note\":\"tea & cake\",\"favourite\":1,\"accountType\":\"Phone\",\"accountName\":\"Phone\","));
    EXPECT_NE(std::string::npos, a.body.find("\"hasLogo\":1,"));
    const std::string tag = a.header("ETag");
    ASSERT_EQ(0u, tag.find("W\""));
    // The tag came from the single contact, yet it validates the list too, so both must carry the
    // same tag while the book is unchanged.
    EXPECT_EQ(304, send("GET", "/ws/pim/contacts", "If-None-Match: " + tag).status);

    a = send("GET", "/ws/pim/contacts", "Accept: text/csv");
    ASSERT_EQ(200, a.status);
    EXPECT_EQ("attachment; filename=\"contacts.csv\"", a.header("Content-Disposition"));
    EXPECT_NE(std::string::npos, a.body.find("\r\n\"\",\"Zo\xc3\xab\",\"Lee-Ames\","));

    a = send("GET", "/ws/pim/contacts/1", "Accept: text/x-vcard");
    ASSERT_EQ(200, a.status);
    EXPECT_EQ("attachment; filename=\"1.vcf\"", a.header("Content-Disposition"));
    // Only the line with a non-ASCII letter is quoted-printable, the two bytes of the letter
    // becoming =C3=AB; the plain note below stays as it is.
    EXPECT_NE(std::string::npos, a.body.find("\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Lee-Ames;Zo=C3=AB;;;;\n"));
    EXPECT_NE(std::string::npos, a.body.find("\nNOTE:tea & cake\n"));

    a = send("GET", "/ws/pim/contacts/1/logo");
    ASSERT_EQ(200, a.status) << a.head;
    EXPECT_EQ("image/png", a.header("Content-Type"));
    EXPECT_EQ(picture, a.body);
    EXPECT_EQ(304, send("GET", "/ws/pim/contacts/1/logo", "If-None-Match: " + a.header("Etag")).status);

    EXPECT_EQ(200, send("GET", "/ws/pim/capabilities").status);
    EXPECT_EQ("{\"items\":[{\"name\":\"Phone\",\"type\":\"Phone\"}],\"size\":1}", send("GET", "/ws/pim/accounts").body);

    EXPECT_EQ(200, send("DELETE", "/ws/pim/contacts/1").status);
    a = send("GET", "/ws/pim/contacts/1");
    EXPECT_EQ(404, a.status);
    EXPECT_EQ("Unable to retrieve contact. ID may be invalid", a.body);
    EXPECT_EQ(403, send("POST", "/ws/pim/contacts?hasLogo=true&logoPath=/etc/passwd").status);
}

// A browser that loaded the JSON form and asks for the CSV or vCard sends the JSON's tag: through
// lighttpd it gets the form it asked for, and the JSON form still its 304, each with Vary: Accept.
TEST_F(ContactsEndToEnd, TheCsvAndTheVCardAfterTheJsonAreNeverNotModified) {
    ASSERT_EQ(201, send("POST", "/ws/pim/contacts?firstName=Mia&lastName=Berg").status);
    const struct {
        const char* target;
        const char* accept;
        const char* type;
        const char* begins;
    } forms[] = {
        {"/ws/pim/contacts", "text/csv", "text/csv; charset=utf-8", "\"Title\",\"First Name\","},
        {"/ws/pim/contacts/1", "text/x-vcard", "text/x-vcard; charset=utf-8", "BEGIN:VCARD"},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.target);
        const vt::HttpReply json = send("GET", f.target, "Accept: application/json, text/javascript, */*; q=0.01");
        ASSERT_EQ(200, json.status) << json.head;
        EXPECT_EQ("Accept", json.header("Vary"));
        const std::string tag = json.header("ETag");
        ASSERT_FALSE(tag.empty()) << json.head;

        const vt::HttpReply other =
            send("GET", f.target, std::string("If-None-Match: ") + tag + "\r\nAccept: " + f.accept);
        EXPECT_EQ(200, other.status) << other.head;
        EXPECT_EQ(f.type, other.header("Content-Type"));
        EXPECT_EQ(0u, other.body.find(f.begins)) << other.body;
        EXPECT_EQ("Accept", other.header("Vary"));
        // Without a tag here, a browser has nothing from this form to send back later.
        EXPECT_EQ("", other.header("ETag"));

        // The same tag still gets a 304 for JSON, which proves that it was current all along and
        // that the 200 above came from the other Accept value.
        const vt::HttpReply again =
            send("GET", f.target, "If-None-Match: " + tag + "\r\nAccept: application/json, text/javascript, */*; q=0.01");
        EXPECT_EQ(304, again.status) << again.head;
        EXPECT_EQ("", again.body);
        EXPECT_EQ("Accept", again.header("Vary"));
    }
}

}  // namespace
