// The contacts service's reply bodies, byte-exact: a contact and an account as JSON, a page of
// contacts as CSV, one contact as a vCard 2.1. Each writes straight onto the stream.
#ifndef CONTACTSPLUGIN_CONTACTWRITERS_H
#define CONTACTSPLUGIN_CONTACTWRITERS_H

#include <ostream>
#include <string>

#include "ContactRecords.h"
#include "HttpRequest.h"
#include "SharedPtr.h"

// The text member of the key and a comma.
std::ostream& writeJsonMember(std::ostream& out, const char* key, const std::string& value);
// {"name":...,"type":...}
void writeAccountJson(std::ostream& out, const Account& account);
// The contact object. Clients of revision 0 to 2897 also get the picture's old URL as "logoPath".
// A contact without an account gets empty account members.
void writeContactJson(Container::HttpRequest& request, std::ostream& out, const Contact& contact);

namespace CommonPlugin {

// A quoted CSV field, embedded double quotes doubled, and a comma unless it is the last.
void csvWriteField(std::ostream& out, const std::string& text, bool last);
// The header row of the contact export, without a line ending.
void csvWriteSupportedFields(std::ostream& out);

// The parts of the vCard N line.
struct ContactName {
    std::string firstName;
    std::string middleName;
    std::string lastName;
    std::string title;
    std::string suffix;
};

// "N:" and the five parts in vCard order (family, given, additional, prefix, suffix), each
// followed by ";". A ";" or "\" of a part is escaped with "\"; parts that could end the line are
// written quoted-printable.
void vCardContactName(std::ostream& out, ContactName& name);

}  // namespace CommonPlugin

// The header row, then "\r\n" and one row of 26 fields before each contact.
void writeContactsCsv(std::ostream& out, const Container::SharedPtr<ContactList>& list);
// BEGIN:VCARD ... END:VCARD; every line ends with a line feed, and no value can end its line.
void writeContactVCard(std::ostream& out, const Contact& contact);

#endif
