// Deliverable: contactsplugin. What the address book supports and its accounts: exact bodies,
// headers, entity tag and 304.
#include "ContactsHarness.h"

using namespace contactstest;

namespace {

// Puts known capabilities, texts and accounts into the Java address book through its static
// setters, then requests them from the plugin and compares the whole answer. Bodies are compared
// as exact text, so field order, number form and escaping all count, and header names are compared
// in the order they were sent. The capabilities answer carries a tag built from the book's
// revision and can be revalidated, while the accounts answer is sent without one. A setter must
// run before the request whose answer it is meant to shape.
void setCapabilities(bool defaultNo, bool favourites, bool thumbnail, int width, int height, int emailLen, int nameLen,
                     int numberLen) {
    // The signature stands for three booleans and five ints in the order of the parameters, so a
    // new parameter has to be added to the Java method, the signature and this list together.
    vt::callStaticVoid(BOOK, "setCapabilities", "(ZZZIIIII)V", defaultNo ? JNI_TRUE : JNI_FALSE,
                       favourites ? JNI_TRUE : JNI_FALSE, thumbnail ? JNI_TRUE : JNI_FALSE, width, height, emailLen, nameLen,
                       numberLen);
}

void setTexts(const char* method, std::initializer_list<std::string> texts) {
    jobjectArray array = vt::javaStrings(texts);
    vt::callStaticVoid(BOOK, method, "([Ljava/lang/String;)V", array);
    // A local reference made outside a Java call lives until the thread detaches, so it is
    // released here by hand.
    vt::jniEnv()->DeleteLocalRef(array);
}

void setAccounts(std::initializer_list<std::string> namesAndTypes, int total) {
    jobjectArray array = vt::javaStrings(namesAndTypes);
    vt::callStaticVoid(BOOK, "setAccounts", "([Ljava/lang/String;I)V", array, total);
    vt::jniEnv()->DeleteLocalRef(array);
}

class AddressBookReplies : public ContactsTest {};

TEST_F(AddressBookReplies, Capabilities) {
    // The three SIM lengths differ on purpose: 40, 14 and 20 must come out as email, name and
    // number, so a swapped pair would show.
    setCapabilities(false, true, false, 120, -1, 40, 14, 20);
    setTexts("setSimFields", {"firstName", "mobilePhoneNo"});
    setTexts("setLogoMimeTypes", {"image/jpeg"});
    const PluginReply e = get("/ws/pim/capabilities");
    ASSERT_EQ(200, e.status()) << e.body();
    const std::string body =
        "{\"logoWidth\":120,\"logoHeight\":-1,\"simNameMaxSize\":14,\"simNumberMaxSize\":20,\"simEmailMaxSize\":40,"
        "\"thumnailRequired\":0,\"favouritesSupported\":1,\"defaultNoSupported\":0,\"simFields\":[\"firstName\",\"mobilePhoneNo\"],"
        "\"logoMimeType\":[\"image/jpeg\"]}";
    EXPECT_EQ(body, e.body());
    EXPECT_EQ((std::vector<std::string>{"Content-Type", "ETag", "Cache-Control", "Content-Length"}), e.headerNames());
    EXPECT_EQ(vorla::testing::JSON_TYPE, e.header("Content-Type"));
    EXPECT_EQ("W\"" + revision() + "\"", e.header("ETag"));
    EXPECT_EQ("private, must-revalidate, max-age=30", e.header("Cache-Control"));
    EXPECT_EQ(std::to_string(body.size()), e.header("Content-Length"));

    const PluginReply cached = get("/ws/pim/capabilities", {{"If-None-Match", e.header("ETag")}});
    EXPECT_EQ(304, cached.status());
    EXPECT_TRUE(cached.headerNames().empty());
    EXPECT_EQ("", cached.body());
    // Two requests but one Java call: the 304 was decided from the tag without reading the
    // capabilities again.
    EXPECT_EQ(1u, calls("getContactCapabilities").size());
    // The tag is compared byte by byte, so a small w in front makes it a different tag.
    EXPECT_EQ(200, get("/ws/pim/capabilities", {{"If-None-Match", "w" + e.header("ETag").substr(1)}}).status());
}

// The texts come from Java: they are escaped like every other text.
TEST_F(AddressBookReplies, CapabilityTextsAreEscapedAndListsMayBeEmpty) {
    setTexts("setSimFields", {"first\"Name", "a\\b\n"});
    setTexts("setLogoMimeTypes", {});
    const std::string body = get("/ws/pim/capabilities").body();
    const std::string tail = "\"simFields\":[\"first\\\"Name\",\"a\\\\b\\n\"],\"logoMimeType\":[]}";
    // The first match must start exactly where the last tail.size() characters begin, which proves
    // the body ends with the tail.
    EXPECT_EQ(body.size() - tail.size(), body.find(tail)) << body;
    setTexts("setSimFields", {});
    EXPECT_NE(std::string::npos, get("/ws/pim/capabilities").body().find(",\"simFields\":[],\"logoMimeType\":[]}"));
}

TEST_F(AddressBookReplies, Accounts) {
    // The total is passed apart from the list: two accounts with a total of 5 give two items and a
    // size of 5.
    setAccounts({"Phone", "Phone", "ann@example.com", "Google"}, 5);
    PluginReply e = get("/ws/pim/accounts");
    ASSERT_EQ(200, e.status()) << e.body();
    EXPECT_EQ("{\"items\":[{\"name\":\"Phone\",\"type\":\"Phone\"},{\"name\":\"ann@example.com\",\"type\":\"Google\"}],\"size\":5}",
              e.body());
    EXPECT_EQ((std::vector<std::string>{"Content-Type", "Cache-Control"}), e.headerNames());
    EXPECT_EQ("no-cache", e.header("Cache-Control"));

    setAccounts({}, 3);
    EXPECT_EQ("{\"items\":[],\"size\":3}", get("/ws/pim/accounts").body());
    setAccounts({"a\"", "\x01"}, -1);
    EXPECT_EQ("{\"items\":[{\"name\":\"a\\\"\",\"type\":\"\\u0001\"}],\"size\":4294967295}", get("/ws/pim/accounts").body());
}

}  // namespace
