// Deliverable: contactsplugin. Which handler a method and path reach, told by the calls the
// address book sees, and the 404s of everything else.
#include "ContactsHarness.h"

using namespace contactstest;

namespace {

// Sends method and target pairs to the plugin and checks the status, the body and the exact
// sequence of address book calls, so a request that reaches the wrong handler shows even when the
// status happens to match. The table rows are independent because the Java fakes are reset before
// each one. The remaining tests check which plugin slots are filled and that requests share one
// address book.
struct Route {
    const char* method;
    const char* target;
    int status;
    const char* body;   // null: not looked at
    const char* calls;  // every call the address book saw, joined by ";"
};

// The separator goes in only once something is there: "a" and "b" give "a;b", and no calls give
// "", which the refused routes expect.
std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += (all.empty() ? "" : ";") + l;
    return all;
}

class ContactsRouting : public ContactsTest {};

// The plugin takes connections, not requests, and makes its address book at init.
TEST_F(ContactsRouting, TheDescriptorHasAnInitAndAConnectionHandlerOnly) {
    EXPECT_EQ(1, contactsPlugin().version);
    EXPECT_EQ("init handleConnection", vt::filledSlots(contactsPlugin()));
}

TEST_F(ContactsRouting, MethodsAndPaths) {
    // The three messages tell how far a request got: no route matched, a route matched but its ID
    // was unreadable, or the address book was asked and had no such contact.
    const char* const URL = "Unable to locate URL";
    const char* const ID = "Invalid Contact ID received";
    const char* const NO_CONTACT = "Unable to retrieve contact. ID may be invalid";
    // Leading digits are enough for an ID, so "17abc" asks for 17. -5 is passed on, but -1 is
    // refused without a call. "contactsxyz" still lists because that path is matched by its
    // beginning. The last number of a list call is the sort order, 3 for id-ascending.
    const Route routes[] = {
        {"GET", "/ws/pim/capabilities", 200, nullptr, "revision;getContactCapabilities;getLogoMimeType;getSimFields"},
        {"POST", "/ws/pim/capabilities", 404, URL, ""},
        {"GET", "/ws/pim/capabilities/", 404, URL, ""},
        {"GET", "/ws/pim/accounts", 200, nullptr, "accountList"},
        {"PUT", "/ws/pim/accounts", 404, URL, ""},
        {"GET", "/ws/pim/accounts/x", 404, URL, ""},
        {"GET", "/ws/pim/contacts/17", 404, NO_CONTACT, "get 17"},
        {"GET", "/ws/pim/contacts/17abc", 404, NO_CONTACT, "get 17"},
        {"GET", "/ws/pim/contacts/-5", 404, NO_CONTACT, "get -5"},
        {"GET", "/ws/pim/contacts/-1", 404, ID, ""},
        {"GET", "/ws/pim/contacts/", 404, ID, ""},
        {"GET", "/ws/pim/contacts/abc", 404, ID, ""},
        {"GET", "/ws/pim/contacts/17/", 404, ID, ""},
        {"GET", "/ws/pim/contacts/17/logo", 404, NO_CONTACT, "getLogo 17"},
        {"GET", "/ws/pim/contacts/17/logo/x", 404, NO_CONTACT, "getLogo 17"},
        {"GET", "/ws/pim/contacts/logo", 404, ID, ""},
        {"PUT", "/ws/pim/contacts/17/logo", 404, URL, ""},
        {"DELETE", "/ws/pim/contacts/17/logo", 404, URL, ""},
        {"POST", "/ws/pim/contacts/17", 404, URL, ""},
        {"PUT", "/ws/pim/contacts/5", 404, "Cannot edit contact. ID possibly invalid", "edit 5"},
        {"PUT", "/ws/pim/contacts/x", 404, ID, ""},
        {"DELETE", "/ws/pim/contacts/5", 404, "Could not find contact.", "delete 5"},
        {"DELETE", "/ws/pim/contacts/", 404, ID, ""},
        {"GET", "/ws/pim/contacts", 200, nullptr, "revision;list 0 10000 0"},
        {"GET", "/ws/pim/contacts?sort=id-ascending", 200, nullptr, "revision;list 0 10000 3"},
        {"GET", "/ws/pim/contactsxyz", 200, nullptr, "revision;list 0 10000 0"},
        {"POST", "/ws/pim/contacts", 201, nullptr, "add"},
        {"DELETE", "/ws/pim/contacts", 404, URL, ""},
        {"PUT", "/ws/pim/contacts", 404, URL, ""},
        {"HEAD", "/ws/pim/contacts", 404, URL, ""},
        {"get", "/ws/pim/contacts", 404, URL, ""},
        {"GET", "/ws/pim/contact", 404, URL, ""},
        {"GET", "/ws/pim/", 404, URL, ""},
        {"GET", "/ws/pim", 404, URL, ""},
        {"GET", "", 404, URL, ""},
    };
    for (const Route& r : routes) {
        // Without the reset, calls from earlier rows would be counted in this one.
        vt::resetJavaFakes();
        const PluginReply e = send(r.method, r.target);
        const std::string what = std::string(r.method) + " " + r.target;
        EXPECT_EQ(r.status, e.status()) << what << ": " << e.body();
        if (r.body) {
            EXPECT_EQ(r.body, e.body()) << what;
        }
        EXPECT_EQ(r.calls, joined(calls())) << what;
        // Refusals count too: each reply is committed exactly once.
        EXPECT_EQ(1, e.response().commitCalls()) << what;
    }
}

// init made the address book, which told Java once; every request shares it.
TEST_F(ContactsRouting, TheAddressBookIsMadeOnce) {
    for (int i = 0; i < 3; ++i) get("/ws/pim/contacts");
    // Three requests leave the load count at 1, and none of them records a loading call.
    EXPECT_EQ(1, vt::callStaticInt(BOOK, "pluginLoads", "()I"));
    EXPECT_TRUE(calls("pluginLoading").empty());
}

}  // namespace
