// The one door of the contacts handlers to the phone's address book. Its implementation calls
// the application's Java side (android/AndroidAddressBookAPI). Every operation answers true on
// success; an output pointer may be null when the caller does not want that value, and outputs
// are left alone on failure.
#ifndef CONTACTSPLUGIN_ADDRESSBOOKAPI_H
#define CONTACTSPLUGIN_ADDRESSBOOKAPI_H

#include <stdint.h>

#include <istream>
#include <ostream>
#include <string>

#include "ContactRecords.h"
#include "Resource.h"
#include "SharedPtr.h"

namespace CommonPlugin {
class SearchQueryFilter;
}

class AddressBookAPI {
public:
    // List orders; the numbers go to Java, which sorts.
    enum SORTS : uint8_t { NATURAL = 0, ALPHA_ASCENDING = 1, ALPHA_DESCENDING = 2, ID_ASCENDING = 3, ID_DESCENDING = 4 };

    // The process-wide address book, made on the first call (which tells Java the plugin loads).
    static Container::SharedPtr<AddressBookAPI> instance();

    // Stores a new contact; on success the record carries its new id.
    virtual bool add(const Container::SharedPtr<Contact>& contact) = 0;
    // Replaces the stored contact with the record's id.
    virtual bool edit(const Container::SharedPtr<Contact>& contact) = 0;
    virtual bool remove(int64_t id) = 0;
    virtual bool get(int64_t id, Container::SharedPtr<Contact>* contact) = 0;
    // One page of all contacts, and the number of all contacts.
    virtual bool getContactList(uint32_t startIndex, uint32_t maxItems, SORTS sort, Container::SharedPtr<ContactList>* list,
                                uint32_t* total) = 0;
    // One page of the contacts the filter matches, and the number of all matches.
    virtual bool search(const CommonPlugin::SearchQueryFilter& filter, uint32_t startIndex, uint32_t maxItems, SORTS sort,
                        Container::SharedPtr<ContactList>* list, uint32_t* total) = 0;
    // A text that changes whenever the address book changes.
    virtual bool getRevision(std::string* revision) = 0;
    virtual bool getLogo(int64_t id, Container::SharedPtr<CommonPlugin::Resource>* logo) = 0;
    virtual bool getCapabilities(Container::SharedPtr<ContactCapabilities>* capabilities,
                                 Container::SharedPtr<SupportedFieldList>* simFields,
                                 Container::SharedPtr<SupportedFieldList>* logoMimeTypes) = 0;
    virtual bool getAccounts(Container::SharedPtr<AccountList>* accounts) = 0;
    virtual ~AddressBookAPI() {}
};

// "natural", "alpha-ascending", "alpha-descending", "id-ascending", "id-descending". The reader
// takes at most 16 characters; on failure it warns and sets badbit, leaving the value alone.
std::istream& operator>>(std::istream& in, AddressBookAPI::SORTS& sort);
// Raises "Unknown sort N" for a value without a text.
std::ostream& operator<<(std::ostream& out, AddressBookAPI::SORTS sort);

// A new picture resource with empty texts, for a contact that a request gives a picture
// (android/AndroidLogoResource).
Container::SharedPtr<CommonPlugin::Resource> makeContactLogoResource();

// The picture file at `resolved` (a checked path), opened without following a link, becomes what
// the phone reads for the resource while the resource lives: its path is the record's, the phone
// is handed the opened file (see HandedFile). False with errno set: ELOOP for a link in the way
// now, EINVAL for anything but a regular file, ENOENT when nothing is there.
bool openContactLogo(CommonPlugin::Resource& logo, const std::string& resolved);

#endif
