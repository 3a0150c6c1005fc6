// Deliverable: contactsplugin. Changing the address book: creating, editing and deleting
// contacts, and their pictures, checked in the Java address book itself.
#include <sys/stat.h>
#include <unistd.h>

#include "ContactsHarness.h"
#include "vorla/testing/LinkSwapper.h"

using namespace contactstest;

namespace {

// Changes the address book through POST, PUT and DELETE and then looks into the Java book with
// describe and picture, so a wrong answer and a wrong effect are told apart. Pictures arrive as a
// path in the request, which the plugin must read from the storage root and never from elsewhere.
// The fixture places the app's own folder inside that root, so being under the root is not enough
// for a path to be accepted. The last test repeats such requests while another party keeps
// swapping the picture's folder for a link.
class ContactChanges : public ContactsTest {
protected:
    void SetUp() override {
        ContactsTest::SetUp();
        storage = dir.mkdir("sd");
        config.set("STORAGE_ROOTS", storage);
        config.set("APP_DATA_FOLDER", dir.file("sd/app"));
        // The length of 10 is given because the bytes contain a NUL; without it the string would
        // end after the 8 bytes of the PNG signature.
        face = dir.writeFile("sd/face.png", std::string("\x89PNG\r\n\x1a\n\0\x01", 10));
    }
    vt::TempDir dir;
    vt::ScopedConfig config;
    std::string storage;
    std::string face;
};

TEST_F(ContactChanges, CreateAnswersWhereTheContactIs) {
    // Takes id 1, so the Location below has to name the new contact, 2, and cannot pass by naming
    // the first.
    addContact({"firstName", "First"});
    const PluginReply e = send("POST", "/ws/pim/contacts", {}, {{"firstName", "Ann"}, {"lastName", "Lee"}, {"workPhoneNo", "+44 1"},
                                                            {"home.city", "Oban"}, {"favourite", "true"},
                                                            {"accountType", "Google"}, {"accountName", "ann@example.com"}});
    ASSERT_EQ(201, e.status()) << e.body();
    EXPECT_EQ("http://127.0.0.1:6789/ws/pim/contacts/2", e.header("Location"));
    EXPECT_EQ("", e.body());
    EXPECT_EQ((std::vector<std::string>{"Location"}), e.headerNames());
    // displayName was not sent: it is put together from the first and last name.
    EXPECT_EQ("firstName=Ann\nlastName=Lee\nworkPhoneNo=+44 1\nhome.city=Oban\nfavourite=true\ndisplayName=Ann Lee\n"
              "accountType=Google\naccountName=ann@example.com\n",
              describe(2));
    // What was stored reads back.
    const std::string json = get("/ws/pim/contacts/2").body();
    EXPECT_NE(std::string::npos, json.find("\"workPhoneNo\":\"+44 1\""));
    EXPECT_NE(std::string::npos, json.find("\"favourite\":1,\"accountType\":\"Google\",\"accountName\":\"ann@example.com\","));
}

TEST_F(ContactChanges, RefusedParametersReachNoAddressBook) {
    PluginReply e = send("POST", "/ws/pim/contacts", {}, {{"firstName", "Ann"}, {"mobilePhoneNo", "call me"}});
    EXPECT_EQ(400, e.status());
    EXPECT_EQ("mobilePhoneNo is invalid", e.body());
    // No contact 1 exists here, yet the answer is 400 and not 404, because parameters are checked
    // before the contact is looked for.
    e = send("PUT", "/ws/pim/contacts/1", {}, {{"favourite", "maybe"}});
    EXPECT_EQ(400, e.status());
    EXPECT_EQ("favourite is invalid", e.body());
    // Not even the revision was asked for, so both refusals came before any call to Java.
    EXPECT_TRUE(calls().empty());
}

// An edit replaces the whole contact with what the request gives; the id comes from the path.
TEST_F(ContactChanges, EditReplacesTheContact) {
    const long long id = addContact({"firstName", "Ann", "notes", "old", "accountType", "Phone", "accountName", "Phone"});
    const std::string before = revision();
    // The id of 77 in the parameters must lose against the one in the path; describe(77) below
    // shows that no such contact came into being.
    const PluginReply e = send("PUT", "/ws/pim/contacts/" + std::to_string(id), {},
                            {{"firstName", "Anne"}, {"id", "77"}, {"business.country", "Ireland"}});
    ASSERT_EQ(200, e.status()) << e.body();
    EXPECT_EQ("", e.body());
    // The old notes are gone because the request did not repeat them, favourite is written as
    // false, and the account still reads Phone though the request named none.
    EXPECT_EQ("firstName=Anne\nbusiness.country=Ireland\nfavourite=false\ndisplayName=Anne\naccountType=Phone\n"
              "accountName=Phone\n",
              describe(id));
    EXPECT_EQ("", describe(77));
    // A new revision is what makes the tags that clients hold stop matching after an edit.
    EXPECT_NE(before, revision());

    const PluginReply missing = send("PUT", "/ws/pim/contacts/5", {}, {{"firstName", "Ghost"}});
    EXPECT_EQ(404, missing.status());
    EXPECT_EQ("Cannot edit contact. ID possibly invalid", missing.body());
}

TEST_F(ContactChanges, Delete) {
    const long long id = addContact({"firstName", "Ann"});
    PluginReply e = send("DELETE", "/ws/pim/contacts/" + std::to_string(id));
    EXPECT_EQ(200, e.status());
    EXPECT_EQ("", e.body());
    EXPECT_EQ("", describe(id));
    // The same request a second time finds nothing, so repeating a DELETE is answered with 404 and
    // not with another 200.
    e = send("DELETE", "/ws/pim/contacts/" + std::to_string(id));
    EXPECT_EQ(404, e.status());
    EXPECT_EQ("Could not find contact.", e.body());
}

TEST_F(ContactChanges, PictureOfARequestIsReadFromStorageAndSentBack) {
    PluginReply e = send("POST", "/ws/pim/contacts", {}, {{"firstName", "Ann"}, {"hasLogo", "true"}, {"logoPath", face}});
    ASSERT_EQ(201, e.status()) << e.body();
    // Compared with its full length, so a copy that stopped at the NUL would be noticed.
    EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n\0\x01", 10), picture(1));

    e = get("/ws/pim/contacts/1/logo");
    ASSERT_EQ(200, e.status()) << e.body();
    // The tag header is spelled "Etag" here and "ETag" in the other answers; the list of names is
    // compared as written.
    EXPECT_EQ((std::vector<std::string>{"Content-Type", "Etag", "Cache-Control", "Content-Security-Policy",
                                        "X-Content-Type-Options"}),
              e.headerNames());
    EXPECT_EQ("image/png", e.header("Content-Type"));
    // A stored picture never runs as a page of the phone.
    EXPECT_EQ("sandbox", e.header("Content-Security-Policy"));
    EXPECT_EQ("nosniff", e.header("X-Content-Type-Options"));
    // With max-age=0 a client has to ask again each time, and the tag keeps that cheap.
    EXPECT_EQ("private, must-revalidate, max-age=0", e.header("Cache-Control"));
    EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n\0\x01", 10), e.body());
    const std::string tag = e.header("Etag");
    EXPECT_EQ(0u, tag.find("W\""));
    EXPECT_NE(std::string::npos, get("/ws/pim/contacts/1").body().find("\"hasLogo\":1,"));

    // The picture's own tag.
    vt::resetJavaFakes();
    addContact({"firstName", "Ann"});
    // The picture is put straight into the Java book, so this part does not depend on reading a
    // file.
    setPicture(1, "GIF89a", "image/gif");
    const std::string gifTag = get("/ws/pim/contacts/1/logo").header("Etag");
    e = get("/ws/pim/contacts/1/logo", {{"If-None-Match", gifTag}});
    EXPECT_EQ(304, e.status());
    EXPECT_TRUE(e.headerNames().empty());
    EXPECT_EQ("", e.body());
    // Two requests but one stream: the 304 was answered without sending the picture through again.
    EXPECT_EQ(1u, calls("streamLogo").size());
    // Dropping the leading W leaves a different text, which does not match, so the picture is sent
    // in full.
    EXPECT_EQ(200, get("/ws/pim/contacts/1/logo", {{"If-None-Match", gifTag.substr(1)}}).status());
}

// An edit that says the contact has a picture but names none keeps the picture; one that does
// not mention it removes it.
TEST_F(ContactChanges, EditKeepsOrRemovesThePicture) {
    addContact({"firstName", "Ann"});
    setPicture(1, "JPEG", "image/jpeg");
    // Without a logoPath there is nothing to read, so the stored picture has to survive the edit.
    ASSERT_EQ(200, send("PUT", "/ws/pim/contacts/1", {}, {{"hasLogo", "true"}}).status());
    EXPECT_EQ("JPEG", picture(1));
    ASSERT_EQ(200, send("PUT", "/ws/pim/contacts/1", {}, {{"hasLogo", "true"}, {"logoPath", face}}).status());
    // The 4 bytes of "JPEG" have been replaced by the 10 bytes of the face file.
    EXPECT_EQ(10u, picture(1).size());
    // hasLogo is left out here, which counts as having no picture.
    ASSERT_EQ(200, send("PUT", "/ws/pim/contacts/1", {}, {{"firstName", "Ann"}}).status());
    EXPECT_EQ("", picture(1));
    const PluginReply e = get("/ws/pim/contacts/1/logo");
    EXPECT_EQ(404, e.status());
    // The contact itself still exists; a missing picture is answered with the same text as a
    // missing contact.
    EXPECT_EQ("Unable to retrieve contact. ID may be invalid", e.body());
}

TEST_F(ContactChanges, PicturesOnlyFromTheStorage) {
    const std::string outside = vt::TempDir("outside").writeFile("face.png", "x");
    dir.writeFile("sd/app/lighttpd.conf", "conf");
    // Four ways out: a path outside the root, the app's folder inside the root, a climb with "..",
    // and a system file.
    for (const std::string& path : {outside, dir.file("sd/app/lighttpd.conf"), storage + "/../../etc/passwd",
                                    std::string("/proc/self/environ")}) {
        const PluginReply e = send("POST", "/ws/pim/contacts", {}, {{"hasLogo", "true"}, {"logoPath", path}});
        EXPECT_EQ(403, e.status()) << path;
    }
    // A path within the storage that leads to no file is a bad value, so it gets 400 and not the
    // 403 of a forbidden place.
    const PluginReply e = send("POST", "/ws/pim/contacts", {}, {{"hasLogo", "true"}, {"logoPath", storage + "/missing.png"}});
    EXPECT_EQ(400, e.status());
    EXPECT_EQ("logoPath is invalid", e.body());
    // None of the five requests got as far as adding a contact, so a refused picture does not
    // leave a contact without one behind.
    EXPECT_TRUE(calls("add").empty());
}

// The folder of the picture trades places with a link to a folder outside the storage, again and
// again, while contacts are made with it and edited: the phone reads the file that was checked,
// never the one outside. A request that meets the link answers 403 and changes nothing.
TEST_F(ContactChanges, APictureIsNeverReadPastALinkSwappedIn) {
    const std::string inside = "inside picture", secret = "OUTSIDE SECRET BYTES";
    dir.writeFile("sd/race/pic.jpg", inside);
    dir.writeFile("outside/pic.jpg", secret);
    // The link is prepared under a second name, so that the swapper only has to exchange the two
    // names.
    ASSERT_EQ(0, ::symlink(dir.file("outside").c_str(), dir.file("sd/race-swap").c_str()));
    const std::string logoPath = storage + "/race/pic.jpg";
    // This is contact 1, the one that the edits in the loop aim at.
    addContact({"firstName", "Edited"});

    vt::LinkSwapper swapper(dir.file("sd/race"), dir.file("sd/race-swap"));
    swapper.start();
    int made = 0, refused = 0, outside = 0;
    std::vector<long long> ids;
    // Requests until enough pictures were read under the race (a busy machine refuses more).
    int i = 0;
    for (; made < 40 && i < 4000; ++i) {
        // Every fourth request, i = 3, 7, 11 and so on, is an edit, so both ways of storing a
        // picture run under the race.
        const bool edit = i % 4 == 3;
        const PluginReply e = edit ? send("PUT", "/ws/pim/contacts/1", {}, {{"hasLogo", "true"}, {"logoPath", logoPath}})
                                   : send("POST", "/ws/pim/contacts", {}, {{"hasLogo", "true"}, {"logoPath", logoPath}});
        // A 403 means that the link was in place at that moment. It is counted and the loop goes
        // on, up to 4000 requests in all.
        if (e.status() == 403) {
            ++refused;
            continue;
        }
        ASSERT_EQ(edit ? 200 : 201, e.status()) << e.body();
        ++made;
        const std::string location = e.header("Location");
        // A new contact's id is what follows the last slash of Location: ".../contacts/2" gives 2.
        const long long id = edit ? 1 : std::stoll(location.substr(location.rfind('/') + 1));
        // This reads what the book stored, so the swapper, still running, no longer affects the
        // result.
        const PluginReply logo = get("/ws/pim/contacts/" + std::to_string(id) + "/logo");
        ASSERT_EQ(200, logo.status()) << id;
        if (logo.body() == secret) ++outside;
        // Comparing with the expected bytes also catches an empty or cut-off picture, which the
        // count of secrets would miss.
        EXPECT_EQ(inside, logo.body()) << id;
        EXPECT_EQ("image/jpeg", logo.header("Content-Type")) << id;
    }
    // At least one swap must have happened, or the loop would have proved nothing about the race.
    EXPECT_GT(swapper.stop(), 0u) << swapper.error();
    EXPECT_EQ(0, outside) << "of " << made << " pictures read, " << refused << " refused";
    EXPECT_EQ(40, made) << "of " << i << " requests";
    // Each request either stored a picture or was refused; there is no third outcome.
    EXPECT_EQ(i, made + refused);
    struct stat st;
    // lstat does not follow links, so this fails if the swapper left the link in the folder's
    // place.
    ASSERT_EQ(0, ::lstat(dir.file("sd/race").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
