// The handlers of the relay web service and what they share: reading ids from the path,
// parameters and numbers, the JSON reply, and the plugin's one long-poll reader.
#ifndef RELAYPLUGIN_RELAYHANDLERS_H
#define RELAYPLUGIN_RELAYHANDLERS_H

#include <initializer_list>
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
// The JSON error reply (a refused subscription's 409): status, Content-Type, Content-Length,
// then the body; no Cache-Control.
void sendJsonError(Container::HttpResponse& response, int status, const std::string& body);
// Every text of the request valid UTF-8, where an id may hold the escape form of stray bytes
// that the replies give for ids kept from before; false after the 400.
bool allowTexts(Container::HttpRequest& request, Container::HttpResponse& response);
// A new record's texts: every parameter and the ids given valid UTF-8, no escape in them; false
// after the 400.
bool allowNewTexts(Container::HttpRequest& request, Container::HttpResponse& response,
                   std::initializer_list<const std::string*> ids);
// The first value of the parameter; false (and *value untouched) when absent.
bool parameter(Container::HttpRequest& request, const char* name, std::string* value);
// The parameter's value, or "" when absent (tokens).
std::string parameterOr(Container::HttpRequest& request, const char* name);
// One formatted extraction of an int (blanks skipped, trailing text ignored); false on failure.
bool readInt(const std::string& text, int* value);
// The segments of a path counted from its end: 0 is what follows the last '/', 1 the segment
// before it, and so on.
class Segments {
public:
    explicit Segments(const std::string& path) : path_(path) {}
    // True when segment n has a '/' in front of it.
    bool has(size_t n) const { return slash(n) != std::string::npos; }
    // From after segment n's '/' (the path's start when it has none) to the next '/', with each
    // escape of a stray byte taken as its byte: the id as it was stored.
    std::string operator[](size_t n) const;

private:
    size_t slash(size_t n) const;  // the '/' in front of segment n, npos when none
    std::string path_;
};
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
