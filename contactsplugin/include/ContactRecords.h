// The records of the contacts service: a contact, a page of contacts, accounts, the address
// book's capabilities and lists of field names. Plain data, shared through Container::SharedPtr
// with the handlers and the Java peers; filled by one thread before it is shared.
#ifndef CONTACTSPLUGIN_CONTACTRECORDS_H
#define CONTACTSPLUGIN_CONTACTRECORDS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "PostalAddress.h"
#include "Resource.h"
#include "SharedPtr.h"
#include "StringArrayList.h"

// An account of the phone that contacts belong to.
struct Account {
    std::string name;  // "accountName" in replies
    std::string type;  // "accountType": "Google", "Phone", ...
};

struct AccountList {
    AccountList() : totalSize(0) {}
    // Appends a copy of the pointer; a null one is appended as it is.
    void add(const Container::SharedPtr<Account>& account) { items.push_back(account); }

    std::vector<Container::SharedPtr<Account> > items;
    int32_t totalSize;  // as the Java side counts the accounts
};

// One entry of the phone's address book.
struct Contact {
    Contact() : id(-1), favourite(false) {}

    int64_t id;  // -1 while not stored
    std::string firstName;
    std::string lastName;
    std::string displayName;  // the phone's own; never in replies
    std::string homeEmail;
    std::string workEmail;
    std::string otherEmail;
    std::string homePhoneNo;
    std::string mobilePhoneNo;
    std::string workPhoneNo;
    std::string otherPhoneNo;
    std::string defaultPhoneNo;
    std::string faxPhoneNo;
    std::string pagerPhoneNo;
    std::string title;  // courtesy title, the name's prefix
    std::string suffix;
    std::string nickName;
    std::string notes;
    std::string organisation;
    std::string jobTitle;
    CommonPlugin::PostalAddress homePostalAddress;
    CommonPlugin::PostalAddress businessPostalAddress;
    Container::SharedPtr<CommonPlugin::Resource> logo;  // the picture; null when none
    bool favourite;
    Container::SharedPtr<Account> account;  // may stay null
};

// One page of a list or search.
struct ContactList {
    ContactList() : totalSize(0) {}
    void add(const Container::SharedPtr<Contact>& contact) { items.push_back(contact); }

    std::vector<Container::SharedPtr<Contact> > items;  // in the address book's order
    int32_t totalSize;                                  // every match, beyond the page
};

// Names of SIM fields, or picture MIME types.
struct SupportedFieldList {
    // The text may be an element of this list.
    void add(const std::string& text) { items.add(text); }

    CommonPlugin::StringArrayList items;
};

// What the phone's address book supports. Zero until Java's setters have run.
struct ContactCapabilities {
    ContactCapabilities()
        : defaultNoSupported(false), favouritesSupported(false), thumnailRequired(false), width(0), height(0),
          emailLen(0), nameLen(0), numberLen(0) {}

    bool defaultNoSupported;
    bool favouritesSupported;
    bool thumnailRequired;
    int32_t width;      // picture width in pixels
    int32_t height;     // picture height in pixels
    int32_t emailLen;   // longest e-mail address a SIM entry takes
    int32_t nameLen;    // longest name a SIM entry takes
    int32_t numberLen;  // longest number a SIM entry takes
};

#endif
