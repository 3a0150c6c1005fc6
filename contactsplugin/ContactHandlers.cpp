// /ws/pim/contacts and /ws/pim/contacts/{id}[/logo].
#include <ostream>
#include <string>

#include "Constants.h"
#include "ContactHandlers.h"
#include "ContactRequests.h"
#include "ContactWriters.h"
#include "JsonMembers.h"
#include "Lists.h"
#include "Parameters.h"
#include "Reply.h"
#include "SearchQueryFilter.h"

using namespace ContactRequests;
using CommonPlugin::writeError;
using Container::HttpRequest;
using Container::HttpResponse;
using Container::SharedPtr;
namespace K = CommonPlugin::Constants;

namespace {

// A plain, case-sensitive substring search: "text/html, text/csv" accepts "text/csv". Without an
// Accept header the result is false, which leaves both callers with their JSON form.
bool accepts(HttpRequest& request, const char* type) {
    std::string accept;
    return request.header("Accept", &accept) && accept.find(type) != std::string::npos;
}

// The JSON form carries the tag; the CSV and vCard forms carry none, and its tag never validates them.
const CommonPlugin::AcceptForm JSON_FORM = CommonPlugin::AcceptForm::TAGGED;
const CommonPlugin::AcceptForm ATTACHMENT_FORM = CommonPlugin::AcceptForm::UNTAGGED;

// The tag must be the one revisionTag gave for this same request, as it goes out with the body to
// stand for its revision.
std::ostream& jsonBody(HttpResponse& response, const std::string& tag) {
    return CommonPlugin::Reply(response, 200).json().cache(CommonPlugin::LIST_CACHE_CONTROL).tag(tag).vary(JSON_FORM).stream();
}

// The file name goes between quotes unescaped, so it must hold no quote or line break. Both
// callers keep to this: one passes a fixed name, the other a decimal id with ".vcf".
std::ostream& attachmentBody(HttpResponse& response, const char* contentType, const std::string& fileName) {
    return CommonPlugin::Reply(response, 200)
        .contentType(contentType)
        .header("Content-Disposition", "attachment; filename=\"" + fileName + "\"")
        .vary(ATTACHMENT_FORM)
        .stream();
}

// The page the request asks for; false after answering.
bool readPage(HttpRequest& request, HttpResponse& response, SharedPtr<ContactList>* list) {
    // Both sets of texts are constant, so they are built once and shared by all requests.
    static const CommonPlugin::ListParameterTexts paging = {"startIndex not valid", "maxItems not valid", "sort not valid"};
    static const CommonPlugin::ListTexts texts = {"Unable to list phonebook log. Call developer", "searchQuery is not valid",
                                                  "Unable to search phonebook log. Call developer"};
    // These locals are captured by reference in the two callbacks below, so the paging has to be
    // read before listOrSearch runs.
    uint32_t startIndex = 0, maxItems = 0;
    AddressBookAPI::SORTS sort = AddressBookAPI::NATURAL;
    if (!CommonPlugin::readListParameters(request, response, paging, &startIndex, &maxItems, &sort)) return false;
    uint32_t total = 0;
    // Each callback also demands a non-null list, so a call that reports success but sets no list
    // counts as a failure. That is what lets PluginHandleListGet use list-> without a check of its
    // own.
    return CommonPlugin::listOrSearch(
        request, response, texts, [&] { return AddressBookAPI::instance()->getContactList(startIndex, maxItems, sort, list, &total) && *list; },
        [&](const CommonPlugin::SearchQueryFilter& filter) {
            // The level is asked first so that the trace call costs nothing when tracing is off.
            if (logger()->enabled(Container::LOG_TRACE)) logger()->trace("************* SearchQuery Parameter = %s", filter.query.c_str());
            return AddressBookAPI::instance()->search(filter, startIndex, maxItems, sort, list, &total) && *list;
        });
}

}  // namespace

// Answers in a fixed order: choose the form from Accept, settle the tag, read the page, write the
// body. Each step that returns false has already sent its answer, so the handler just returns.
// Paging, sorting and searchQuery are read the same way for the CSV export as for JSON.
void PluginHandleListGet(HttpRequest& request, HttpResponse& response) {
    if (logger()->enabled(Container::LOG_TRACE)) logger()->trace("************* PluginHandleListGet [+]");
    std::string tag;
    // Chosen before the tag is settled, because revisionTag needs to know whether this form
    // carries one.
    const bool csv = accepts(request, "text/csv");
    // The tag is answered before any parameter is looked at.
    if (!revisionTag(request, response, "Revision information not found. - Contact Developer", &tag,
                     csv ? ATTACHMENT_FORM : JSON_FORM))
        return;
    SharedPtr<ContactList> list;
    if (!readPage(request, response, &list)) return;
    if (csv) {
        writeContactsCsv(attachmentBody(response, "text/csv; charset=utf-8", "contacts.csv"), list);
        return;
    }
    std::ostream& out = jsonBody(response, tag);
    // The writer for each element captures the request because writeContactJson needs it along
    // with the contact.
    CommonPlugin::writeList(out, list->items, static_cast<uint32_t>(list->totalSize),
                            [&request](std::ostream& o, const SharedPtr<Contact>& c) { writeContactJson(request, o, *c); });
}

