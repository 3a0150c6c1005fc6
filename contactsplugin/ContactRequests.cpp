/*
 * Turns a contacts request into the values its handlers work with: the id in the path, the
 * revision tag and a filled Contact. The functions that return false have by then answered the
 * request, so a caller must return without writing more. readContactParameters runs over tables
 * that pair a parameter name with a Contact member, then reads the addresses, the favourite flag,
 * the picture and the account. It stops at the first value it refuses, which can leave the Contact
 * half filled, so a Contact may be stored only after it returned true.
 */
#include "ContactRequests.h"

#include <sstream>

#include "ClientPath.h"
#include "PathAct.h"
#include "Constants.h"
#include "Email.h"
#include "PhoneNumber.h"
#include "Parameters.h"
#include "Reply.h"

namespace K = CommonPlugin::Constants;
using CommonPlugin::PostalAddress;
using CommonPlugin::writeError;
using Container::HttpRequest;
using Container::HttpResponse;
using Container::SharedPtr;

namespace ContactRequests {

const char* const UNKNOWN_URL = "Unable to locate URL";
const char* const INVALID_ID = "Invalid Contact ID received";

// The logger is fetched on the first call, not at load time, so it does not depend on the order in
// which static objects are set up.
Container::Logger* logger() {
    static Container::Logger* const theLogger = Container::Logger::logger("ContactsPlugin");
    return theLogger;
}

// Reads the number in the path segment that ends at the terminator; "/" means the end of the path.
// For "/ws/pim/contacts/42/logo" with "/logo", end is the index just after "42", the slash before
// it is found, and "42" is parsed. A path ending in a slash leaves an empty segment and gives -1.
int64_t parseContactId(const HttpRequest& request, const std::string& terminator) {
    const std::string path = request.url().path();
    size_t end = path.size();
    if (terminator != "/") {
        end = path.rfind(terminator);
        if (end == std::string::npos) return -1;
    }
    // With end at 0, end - 1 would wrap to the largest size_t and search the whole path, so that
    // case is treated as having no slash.
    const size_t slash = end == 0 ? std::string::npos : path.rfind('/', end - 1);
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    std::istringstream in(path.substr(begin, end - begin));
    int64_t id = -1;
    // A failed read overwrites id, with 0 for text that is no number, so -1 has to be returned
    // explicitly. A number too large for int64_t fails here too.
    if (!(in >> id)) return -1;
    return id;
}

// -1 is the failure mark, so a path that literally names -1 is refused with the same 404.
bool contactId(HttpRequest& request, HttpResponse& response, const std::string& terminator, int64_t* id) {
    *id = parseContactId(request, terminator);
    if (*id != -1) return true;
    writeError(response, 404, INVALID_ID);
    return false;
}

// Supplies the address book's own revision as the source of the tag; the failure text is for a
// revision that cannot be had.
bool revisionTag(HttpRequest& request, HttpResponse& response, const char* failure, std::string* tag,
                 CommonPlugin::AcceptForm form) {
    return CommonPlugin::revisionTag(
        request, response, [](std::string* revision) { return AddressBookAPI::instance()->getRevision(revision); },
        failure, tag, form);
}

namespace {

// A new free-text parameter needs only a row in the table below, as the loop in
// readContactParameters stores it through the member pointer.
struct TextField {
    const char* name;
    std::string Contact::*member;
};

// Values that must have their kind's form: the member, and the answer when they do not.
struct CheckedField {
    const char* name;
    std::string Contact::*member;
    const char* invalid;
};

const TextField texts[] = {
    {K::title, &Contact::title},         {K::firstName, &Contact::firstName},       {K::lastName, &Contact::lastName},
    {K::suffix, &Contact::suffix},       {K::nickName, &Contact::nickName},         {K::note, &Contact::notes},
    {K::organisation, &Contact::organisation}, {K::jobTitle, &Contact::jobTitle},
};

// Rows are checked from the top, so with several bad values the client is told only of the first.
const CheckedField emails[] = {
    {K::homeEmail, &Contact::homeEmail, "homeEmail is invalid"},
    {K::workEmail, &Contact::workEmail, "workEmail is invalid"},
    {K::otherEmail, &Contact::otherEmail, "otherEmail is invalid"},
};

const CheckedField numbers[] = {
    {K::workPhoneNo, &Contact::workPhoneNo, "workPhoneNo is invalid"},
    {K::homePhoneNo, &Contact::homePhoneNo, "homePhoneNo is invalid"},
    {K::defaultPhoneNo, &Contact::defaultPhoneNo, "defaultPhoneNo is invalid"},
    {K::mobilePhoneNo, &Contact::mobilePhoneNo, "mobilePhoneNo is invalid"},
    {K::otherPhoneNo, &Contact::otherPhoneNo, "otherPhoneNo is invalid"},
    {K::faxPhoneNo, &Contact::faxPhoneNo, "faxPhoneNo is invalid"},
    {K::pagerPhoneNo, &Contact::pagerPhoneNo, "pagerPhoneNo is invalid"},
};

struct AddressPart {
    const char* key;
    std::string PostalAddress::*member;
};

const AddressPart addressParts[] = {
    {K::street, &PostalAddress::street}, {K::city, &PostalAddress::city},       {K::state, &PostalAddress::state},
    {K::zipCode, &PostalAddress::postCode}, {K::country, &PostalAddress::country},
};

const char* const GOOGLE_ACCOUNT = "Google";
const char* const DEFAULT_ACCOUNT = "Phone";

// Shared by the e-mail and phone tables: Value is the parsed type, and text points to its member
// that holds the result. An absent or empty parameter is skipped and leaves the member as it was,
// unlike the free texts, where an empty value is stored.
template <class Value, size_t N>
bool readChecked(HttpRequest& request, HttpResponse& response, Contact& contact, const CheckedField (&fields)[N],
                 bool (*parse)(const std::string&, Value*), std::string Value::*text) {
    std::string value;
    for (const CheckedField& f : fields) {
        if (!CommonPlugin::nonEmptyParameter(request, f.name, &value)) continue;
        Value parsed;
        if (!parse(value, &parsed)) {
            writeError(response, 400, f.invalid);
            return false;
        }
        // What is stored is the parser's text, not the raw parameter, so any form the parser gives
        // it reaches the contact.
        contact.*f.member = parsed.*text;
    }
    return true;
}

// Every part the request names replaces its text, empty ones included; the others stay empty.
PostalAddress readAddress(HttpRequest& request, const char* prefix) {
    PostalAddress address;
    std::string value;
    for (const AddressPart& part : addressParts) {
        if (request.parameter(std::string(prefix) + K::dot + part.key, 0, &value)) address.*part.member = value;
    }
    return address;
}

// Without hasLogo, or with it false, contact.logo is left alone and logoPath is not even looked
// at. With it true and no logoPath, the contact gets a logo resource with no file opened for it.
bool readPicture(HttpRequest& request, HttpResponse& response, Contact& contact) {
    std::string value;
    if (!request.parameter(K::hasLogo, 0, &value)) return true;
    // With boolalpha only the words are read: "true" and "false" pass, while "1" or an empty value
    // fails and answers 400.
    std::istringstream in(value);
    bool hasLogo = false;
    in >> std::boolalpha >> hasLogo;
    if (in.fail()) {
        writeError(response, 400, "hasLogo is invalid");
        return false;
    }
    if (!hasLogo) return true;
    contact.logo = makeContactLogoResource();
    if (!CommonPlugin::nonEmptyParameter(request, K::logoPath, &value)) return true;
    // The picture file is read by the phone: only from its storage, never from the service's own folder.
    std::string resolved;
    if (!CommonPlugin::allowClientPath(response, value, CommonPlugin::PathUse::TARGET, &resolved)) return false;
    // The phone reads it whole, through the file opened here: a FIFO or a device would hold it, or
    // never end, and a link swapped in after the check would lead it out of the storage.
    if (!openContactLogo(*contact.logo, resolved)) {
        // errno still belongs to the failed open, so no other call may come between the two. A
        // link met on the way is answered as a changed path, any other failure as a bad parameter.
        if (CommonPlugin::PathAct::metLink(errno)) {
            CommonPlugin::refuseChangedPath(response, value);
        } else {
            writeError(response, 400, "logoPath is invalid");
        }
        return false;
    }
    return true;
}

// Three cases: no type gives "Phone" as both type and name; "Google" takes its name from
// accountName and fails without one; any other type is its own name, so "SIM" gives type and name
// "SIM" and accountName is ignored. The comparison is case-sensitive.
bool readAccount(HttpRequest& request, HttpResponse& response, Contact& contact) {
    SharedPtr<Account> account(new Account());
    std::string type;
    if (CommonPlugin::nonEmptyParameter(request, K::accountType, &type)) {
        account->type = type;
        if (type == GOOGLE_ACCOUNT) {
            if (!CommonPlugin::nonEmptyParameter(request, K::accountName, &account->name)) {
                writeError(response, 400, "Google accounts required a valid account name!");
                return false;
            }
        } else {
            account->name = type;
        }
    } else {
        account->type = DEFAULT_ACCOUNT;
        account->name = DEFAULT_ACCOUNT;
    }
    contact.account = account;
    return true;
}

}  // namespace

bool readContactParameters(HttpRequest& request, HttpResponse& response, SharedPtr<Contact>* contact) {
    Contact& c = **contact;
    std::string value;
    for (const TextField& f : texts) {
        if (request.parameter(f.name, 0, &value)) c.*f.member = value;
    }
    if (!readChecked(request, response, c, emails, &CommonPlugin::Email::parse, &CommonPlugin::Email::address)) return false;
    if (!readChecked(request, response, c, numbers, &CommonPlugin::PhoneNumber::parse, &CommonPlugin::PhoneNumber::number))
        return false;
    c.homePostalAddress = readAddress(request, K::home);
    c.businessPostalAddress = readAddress(request, K::business);
    // Only the exact words pass, so an empty value is refused; an absent parameter leaves the flag
    // as the Contact had it.
    if (request.parameter(K::favourite, 0, &value)) {
        if (value != "true" && value != "false") {
            writeError(response, 400, "favourite is invalid");
            return false;
        }
        c.favourite = value == "true";
    }
    // The account is read only if the picture was accepted; otherwise a second error would be
    // written to a response already answered.
    return readPicture(request, response, c) && readAccount(request, response, c);
}

}  // namespace ContactRequests
