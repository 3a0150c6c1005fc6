// The handlers of the relay web service and what they share: cutting ids from the path, reading
// parameters and numbers, the plain success reply, and the plugin's one long-poll reader.
#ifndef RELAYPLUGIN_RELAYHANDLERS_H
#define RELAYPLUGIN_RELAYHANDLERS_H

#include <string>

#include "Container.h"
#include "HttpConnection.h"
#include "HttpRequest.h"
#include "HttpResponse.h"

class MessageReader;

namespace Relay {

// The "RelayPlugin" logger of the entry and the handlers.
Container::Logger* logger();
bool tracing();

// The plugin's one reader (made at library load).
MessageReader& reader();

// The service's JSON reply: status, Content-Type, Cache-Control "no-cache, max-age=0",
// Content-Length, then the body.
void sendJson(Container::HttpResponse& response, int status, const std::string& body);
// 200 with no header and no body.
void plainSuccess(Container::HttpResponse& response);
// The first value of the parameter; false (and *value untouched) when absent.
bool parameter(Container::HttpRequest& request, const char* name, std::string* value);
// The parameter's value, or "" when absent (tokens).
std::string parameterOr(Container::HttpRequest& request, const char* name);
// One formatted extraction of an int (blanks skipped, trailing text ignored); false on failure.
bool readInt(const std::string& text, int* value);
// The position of the last '/' before `before` (npos when `before` is 0 or none is found).
size_t slashBefore(const std::string& path, size_t before);
// The server clock in seconds with its microseconds; false when the clock cannot be read.
bool serverClock(double* seconds);

}  // namespace Relay

void PluginHandleGetTime(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleGetMsgsWithBodies(const Container::SharedPtr<Container::HttpConnection>& connection);
void PluginHandleCreateQueue(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleQueueExist(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleDeleteQueue(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleSubscribe(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleIsSubscribed(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandleUnSubscribe(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandlePutMsg(Container::HttpRequest& request, Container::HttpResponse& response);
void PluginHandlePutAckMsgs(Container::HttpRequest& request, Container::HttpResponse& response);

#endif