// The contact is fetched before the tag is settled, so an id that no longer exists gets its 404
// even when the client sends a tag that is still current. The list handler can settle its tag
// first, as it has no single item that may be missing.
void PluginHandleContactGet(HttpRequest& request, HttpResponse& response) {
    int64_t id = -1;
    if (!contactId(request, response, "/", &id)) return;
    SharedPtr<Contact> contact;
    if (!AddressBookAPI::instance()->get(id, &contact) || !contact) {
        writeError(response, 404, "Unable to retrieve contact. ID may be invalid");
        return;
    }
    std::string tag;
    const bool vCard = accepts(request, "text/x-vcard");
    if (!revisionTag(request, response, "Unable to retrieve revision. Call developer", &tag,
                     vCard ? ATTACHMENT_FORM : JSON_FORM))
        return;
    if (vCard) {
        // The name comes from the parsed number and not from the path's text: id 42 gives
        // "42.vcf".
        writeContactVCard(attachmentBody(response, "text/x-vcard; charset=utf-8", Container::lexical_cast<std::string>(id) + ".vcf"),
                          *contact);
        return;
    }
    writeContactJson(request, jsonBody(response, tag), *contact);
}

// Starts from an empty Contact, fills it from the parameters and stores it only once all of them
// have been accepted. Success is a 201 whose Location names the new contact.
void PluginHandleContactPost(HttpRequest& request, HttpResponse& response) {
    SharedPtr<Contact> contact(new Contact());
    if (!readContactParameters(request, response, &contact)) return;
    if (!AddressBookAPI::instance()->add(contact)) {
        writeError(response, 500, "Unable to add new contact. Possible run out of space. Contact Developer");
        return;
    }
    // contact->id is read only after add has succeeded, so add has to leave the new contact's id
    // in the object it was given.
    std::string location;
    CommonPlugin::makeWebServiceUrl(request, &location);
    // The path is appended without a leading slash, so the base URL must end in one. Id 42 adds
    // "ws/pim/contacts/42".
    location += "ws/pim/contacts/" + Container::lexical_cast<std::string>(contact->id);
    CommonPlugin::Reply(response, 201).location(location).done();
}

// The id is checked before the parameters, so a bad id answers 404 even when a parameter is wrong
// too. The Contact passed to edit is a new one, not the stored one: members the request does not
// name hold their initial values.
void PluginHandleContactPut(HttpRequest& request, HttpResponse& response) {
    SharedPtr<Contact> contact(new Contact());
    int64_t id = -1;
    if (!contactId(request, response, "/", &id)) return;
    if (!readContactParameters(request, response, &contact)) return;
    contact->id = id;
    if (!AddressBookAPI::instance()->edit(contact)) {
        writeError(response, 404, "Cannot edit contact. ID possibly invalid");
        return;
    }
    CommonPlugin::sendStatus(response);
}

// The id is the only input. A false from remove is answered as a missing contact, whatever its
// cause.
void PluginHandleContactDelete(HttpRequest& request, HttpResponse& response) {
    int64_t id = -1;
    if (!contactId(request, response, "/", &id)) return;
    if (!AddressBookAPI::instance()->remove(id)) {
        writeError(response, 404, "Could not find contact.");
        return;
    }
    CommonPlugin::sendStatus(response);
}

// With "/logo" as terminator, the id is taken from the segment before that ending. The resource
// writes the whole success reply itself, so nothing may be sent before or after it here.
void PluginHandleLogoGet(HttpRequest& request, HttpResponse& response) {
    int64_t id = -1;
    if (!contactId(request, response, "/logo", &id)) return;
    SharedPtr<CommonPlugin::Resource> logo;
    // A picture the address book cannot give is no picture: the reply is never left empty.
    if (!AddressBookAPI::instance()->getLogo(id, &logo) || !logo) {
        writeError(response, 404, "Unable to retrieve contact. ID may be invalid");
        return;
    }
    logo->send(request, response);
}
