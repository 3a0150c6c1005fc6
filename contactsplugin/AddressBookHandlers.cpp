// /ws/pim/capabilities and /ws/pim/accounts: what the address book supports, and its accounts.
#include <ostream>
#include <sstream>
#include <string>

#include "Constants.h"
#include "ContactHandlers.h"
#include "ContactRequests.h"
#include "ContactWriters.h"
#include "JsonMembers.h"
#include "Reply.h"

using CommonPlugin::writeError;
using Container::HttpRequest;
using Container::HttpResponse;
using Container::SharedPtr;
namespace K = CommonPlugin::Constants;

namespace {

// `"key":["text",...]`; the texts come from Java and are escaped like every other text.
void textArray(std::ostream& out, const char* key, const SupportedFieldList& list, bool last) {
    // The last member passes true so that no comma stands before the closing brace. A call that
    // moves to or from the end of the object must change this flag with it.
    out << '"' << key << "\":";
    CommonPlugin::writeTextArray(out, list.items);
    if (!last) out << ',';
}

}  // namespace

// Answers with one flat JSON object built from three results of a single getCapabilities call: the
// numbers and flags, the SIM field names and the logo MIME types. The revision tag comes first,
// and a false from revisionTag ends the handler before the address book is asked for anything
// else.
void PluginHandleCapabilitiesGet(HttpRequest& request, HttpResponse& response) {
    std::string tag;
    if (!ContactRequests::revisionTag(request, response, "failed to execute capabilities please contact developer", &tag)) return;
    SharedPtr<ContactCapabilities> capabilities;
    SharedPtr<SupportedFieldList> simFields, logoMimeTypes;
    // All three results are dereferenced below, so one null pointer fails the request just as a
    // false return does.
    if (!AddressBookAPI::instance()->getCapabilities(&capabilities, &simFields, &logoMimeTypes) || !capabilities || !simFields ||
        !logoMimeTypes) {
        writeError(response, 500, "capabilities could not be obtained - Contact Developer");
        return;
    }
    const ContactCapabilities& c = *capabilities;
    // The body is gathered in memory because sendJsonWithLength takes it as one finished string.
    std::ostringstream body;
    body << '{';
    CommonPlugin::numberMember(body, K::logoWidth, c.width);
    CommonPlugin::numberMember(body, K::logoHeight, c.height);
    CommonPlugin::numberMember(body, K::simNameMaxSize, c.nameLen);
    CommonPlugin::numberMember(body, K::simNumberMaxSize, c.numberLen);
    CommonPlugin::numberMember(body, K::simEmailMaxSize, c.emailLen);
    CommonPlugin::flagMember(body, K::thumnailRequired, c.thumnailRequired);
    CommonPlugin::flagMember(body, K::favouritesSupported, c.favouritesSupported);
    CommonPlugin::flagMember(body, K::defaultNoSupported, c.defaultNoSupported);
    textArray(body, K::simFields, *simFields, false);
    textArray(body, K::logoMimeType, *logoMimeTypes, true);
    body << '}';
    CommonPlugin::sendJsonWithLength(response, tag, "private, must-revalidate, max-age=30", body.str());
}

// The request stays unnamed because nothing in it changes the answer. This reply carries no
// revision tag.
void PluginHandleAccountsGet(HttpRequest&, HttpResponse& response) {
    SharedPtr<AccountList> accounts;
    if (!AddressBookAPI::instance()->getAccounts(&accounts) || !accounts) {
        writeError(response, 500, "accoutn list could not be obtained - Contact Developer");
        return;
    }
    // The reply is started as a 200 only after the list is known to exist; the 500 above can no
    // longer be chosen once the body is being written.
    std::ostream& out = CommonPlugin::Reply(response, 200).json().cache("no-cache").stream();
    CommonPlugin::writeList(out, accounts->items, static_cast<uint32_t>(accounts->totalSize),
                            [](std::ostream& o, const SharedPtr<Account>& a) { writeAccountJson(o, *a); });
}
