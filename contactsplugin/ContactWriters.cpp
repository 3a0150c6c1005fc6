/*
 * Turns contact and account records into reply bodies, written piece by piece onto the caller's
 * stream with nothing collected first. The JSON writers put members out in a fixed order, and each
 * helper leaves a comma behind it, so the closing member has to go through a call that can leave
 * the comma out. The CSV header and the CSV rows walk the same column table, which keeps them in
 * step. The vCard writer escapes or encodes names and texts through VCardText and leaves numbers,
 * emails and addresses to their own classes. The only shared state is constant: the column table,
 * the logger and one empty string.
 */
#include "ContactWriters.h"

#include <stdint.h>

#include "Constants.h"
#include "Container.h"
#include "Email.h"
#include "JsonMembers.h"
#include "PhoneNumber.h"
#include "VCardText.h"

namespace K = CommonPlugin::Constants;
using CommonPlugin::PostalAddress;

namespace {

Container::Logger* const logger = Container::Logger::logger("ContactsPlugin");

// Clients up to this revision still fetch pictures by the path in "logoPath".
const uint32_t LAST_LOGO_PATH_REVISION = 2897;

// Gives a reference that outlives the call, so a conditional such as account ? account->type :
// noText() has the same type on both sides and copies no string.
const std::string& noText() {
    static const std::string empty;
    return empty;
}

// Ends with "}," whatever follows, so an address can't be the last member of its object. The
// country is the last member inside the braces and passes true to leave out its comma.
void addressJson(std::ostream& out, const char* key, const PostalAddress& address) {
    out << '"' << key << "\": {";
    CommonPlugin::textMember(out, K::street, address.street);
    CommonPlugin::textMember(out, K::city, address.city);
    CommonPlugin::textMember(out, K::state, address.state);
    CommonPlugin::textMember(out, K::zipCode, address.postCode);
    CommonPlugin::textMember(out, K::country, address.country, true);
    out << "},";
}

// One CSV column: a text of the contact, or a part of one of its addresses.
struct Column {
    // A row sets either text, or address and part together; the unused pointers are null. A row
    // with none of them set would make of() go through null member pointers.
    const char* header;
    std::string Contact::*text;
    PostalAddress Contact::*address;
    std::string PostalAddress::*part;

    // Only text is tested. Otherwise the expression reads from left to right, (c.*address).*part:
    // for "Business City" it takes c.businessPostalAddress and then its city.
    const std::string& of(const Contact& c) const { return text ? c.*text : c.*address.*part; }
};

// The order here is the column order of the header and of every row, so moving or inserting an
// entry changes both together. The nickname and the favourite flag have no column and don't reach
// the CSV.
const Column columns[] = {
    {"Title", &Contact::title, nullptr, nullptr},
    {"First Name", &Contact::firstName, nullptr, nullptr},
    {"Last Name", &Contact::lastName, nullptr, nullptr},
    {"Suffix", &Contact::suffix, nullptr, nullptr},
    {"Business Street", nullptr, &Contact::businessPostalAddress, &PostalAddress::street},
    {"Business City", nullptr, &Contact::businessPostalAddress, &PostalAddress::city},
    {"Business State", nullptr, &Contact::businessPostalAddress, &PostalAddress::state},
    {"Business Postal Code", nullptr, &Contact::businessPostalAddress, &PostalAddress::postCode},
    {"Business Country/Region", nullptr, &Contact::businessPostalAddress, &PostalAddress::country},
    {"Business Phone", &Contact::workPhoneNo, nullptr, nullptr},
    {"Home Phone", &Contact::homePhoneNo, nullptr, nullptr},
    {"Mobile Phone", &Contact::mobilePhoneNo, nullptr, nullptr},
    {"Other Phone", &Contact::otherPhoneNo, nullptr, nullptr},
    {"E-mail Address", &Contact::workEmail, nullptr, nullptr},
    {"E-mail 2 Address", &Contact::homeEmail, nullptr, nullptr},
    {"E-mail 3 Address", &Contact::otherEmail, nullptr, nullptr},
    {"Notes", &Contact::notes, nullptr, nullptr},
    {"Company", &Contact::organisation, nullptr, nullptr},
    {"Job Title", &Contact::jobTitle, nullptr, nullptr},
    {"Business Fax", &Contact::faxPhoneNo, nullptr, nullptr},
    {"Pager", &Contact::pagerPhoneNo, nullptr, nullptr},
    {"Home Street", nullptr, &Contact::homePostalAddress, &PostalAddress::street},
    {"Home City", nullptr, &Contact::homePostalAddress, &PostalAddress::city},
    {"Home State", nullptr, &Contact::homePostalAddress, &PostalAddress::state},
    {"Home Postal Code", nullptr, &Contact::homePostalAddress, &PostalAddress::postCode},
    {"Home Country/Region", nullptr, &Contact::homePostalAddress, &PostalAddress::country},
};
// Taken from the table itself, now 26, so a new row needs no second edit; the last-column tests
// depend on it.
const size_t COLUMN_COUNT = sizeof(columns) / sizeof(columns[0]);

// The joined "property:" string is a temporary that lives until the whole call ends, so its
// c_str() stays valid inside writeLine. Unlike the number and email helpers, this one makes no
// test for an empty value.
void vCardTextLine(std::ostream& out, const char* property, const std::string& value) {
    CommonPlugin::VCardText::writeLine(out, (std::string(property) + ":").c_str(), value);
}

// An empty number leaves no line at all, so callers can pass every number field without testing it
// first.
void vCardNumber(std::ostream& out, const std::string& number, CommonPlugin::PhoneNumber::Type type) {
    if (!number.empty()) CommonPlugin::PhoneNumber(number).vCard(out, type);
}

void vCardEmail(std::ostream& out, const std::string& address) {
    if (!address.empty()) CommonPlugin::Email(address).vCard(out);
}

}  // namespace

