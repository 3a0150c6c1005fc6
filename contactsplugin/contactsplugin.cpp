// The contacts web service under /ws/pim/: the plugin entry, its descriptor and the router.
#include <string>

#include "AddressBookAPI.h"
#include "ContactHandlers.h"
#include "ContactRequests.h"
#include "Container.h"
#include "HttpConnection.h"
#include "Plugin.h"
#include "Reply.h"
#include "Routes.h"
#include "TextInput.h"

using Container::HttpConnection;
using Container::SharedPtr;

namespace {

// The closing slash separates one contact from the collection: "/ws/pim/contacts/7" starts with
// this text, "/ws/pim/contacts" does not.
const char* const CONTACTS = "/ws/pim/contacts/";

// The first route whose path matches decides; a method it does not serve is 404.
const CommonPlugin::Route routes[] = {
    {"/ws/pim/capabilities", true, {{"GET", &PluginHandleCapabilitiesGet}}},
    {"/ws/pim/accounts", true, {{"GET", &PluginHandleAccountsGet}}},
    {CONTACTS, false, {{"GET", &PluginHandleContactGet}, {"PUT", &PluginHandleContactPut}, {"DELETE", &PluginHandleContactDelete}}},
    {"/ws/pim/contacts", false, {{"POST", &PluginHandleContactPost}, {"GET", &PluginHandleListGet}}},
};

// A contact's path that names "/logo" anywhere is its picture's.
const CommonPlugin::Route logoRoutes[] = {
    {CONTACTS, false, {{"GET", &PluginHandleLogoGet}}},
};

// The returned pointer is dropped; the call matters because the first one creates the address book
// and tells Java that the plugin loads.
void contactsInit() { AddressBookAPI::instance(); }

void handleContactsRequest(const SharedPtr<HttpConnection>& connection) {
    Container::HttpResponse& response = connection->response();
    Container::HttpRequest& request = connection->request();
    const std::string path = request.url().path();
    Container::Logger* logger = ContactRequests::logger();
    if (logger->enabled(Container::LOG_TRACE)) {
        logger->trace("Method - %s", request.method().c_str());
        logger->trace("File - %s", path.c_str());
    }
    if (!CommonPlugin::allowTexts(request, response)) return;
    // "/ws/pim/contacts/7/logo" goes to the picture routes, and so does any longer path with
    // "/logo" further on.
    const bool logo = Container::StringUtility::startsWith(path, CONTACTS) && path.find("/logo") != std::string::npos;
    // Just one table is tried. A PUT to a picture's path finds only GET there and ends as 404,
    // without reaching the handler that edits contacts.
    if (!(logo ? CommonPlugin::routeRequest(logoRoutes, request, response) : CommonPlugin::routeRequest(routes, request, response)))
        CommonPlugin::writeError(response, 404, ContactRequests::UNKNOWN_URL);
}

// The host receives a pointer to this object, so it needs static storage that outlives the entry
// call.
constexpr PluginDescriptor descriptor = PluginDescriptorBuilder()
    .init(&contactsInit)
    .handleConnection(&handleContactsRequest)
    .build();

}  // namespace

// C linkage and default visibility keep the plain symbol name exported, so that it can be found by
// name in the library.
extern "C" __attribute__((visibility("default"))) int pluginMainEntry(PluginHost*, const PluginDescriptor** out) {
    *out = &descriptor;
    return 0;
}
