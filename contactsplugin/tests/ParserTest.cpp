// Deliverable: contactsplugin. The record a create or edit request describes: which parameters
// are read, in which order they are checked, and the first failure's answer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <stdio.h>
#include <unistd.h>

#include "AndroidLogoResource.h"
#include "ClientPath.h"
#include "ContactRecords.h"
#include "ContactRequests.h"
#include "vorla/testing/HttpDoubles.h"
#include "vorla/testing/Testing.h"

using Container::SharedPtr;
using vorla::testing::FakeRequest;
using vorla::testing::FakeResponse;

namespace {

// Calls the request readers directly with request doubles and checks what they make of the input.
// Most tests pass parameter pairs through parse(), which keeps the result, the answer and the
// contact together for checking. The fixture lays out a storage root with the service's own folder
// inside it, and picture paths are judged against these two. The last test stands apart and feeds
// only paths to the reader of contact ids.
typedef std::vector<std::pair<std::string, std::string> > Parameters;

// What one call left behind. The contact exists beforehand because the reader is handed the
// address of its pointer; a status of 0 means that nothing was answered.
struct Parsed {
    bool ok = false;
    int status = 0;
    std::string body;
    SharedPtr<Contact> contact{new Contact()};
};

// Status and body are copied out because the response double ends with this function. Parameters
// go in already decoded, so a test can pass zero bytes or broken UTF-8 without escaping them.
Parsed parse(const Parameters& parameters) {
    FakeRequest request;
    request.setTarget("/ws/pim/contacts");
    for (const auto& p : parameters) request.addParameter(p.first, p.second);
    FakeResponse response;
    Parsed r;
    r.ok = ContactRequests::readContactParameters(request, response, &r.contact);
    r.status = response.status();
    r.body = response.body();
    return r;
}

class ContactParser : public ::testing::Test {
protected:
    // The service's folder lies inside the storage root on purpose: a path there passes the test
    // for storage and must still be refused. The same small file is put in both places, so only
    // the location can make the difference.
    void SetUp() override {
        storage = dir.mkdir("sd");
        picture = dir.writeFile("sd/face.png", "png");
        dir.writeFile("sd/app/files/face.png", "png");
        config.set("STORAGE_ROOTS", storage);
        config.set("APP_DATA_FOLDER", dir.file("sd/app/files"));
    }
    vorla::testing::TempDir dir;
    vorla::testing::ScopedConfig config;
    std::string storage;
    std::string picture;
};

TEST_F(ContactParser, NoParametersGiveABlankContactOfThePhoneAccount) {
    Parsed r = parse({});
    ASSERT_TRUE(r.ok);
    // Success writes no answer; the reader leaves that to its caller.
    EXPECT_EQ(0, r.status);
    const Contact& c = *r.contact;
    EXPECT_EQ(-1, c.id);
    // The joined text is empty only if each of its parts is.
    EXPECT_EQ("", c.firstName + c.title + c.notes + c.workPhoneNo + c.homeEmail + c.homePostalAddress.city);
    EXPECT_FALSE(c.favourite);
    EXPECT_TRUE(c.logo.isNull());
    ASSERT_FALSE(c.account.isNull());
    EXPECT_EQ("Phone", c.account->type);
    EXPECT_EQ("Phone", c.account->name);
}

// Each text field gets a value of its own, so two fields that were swapped would show up.
TEST_F(ContactParser, EveryFieldReachesItsMember) {
    Parsed r = parse({{"title", "Dr"}, {"firstName", "Ann"}, {"lastName", "Lee"}, {"suffix", "Jr"}, {"nickName", "Annie"},
                      {"note", "n"}, {"organisation", "Acme"}, {"jobTitle", "Pilot"}, {"homeEmail", "h@x"}, {"workEmail", "w@x"},
                      {"otherEmail", "o@x"}, {"workPhoneNo", "1"}, {"homePhoneNo", "2"}, {"defaultPhoneNo", "3"},
                      {"mobilePhoneNo", "4"}, {"otherPhoneNo", "5"}, {"faxPhoneNo", "6"}, {"pagerPhoneNo", "7"},
                      {"home.street", "hs"}, {"home.city", "hc"}, {"home.state", "ht"}, {"home.zipCode", "hz"},
                      {"home.country", "hn"}, {"business.street", "bs"}, {"business.city", "bc"}, {"business.state", "bt"},
                      {"business.zipCode", "bz"}, {"business.country", "bn"}, {"favourite", "true"}, {"id", "99"},
                      {"displayName", "ignored"}, {"accountType", "Exchange"}, {"accountName", "ignored"}});
    ASSERT_TRUE(r.ok) << r.body;
    const Contact& c = *r.contact;
    // The id and the display name are sent but not taken: 99 does not replace the -1 of a new
    // contact.
    EXPECT_EQ(-1, c.id);
    EXPECT_EQ("", c.displayName);
    const std::string texts[] = {c.title,       c.firstName,     c.lastName,    c.suffix,       c.nickName,   c.notes,
                                 c.organisation, c.jobTitle,     c.homeEmail,   c.workEmail,    c.otherEmail, c.workPhoneNo,
                                 c.homePhoneNo, c.defaultPhoneNo, c.mobilePhoneNo, c.otherPhoneNo, c.faxPhoneNo, c.pagerPhoneNo};
    const char* expected[] = {"Dr", "Ann", "Lee", "Jr", "Annie", "n", "Acme", "Pilot", "h@x", "w@x", "o@x",
                              "1",  "2",   "3",   "4",  "5",     "6", "7"};
    // Both arrays list the same 18 fields in the same order, and the loop runs over the expected
    // ones. A field added to one has to be added to the other at the same place; the index is
    // printed on a mismatch.
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) EXPECT_EQ(expected[i], texts[i]) << i;
    // The separators show a value that landed in the wrong part of the address. The parameter
    // zipCode fills the member postCode.
    EXPECT_EQ("hs|hc|ht|hz|hn", c.homePostalAddress.street + "|" + c.homePostalAddress.city + "|" + c.homePostalAddress.state +
                                    "|" + c.homePostalAddress.postCode + "|" + c.homePostalAddress.country);
    EXPECT_EQ("bs|bc|bt|bz|bn", c.businessPostalAddress.street + "|" + c.businessPostalAddress.city + "|" +
                                    c.businessPostalAddress.state + "|" + c.businessPostalAddress.postCode + "|" +
                                    c.businessPostalAddress.country);
    EXPECT_TRUE(c.favourite);
    // Another account type names the account after itself.
    EXPECT_EQ("Exchange", c.account->type);
    // The accountName sent along is dropped for such a type.
    EXPECT_EQ("Exchange", c.account->name);
}