std::ostream& writeJsonMember(std::ostream& out, const char* key, const std::string& value) {
    CommonPlugin::textMember(out, key, value);
    return out;
}

// Leaves no comma after the closing brace, so whoever puts several accounts into an array must
// write the separators.
void writeAccountJson(std::ostream& out, const Account& account) {
    out << '{';
    CommonPlugin::textMember(out, K::name, account.name);
    CommonPlugin::textMember(out, K::type, account.type, true);
    out << '}';
}

void writeContactJson(Container::HttpRequest& request, std::ostream& out, const Contact& contact) {
    const Account* account = contact.account.get();
    // Decides both the hasLogo flag and the text of logoPath, so the two members can't disagree.
    const bool hasLogo = static_cast<bool>(contact.logo);
    out << '{';
    CommonPlugin::numberMember(out, K::id, contact.id);
    writeJsonMember(out, K::title, contact.title);
    writeJsonMember(out, K::firstName, contact.firstName);
    writeJsonMember(out, K::lastName, contact.lastName);
    writeJsonMember(out, K::suffix, contact.suffix);
    writeJsonMember(out, K::nickName, contact.nickName);
    writeJsonMember(out, K::workEmail, contact.workEmail);
    writeJsonMember(out, K::homeEmail, contact.homeEmail);
    writeJsonMember(out, K::otherEmail, contact.otherEmail);
    writeJsonMember(out, K::homePhoneNo, contact.homePhoneNo);
    writeJsonMember(out, K::mobilePhoneNo, contact.mobilePhoneNo);
    writeJsonMember(out, K::workPhoneNo, contact.workPhoneNo);
    writeJsonMember(out, K::otherPhoneNo, contact.otherPhoneNo);
    writeJsonMember(out, K::faxPhoneNo, contact.faxPhoneNo);
    writeJsonMember(out, K::pagerPhoneNo, contact.pagerPhoneNo);
    writeJsonMember(out, K::note, contact.notes);
    CommonPlugin::flagMember(out, K::favourite, contact.favourite);
    // The account pointer may be null. Both members are still written then, with empty texts, so
    // the shape of the object stays the same.
    writeJsonMember(out, K::accountType, account ? account->type : noText());
    writeJsonMember(out, K::accountName, account ? account->name : noText());
    // No revision (-1) compares as the largest number: only old clients get the path.
    if (static_cast<uint32_t>(request.vorlaUserAgentRevision()) <= LAST_LOGO_PATH_REVISION) {
        if (logger->enabled(Container::LOG_WARNING)) logger->warning("Deprecated API used");
        // Contact 12 with a picture gives "/ws/pim/contacts/12/logo". Without a picture the member
        // is still there, but empty.
        writeJsonMember(out, K::logoPath,
                        hasLogo ? "/ws/pim/contacts/" + Container::lexical_cast<std::string>(contact.id) + "/logo" : noText());
    }
    // An empty default number is sent as a bare null instead of "". This branch bypasses the
    // helper, so it has to write its own comma.
    if (contact.defaultPhoneNo.empty())
        out << '"' << K::defaultPhoneNo << "\":null,";
    else
        writeJsonMember(out, K::defaultPhoneNo, contact.defaultPhoneNo);
    CommonPlugin::flagMember(out, K::hasLogo, hasLogo);
    addressJson(out, K::homePostalAddress, contact.homePostalAddress);
    addressJson(out, K::businessPostalAddress, contact.businessPostalAddress);
    writeJsonMember(out, K::organisation, contact.organisation);
    // Calls textMember directly because writeJsonMember can't drop the comma. A member added after
    // this one must take over the true argument.
    CommonPlugin::textMember(out, K::jobTitle, contact.jobTitle, true);
    out << '}';
}

