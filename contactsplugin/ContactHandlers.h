// The handlers of the contacts web service; the router in contactsplugin.cpp names them in its
// table. Each answers its request completely.
#ifndef CONTACTSPLUGIN_CONTACTHANDLERS_H
#define CONTACTSPLUGIN_CONTACTHANDLERS_H

#include "HttpRequest.h"
#include "HttpResponse.h"

// /ws/pim/contacts: the list, a search, the CSV export; creating a contact.
void PluginHandleListGet(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleContactPost(Container::HttpRequest& request, Container::HttpResponse& response);
// /ws/pim/contacts/{id}: one contact as JSON or vCard; changing and deleting it.
void PluginHandleContactGet(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleContactPut(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleContactDelete(Container::HttpRequest& request, Container::HttpResponse& response);
// /ws/pim/contacts/{id}/logo: the contact's picture.
void PluginHandleLogoGet(Container::HttpRequest& request, Container::HttpResponse& response);
// /ws/pim/capabilities and /ws/pim/accounts.
void PluginHandleCapabilitiesGet(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleAccountsGet(Container::HttpRequest& request, Container::HttpResponse& response);

#endif
