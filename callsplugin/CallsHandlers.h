// The handlers of the calls service, called by the router in callsplugin.cpp, and what they share.
#ifndef CALLSPLUGIN_CALLSHANDLERS_H
#define CALLSPLUGIN_CALLSHANDLERS_H

#include "Container.h"
#include "HttpRequest.h"
#include "HttpResponse.h"

// Calls: dial, status, terminate (CallHandlers.cpp).
void dialCall(Container::HttpRequest& request, Container::HttpResponse& response);
void getCallStatus(Container::HttpRequest& request, Container::HttpResponse& response);
void terminateCall(Container::HttpRequest& request, Container::HttpResponse& response);
void getTelephonyCapabilities(Container::HttpRequest& request, Container::HttpResponse& response);

// The call log: list and search, update, delete (CallLogHandlers.cpp).
void listCallLog(Container::HttpRequest& request, Container::HttpResponse& response);
void updateCallLog(Container::HttpRequest& request, Container::HttpResponse& response);
void deleteCallLog(Container::HttpRequest& request, Container::HttpResponse& response);

// The signed id in the path's last segment as a stream reads it ("12abc" gives 12); -1 when the
// segment holds no number (or -1 itself).
int idFromUrl(const Container::HttpRequest& request);

// The logger of the plugin's handlers, "CallsPlugin".
Container::Logger* callsLogger();

#endif