// An empty number is valid and an empty account type counts as none, which gives the phone
// account. This differs from favourite and hasLogo, whose empty values are refused in the table
// below.
TEST_F(ContactParser, EmptyValues) {
    Parsed r = parse({{"title", ""}, {"homeEmail", ""}, {"workPhoneNo", ""}, {"home.city", "Oban"}, {"accountType", ""}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ("", r.contact->title);
    EXPECT_EQ("", r.contact->workPhoneNo);
    EXPECT_EQ("Oban", r.contact->homePostalAddress.city);
    EXPECT_EQ("", r.contact->homePostalAddress.street + r.contact->homePostalAddress.country);
    EXPECT_EQ("", r.contact->businessPostalAddress.city);
    EXPECT_EQ("Phone", r.contact->account->type);
}

// One request that must fail. An empty text means that only the status is checked, as in the rows
// answered with 403.
struct Refusal {
    const char* what;
    Parameters parameters;
    int status;
    std::string text;
};

// The first invalid value in reading order answers, whatever follows it.
TEST_F(ContactParser, FirstInvalidValueAnswers) {
    // The missing file is inside the storage root, so it is answered with 400 and not with the 403
    // for a forbidden place.
    const std::string missing = storage + "/none.png";
    // Rows with two bad values pin the reading order: work number before home number, numbers
    // before favourite, favourite before picture, picture before account. In "work before home"
    // the home number is given first, yet workPhoneNo is named, so the order of the parameters
    // does not count.
    const std::vector<Refusal> cases = {
        {"work number", {{"workPhoneNo", "12a"}}, 400, "workPhoneNo is invalid"},
        {"work before home", {{"homePhoneNo", "x"}, {"workPhoneNo", "y"}}, 400, "workPhoneNo is invalid"},
        {"home number", {{"homePhoneNo", "1\n2"}}, 400, "homePhoneNo is invalid"},
        {"default number", {{"defaultPhoneNo", "\"1\""}}, 400, "defaultPhoneNo is invalid"},
        {"mobile number", {{"mobilePhoneNo", std::string("1\0", 2)}}, 400, "mobilePhoneNo is invalid"},
        {"other number", {{"otherPhoneNo", "\xff"}}, 400, "otherPhoneNo is invalid"},
        {"fax number", {{"faxPhoneNo", "\\"}}, 400, "faxPhoneNo is invalid"},
        {"pager number", {{"pagerPhoneNo", "p"}}, 400, "pagerPhoneNo is invalid"},
        {"number before favourite", {{"favourite", "yes"}, {"pagerPhoneNo", "p"}}, 400, "pagerPhoneNo is invalid"},
        {"favourite in capitals", {{"favourite", "TRUE"}}, 400, "favourite is invalid"},
        {"favourite 1", {{"favourite", "1"}}, 400, "favourite is invalid"},
        {"favourite empty", {{"favourite", ""}}, 400, "favourite is invalid"},
        {"favourite with more", {{"favourite", "true "}}, 400, "favourite is invalid"},
        {"favourite before picture", {{"hasLogo", "1"}, {"favourite", "no"}}, 400, "favourite is invalid"},
        {"picture 1", {{"hasLogo", "1"}}, 400, "hasLogo is invalid"},
        {"picture empty", {{"hasLogo", ""}}, 400, "hasLogo is invalid"},
        {"picture in capitals", {{"hasLogo", "True"}}, 400, "hasLogo is invalid"},
        {"picture before account", {{"accountType", "Google"}, {"hasLogo", "x"}}, 400, "hasLogo is invalid"},
        {"missing picture file", {{"hasLogo", "true"}, {"logoPath", missing}}, 400, "logoPath is invalid"},
        {"picture folder", {{"hasLogo", "true"}, {"logoPath", storage}}, 400, "logoPath is invalid"},
        {"picture outside storage", {{"hasLogo", "true"}, {"logoPath", dir.file("outside.png")}}, 403, ""},
        {"system file", {{"hasLogo", "true"}, {"logoPath", "/etc/passwd"}}, 403, ""},
        {"climbing out", {{"hasLogo", "true"}, {"logoPath", storage + "/../outside.png"}}, 403, ""},
        {"service's own folder", {{"hasLogo", "true"}, {"logoPath", dir.file("sd/app/files/face.png")}}, 403, ""},
        {"google without a name", {{"accountType", "Google"}}, 400, "Google accounts required a valid account name!"},
        {"google with an empty name", {{"accountType", "Google"}, {"accountName", ""}}, 400,
         "Google accounts required a valid account name!"},
    };
    // The file must exist before the loop runs, so that its 403 comes from where it lies and not
    // from its absence.
    dir.writeFile("outside.png", "png");
    for (const Refusal& c : cases) {
        Parsed r = parse(c.parameters);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(c.status, r.status) << c.what;
        if (!c.text.empty()) {
            EXPECT_EQ(c.text, r.body) << c.what;
        }
    }
}

TEST_F(ContactParser, Pictures) {
    Parsed r = parse({{"hasLogo", "true"}});
    ASSERT_TRUE(r.ok);
    // A picture announced without a path gives a logo object with empty members, while no picture
    // gives a null one. Callers can tell the two cases apart only by this.
    ASSERT_FALSE(r.contact->logo.isNull());
    EXPECT_EQ("", r.contact->logo->path + r.contact->logo->mimeType + r.contact->logo->revision);

    // hasLogo is read more loosely than favourite: a leading space and further text pass here,
    // while "true " is refused for favourite. The path is stored in resolved form, without the
    // "/./".
    r = parse({{"hasLogo", " true and more"}, {"logoPath", storage + "/./face.png"}});
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(picture, r.contact->logo->path);

    // A link into the storage resolves to its target.
    dir.mkdir("sd/pics");
    ASSERT_EQ(0, symlink(picture.c_str(), dir.file("sd/pics/link.png").c_str()));
    r = parse({{"hasLogo", "true"}, {"logoPath", storage + "/pics/link.png"}});
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(picture, r.contact->logo->path);

    // Without a picture the path is not looked at.
    for (const char* no : {"false", " false"}) {
        // This path would get a 403 if it were checked, so success proves that it was skipped.
        r = parse({{"hasLogo", no}, {"logoPath", "/etc/passwd"}});
        EXPECT_TRUE(r.ok) << no;
        EXPECT_TRUE(r.contact->logo.isNull()) << no;
    }
    r = parse({{"logoPath", "/etc/passwd"}});
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.contact->logo.isNull());
}

// Where the folder of the picture turns into a link to a folder outside: right after the check
// the request is refused; once the picture is open, the name the phone is handed still leads to
// the file that was checked.
std::string swappedFolder, swappedTarget;
// The hook is a plain function pointer and can carry no state, so the two paths come from the
// globals above. The folder is moved away first, because symlink fails when the name is already
// taken.
void swapAfterCheck(const std::string&) {
    EXPECT_EQ(0, ::rename(swappedFolder.c_str(), (swappedFolder + "-away").c_str()));
    EXPECT_EQ(0, ::symlink(swappedTarget.c_str(), swappedFolder.c_str()));
}

// The two halves place the swap at different moments: first between the check and the opening,
// through the hook, then by hand after the parse has succeeded.
TEST_F(ContactParser, APictureIsHandedAsTheFileThatWasChecked) {
    dir.writeFile("sd/race/pic.jpg", "inside");
    dir.writeFile("outside/pic.jpg", "OUTSIDE");
    swappedFolder = dir.file("sd/race");
    swappedTarget = dir.file("outside");

    CommonPlugin::setClientPathCheckedHook(&swapAfterCheck);
    Parsed r = parse({{"hasLogo", "true"}, {"logoPath", storage + "/race/pic.jpg"}});
    // The hook outlives the call, so it is removed at once; otherwise the second parse below would
    // be swapped as well.
    CommonPlugin::setClientPathCheckedHook(nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(403, r.status) << r.body;
    // Undoes the swap: the link has to go before the real folder can take its name back.
    ASSERT_EQ(0, ::unlink(swappedFolder.c_str()));
    ASSERT_EQ(0, ::rename((swappedFolder + "-away").c_str(), swappedFolder.c_str()));

    r = parse({{"hasLogo", "true"}, {"logoPath", storage + "/race/pic.jpg"}});
    ASSERT_TRUE(r.ok) << r.body;
    swapAfterCheck("");
    // Proves that the swap worked: the plain path now leads to the file outside.
    EXPECT_EQ("OUTSIDE", dir.readFile("sd/race/pic.jpg"));
    // readablePath is reached through the Android type, so the logo has to be of that type and not
    // just of the general one.
    const AndroidLogoResource* logo = dynamic_cast<const AndroidLogoResource*>(r.contact->logo.get());
    ASSERT_NE(nullptr, logo);
    EXPECT_EQ(dir.file("sd/race/pic.jpg"), logo->path);
    const std::string handed = logo->readablePath();
    // This name goes through the open descriptor, not through the folders, so moving them does not
    // change the file it reaches. It holds only in this process and while the descriptor is open.
    EXPECT_EQ(0u, handed.find("/proc/self/fd/")) << handed;
    std::ostringstream read;
    read << std::ifstream(handed, std::ios::binary).rdbuf();
    EXPECT_EQ("inside", read.str());
    // Closed with the resource: the name leads to the picture no more.
    r.contact->logo.reset();
    char target[4096];
    const ssize_t n = ::readlink(handed.c_str(), target, sizeof(target));
    // The descriptor's number may be in use again for another file, so either a failed readlink or
    // a different target will do. The picture now lies under "race-away", the name an open
    // descriptor would show. readlink adds no ending zero, hence the explicit length.
    EXPECT_TRUE(n < 0 || std::string(target, static_cast<size_t>(n)) != dir.file("sd/race-away/pic.jpg"));
}

TEST_F(ContactParser, Accounts) {
    Parsed r = parse({{"accountType", "Google"}, {"accountName", "ann@example.com"}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ("Google", r.contact->account->type);
    EXPECT_EQ("ann@example.com", r.contact->account->name);
    // The type is compared with its case: "google" is just another type, so it is named after
    // itself and the "x" is dropped.
    r = parse({{"accountType", "google"}, {"accountName", "x"}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ("google", r.contact->account->name);
}

// Texts are taken byte for byte, whatever they hold.
TEST_F(ContactParser, TextsAreTakenAsTheyAre) {
    const std::string big(1 << 20, 'x');
    // The length of 7 keeps the zero byte in the middle and what follows it. The last two bytes
    // are not valid UTF-8, and they still have to come through unchanged.
    const std::string odd = std::string("\"\\\x01\n\0\xff\xc3", 7);
    Parsed r = parse({{"firstName", big}, {"note", odd}, {"homeEmail", odd}, {"home.street", odd}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(big, r.contact->firstName);
    EXPECT_EQ(odd, r.contact->notes);
    EXPECT_EQ(odd, r.contact->homeEmail);
    EXPECT_EQ(odd, r.contact->homePostalAddress.street);
}

// With "/" the id is what follows the last slash, so "17/" has none; with "/logo" it is the
// segment before the last "/logo", so "3/logo/4/logo" gives 4. Leading digits with an optional
// sign are enough, as "17abc" gives 17. No number, or one beyond 64 bits, gives -1, the same value
// a blank contact has. The path is not decoded here: "%2017" starts with a percent sign and gives
// -1.
TEST(ContactId, FromThePath) {
    struct Case {
        const char* path;
        const char* terminator;
        int64_t id;
    } cases[] = {
        {"/ws/pim/contacts/17", "/", 17},
        {"/ws/pim/contacts/17abc", "/", 17},
        {"/ws/pim/contacts/-5", "/", -5},
        {"/ws/pim/contacts/+5", "/", 5},
        {"/ws/pim/contacts/", "/", -1},
        {"/ws/pim/contacts/abc", "/", -1},
        {"/ws/pim/contacts/17/", "/", -1},
        {"/ws/pim/contacts/99999999999999999999", "/", -1},
        {"/ws/pim/contacts/9223372036854775807", "/", 9223372036854775807LL},
        {"/ws/pim/contacts/-9223372036854775809", "/", -1},
        {"/ws/pim/contacts/%2017", "/", -1},
        {"/ws/pim/contacts/17/logo", "/logo", 17},
        {"/ws/pim/contacts/17/logo/x", "/logo", 17},
        {"/ws/pim/contacts/3/logo/4/logo", "/logo", 4},
        {"/ws/pim/contacts/logo", "/logo", -1},
        {"/ws/pim/contacts//logo", "/logo", -1},
    };
    for (const Case& c : cases) {
        FakeRequest request;
        request.setPath(c.path);
        EXPECT_EQ(c.id, ContactRequests::parseContactId(request, c.terminator)) << c.path;
    }
}

}  // namespace