namespace CommonPlugin {

// Each round copies the text up to and including the next double quote and then writes a second
// one. For a"b the quote is at 1: the loop writes a" and another ", start becomes 2, and the tail
// b follows, giving "a""b". Line breaks and commas need no change, since the field is quoted.
void csvWriteField(std::ostream& out, const std::string& text, bool last) {
    out << '"';
    size_t start = 0;
    for (size_t quote = text.find('"'); quote != std::string::npos; quote = text.find('"', start)) {
        out.write(text.data() + start, static_cast<std::streamsize>(quote + 1 - start));
        out << '"';
        start = quote + 1;
    }
    // Writes what follows the last quote: the whole text when it had none, or zero bytes when it
    // ended with one.
    out.write(text.data() + start, static_cast<std::streamsize>(text.size() - start));
    out << '"';
    if (!last) out << ',';
}

void csvWriteSupportedFields(std::ostream& out) {
    for (size_t i = 0; i < COLUMN_COUNT; ++i) csvWriteField(out, columns[i].header, i + 1 == COLUMN_COUNT);
}

// Parts are escaped before they are joined, so a ";" inside a name can't be taken for a separator.
// Last name Doe and first name Jane alone give "N:Doe;Jane;;;;".
void vCardContactName(std::ostream& out, ContactName& name) {
    const std::string parts[] = {VCardText::compoundPart(name.lastName), VCardText::compoundPart(name.firstName),
                                 VCardText::compoundPart(name.middleName), VCardText::compoundPart(name.title),
                                 VCardText::compoundPart(name.suffix)};
    bool encode = false;
    // The encoding is declared once, in front of the colon, and holds for the whole line. One part
    // that needs it therefore makes all five go out encoded, while the separators stay plain.
    for (const std::string& p : parts) encode = encode || VCardText::needsQuotedPrintable(p);
    out << (encode ? "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" : "N:");
    for (const std::string& p : parts) {
        if (encode)
            VCardText::writeQuotedPrintable(out, p);
        else
            out << p;
        out << ';';
    }
    out << '\n';
}

}  // namespace CommonPlugin

// The line ending comes before each row, so the last row has none after it. A null list gives the
// header alone, and a null entry is skipped without leaving a blank row.
void writeContactsCsv(std::ostream& out, const Container::SharedPtr<ContactList>& list) {
    CommonPlugin::csvWriteSupportedFields(out);
    if (!list) return;
    for (const Container::SharedPtr<Contact>& contact : list->items) {
        if (!contact) continue;
        out << "\r\n";
        for (size_t i = 0; i < COLUMN_COUNT; ++i) CommonPlugin::csvWriteField(out, columns[i].of(*contact), i + 1 == COLUMN_COUNT);
    }
}

void writeContactVCard(std::ostream& out, const Contact& contact) {
    using CommonPlugin::PhoneNumber;
    out << "BEGIN:VCARD\n"
        << "VERSION:2.1\n";
    vCardTextLine(out, K::vcNickName, contact.nickName);
    // middleName is left empty because it isn't filled from the contact, so the third part of the
    // N line is always blank here.
    CommonPlugin::ContactName name;
    name.firstName = contact.firstName;
    name.lastName = contact.lastName;
    name.title = contact.title;
    name.suffix = contact.suffix;
    CommonPlugin::vCardContactName(out, name);
    vCardNumber(out, contact.homePhoneNo, PhoneNumber::HOME);
    vCardNumber(out, contact.mobilePhoneNo, PhoneNumber::MOBILE);
    vCardNumber(out, contact.workPhoneNo, PhoneNumber::WORK);
    vCardNumber(out, contact.otherPhoneNo, PhoneNumber::OTHER);
    vCardEmail(out, contact.workEmail);
    vCardEmail(out, contact.homeEmail);
    vCardEmail(out, contact.otherEmail);
    // vCard() runs on a local copy, so nothing it does to the address can reach the const contact.
    PostalAddress home = contact.homePostalAddress;
    home.vCard(out);
    PostalAddress business = contact.businessPostalAddress;
    business.vCard(out);
    vCardTextLine(out, K::vcNote, contact.notes);
    // Organisation is a compound property in vCard, where ";" separates units. compoundPart
    // escapes the character so that a name containing it stays one unit.
    vCardTextLine(out, K::vcOrganisation, CommonPlugin::VCardText::compoundPart(contact.organisation));
    vCardTextLine(out, K::vcJobTitle, contact.jobTitle);
    vCardNumber(out, contact.pagerPhoneNo, PhoneNumber::PAGER);
    vCardNumber(out, contact.faxPhoneNo, PhoneNumber::WORK_FAX);
    out << "END:VCARD\n";
}
