// Whether a request comes from a page of another web site, read from what a browser sends with it:
// the Host it was sent to, its Origin, its fetch metadata (Sec-Fetch-Site, Sec-Fetch-Mode) and,
// without these, its Referer; and whether a browser's request for the services shows that a page
// of the phone's own made it.
// A page that the desktop's user visits can make the approved browser send requests to the
// phone (forms, fetches without CORS), and through a name of its own that it points at the
// phone's address (DNS rebinding) read the answers too; the client's address alone cannot tell
// such a request from the web UI's.
#ifndef CGIHOST_FOREIGNSITE_H
#define CGIHOST_FOREIGNSITE_H

#include <functional>
#include <string>
#include <vector>

namespace Container {

namespace ForeignSite {

enum Verdict {
    ALLOWED,         // left to the client's address, as any request without these headers
    FOREIGN_HOST,    // the Host is not one of the phone's names (or missing where HTTP/1.1 needs one)
    FOREIGN_ORIGIN,  // the Origin is not the origin the request was sent to
    CROSS_SITE,      // another site's page, and no navigation to a page outside /ws/
    FOREIGN_REFERER, // no Origin, no fetch metadata, and a Referer of another origin names a service
    NO_PROOF,        // a browser's request for a service without the phone's cookie, same-origin fetch
                     // metadata or the phone's Origin
};

// A CGI parameter of the request (HTTP_HOST, HTTP_ORIGIN, HTTP_SEC_FETCH_*, HTTP_SEC_CH_UA*,
// HTTP_USER_AGENT, HTTP_COOKIE, HTTP_REFERER, REQUEST_URI, SERVER_PROTOCOL); null when absent.
typedef std::function<const char*(const char* name)> Parameter;

// hostNames: the names the phone is reached by besides IP address literals and "localhost".
// pageCookie: the cookie the web UI's pages set, "name=value" (empty: none is set).
Verdict decide(const Parameter& parameter, const std::vector<std::string>& hostNames,
               const std::string& pageCookie = std::string());

// True when the request may be a browser's: it carries fetch metadata or a client hint
// (Sec-Fetch-*, Sec-CH-UA*, which only browsers send and no page can take away), or a User-Agent
// that names no known program's HTTP stack (UPnP and DLNA stacks, the common tools and
// libraries, media players). A request without User-Agent is a program's; one with an empty
// User-Agent is a browser's.
bool isBrowser(const Parameter& parameter);

// True when a Cookie header holds the pair "name=value" as one of its cookies.
bool carriesCookie(const char* cookieHeader, const std::string& pair);

// The origin a Referer names, against the origin the request reached ("http://" and its Host,
// null when it has none), compared as an Origin is.
enum RefererOrigin {
    NO_ORIGIN,       // no Referer, or text that is no absolute URL
    REACHED_ORIGIN,  // the origin the request reached
    OTHER_ORIGIN,    // any other: another host or port, another scheme (https too), a URL that does not read
};
RefererOrigin refererOrigin(const char* referer, const char* host);

// What the refusal tells the client and the log.
const char* reason(Verdict verdict);

// The same for this request: a browser without proof is told the start page at the Host it used.
std::string refusal(Verdict verdict, const Parameter& parameter);

}  // namespace ForeignSite

}  // namespace Container

#endif
