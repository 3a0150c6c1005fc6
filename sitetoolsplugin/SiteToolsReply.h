// The site tools' reply texts and escapes; the whole body is built first, then sent with
// svcbase's sendReply in the header order each handler gives.
#ifndef SITETOOLSPLUGIN_SITETOOLSREPLY_H
#define SITETOOLSPLUGIN_SITETOOLSREPLY_H

#include <ostream>
#include <string>

#include "HttpResponse.h"
#include "Reply.h"
#include "Url.h"

namespace SiteTools {

// Content types of the service's replies.
extern const char* const JAVASCRIPT_UTF8;  // "application/x-javascript; charset=utf-8"
extern const char* const JAVASCRIPT;       // "application/x-javascript"
extern const char* const HTML;             // "text/html"
extern const char* const HTML_UTF8;        // "text/html; charset=utf-8"
extern const char* const PLAIN_UTF8;       // "text/plain; charset=utf-8"

// The revalidating cache header, and the three headers of the no-store set.
extern const char* const REVALIDATE;     // Cache-Control "no-cache, must-revalidate, max-age=0"
extern const char* const NO_STORE;       // Cache-Control "no-cache, no-store, max-age=0, must-revalidate"
extern const char* const EXPIRES_PAST;   // Expires "Mon, 26 Jul 1997 05:00:00 GMT"
extern const char* const PRAGMA_NO_CACHE;  // Pragma "no-cache"

// Files of the web UI, below the request's document root.
extern const char* const UI_FOLDER;  // "/www/apps/Tuvolan"

typedef CommonPlugin::ReplyHeader Header;
using CommonPlugin::BODY_LENGTH;
using CommonPlugin::sendReply;
inline Header contentType(const char* type) { return {"Content-Type", type}; }
inline Header cacheControl(const char* value) { return {"Cache-Control", value}; }
extern const Header EXPIRES;
extern const Header PRAGMA;

// A JSON string's content (no quotes) that may also stand in an HTML page: outputTextAsJson, and
// '<', '>' and '&' as \u escapes, so that no markup can be read out of a reply sent as text/html.
void outputJsonForHtml(std::ostream& out, const std::string& text);
// The same escapes of '<', '>' and '&' applied to a JSON value stored as it came.
std::string jsonValueForHtml(const std::string& json);

// Text escaped for an HTML or XML attribute or element: & < > " and '.
std::string escapeMarkup(const std::string& text);

// The address of this server as the client named it: host, then ":port" unless the port is 80.
std::string hostAndPortOf(const Container::Url& url);

}  // namespace SiteTools

#endif
