// Deliverable: contactsplugin. The records' unset numbers, lists that share their elements, and
// the text forms of the list orders.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "AddressBookAPI.h"
#include "ContactRecords.h"
#include "vorla/testing/Testing.h"

using Container::SharedPtr;

namespace {

// A new contact's texts, flags and picture show in the bytes of an empty contact (JSON, vCard and
// CSV in WritersTest). Here the plain numbers, undefined if an initialiser is forgotten: the id
// that marks a record not yet stored, the capabilities until Java's setters run, and the totals
// of lists Java has not counted.
TEST(ContactRecords, NumbersJavaMayLeaveUnsetStartAtNothing) {
    EXPECT_EQ(-1, Contact().id);
    ContactCapabilities caps;
    EXPECT_FALSE(caps.defaultNoSupported || caps.favouritesSupported || caps.thumnailRequired);
    for (int32_t n : {caps.width, caps.height, caps.emailLen, caps.nameLen, caps.numberLen}) EXPECT_EQ(0, n);
    EXPECT_EQ(0, ContactList().totalSize);
    EXPECT_EQ(0, AccountList().totalSize);
}

TEST(ContactRecords, ListsShareTheirElements) {
    SharedPtr<Contact> contact(new Contact());
    {
        ContactList list;
        list.add(contact);
        list.add(contact);
        ASSERT_EQ(2u, list.items.size());
        EXPECT_EQ(3, contact.useCount());
        EXPECT_EQ(contact.get(), list.items[1].get());
        list.add(SharedPtr<Contact>());
        EXPECT_TRUE(list.items[2].isNull());
    }
    EXPECT_EQ(1, contact.useCount());

    SharedPtr<Account> account(new Account());
    AccountList accounts;
    accounts.add(account);
    EXPECT_EQ(2, account.useCount());

    SupportedFieldList fields;
    fields.add("firstName");
    fields.add(fields.items[0]);
    ASSERT_EQ(2u, fields.items.size());
    EXPECT_EQ("firstName", fields.items[1]);
}

struct SortCase {
    const char* text;
    bool ok;
    AddressBookAPI::SORTS value;
    std::string rest;  // what stays in the stream after a match
    long consumed;     // characters read when it fails
};

TEST(ContactSorts, ReadsTheFiveWordsAndNothingElse) {
    const SortCase cases[] = {
        {"natural", true, AddressBookAPI::NATURAL, "", 0},
        {"alpha-ascending", true, AddressBookAPI::ALPHA_ASCENDING, "", 0},
        {"alpha-descending", true, AddressBookAPI::ALPHA_DESCENDING, "", 0},
        {"id-ascending", true, AddressBookAPI::ID_ASCENDING, "", 0},
        {"id-descending", true, AddressBookAPI::ID_DESCENDING, "", 0},
        {"naturalX", true, AddressBookAPI::NATURAL, "X", 0},
        {"id-descending&more", true, AddressBookAPI::ID_DESCENDING, "&more", 0},
        {"Natural", false, AddressBookAPI::ID_DESCENDING, "", 7},
        {" natural", false, AddressBookAPI::ID_DESCENDING, "", 8},
        {"alpha", false, AddressBookAPI::ID_DESCENDING, "", 5},
        {"", false, AddressBookAPI::ID_DESCENDING, "", 0},
        {"ascending-by-the-name", false, AddressBookAPI::ID_DESCENDING, "", 16},
    };
    for (const SortCase& c : cases) {
        std::istringstream in(c.text);
        AddressBookAPI::SORTS sort = AddressBookAPI::ID_DESCENDING;
        vorla::testing::LogCapture log;
        in >> sort;
        EXPECT_EQ(c.ok, !in.fail()) << c.text;
        EXPECT_EQ(c.value, sort) << c.text;
        if (c.ok) {
            std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(c.rest, rest) << c.text;
        } else {
            in.clear();
            EXPECT_EQ(c.consumed, static_cast<long>(in.tellg())) << c.text;
            EXPECT_TRUE(log.contains("sort type type may be natural, alpha-ascending, alpha-descending")) << c.text;
        }
    }
}

TEST(ContactSorts, WritesTheWordsAndRefusesOtherValues) {
    const char* words[] = {"natural", "alpha-ascending", "alpha-descending", "id-ascending", "id-descending"};
    for (int v = 0; v < 5; ++v) {
        std::ostringstream out;
        out << static_cast<AddressBookAPI::SORTS>(v);
        EXPECT_EQ(words[v], out.str());
    }
    std::ostringstream out;
    try {
        out << static_cast<AddressBookAPI::SORTS>(7);
        FAIL() << "no error raised";
    } catch (const Container::Error& e) {
        EXPECT_STREQ("Unknown sort 7", e.what());
    }
    EXPECT_EQ("", out.str());
}

}  // namespace
