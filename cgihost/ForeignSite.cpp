#include "ForeignSite.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "Container.h"

namespace Container {

namespace ForeignSite {

namespace {

const int HTTP_PORT = 80;
const char* const HTTP_SCHEME = "http://";

// A host and port as the web server writes them in the Host it passes on: a name in lower case
// without a trailing dot, an IPv6 literal in its canonical text, no port for the scheme's own.
// An Origin is read the same way, so that both compare equal for one origin.
struct Authority {
    std::string host;
    int port = HTTP_PORT;
    bool ipLiteral = false;
};

// "" is the scheme's port ("name:" names it too).
bool readPort(const std::string& text, int* port) {
    if (text.empty()) return true;
    if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const int value = atoi(text.c_str());
    if (value > 65535) return false;
    *port = value;
    return true;
}

bool readAuthority(const std::string& text, Authority* out) {
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return false;
        const std::string rest = text.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return false;
        if (!rest.empty()) port = rest.substr(1);
        struct in6_addr address;
        char canonical[INET6_ADDRSTRLEN];
        if (inet_pton(AF_INET6, text.substr(1, close - 1).c_str(), &address) != 1 ||
            inet_ntop(AF_INET6, &address, canonical, sizeof canonical) == nullptr)
            return false;
        out->host = std::string("[") + canonical + "]";
        out->ipLiteral = true;
    } else {
        const size_t colon = text.find(':');
        std::string host = StringUtility::toLower(text.substr(0, colon));
        if (colon != std::string::npos) port = text.substr(colon + 1);
        // "name." is the name "name" written absolute.
        if (!host.empty() && host.back() == '.') host.pop_back();
        if (host.empty()) return false;
        struct in_addr address;
        out->ipLiteral = inet_pton(AF_INET, host.c_str(), &address) == 1;
        out->host = host;
    }
    return readPort(port, &out->port);
}

// An origin as browsers write it: the scheme and the authority, nothing after them. "null" (a
// sandboxed page, a redirect from elsewhere) names no origin at all.
bool readOrigin(const std::string& text, Authority* out) {
    const size_t scheme = strlen(HTTP_SCHEME);
    if (text.size() <= scheme || strncasecmp(text.c_str(), HTTP_SCHEME, scheme) != 0) return false;
    const std::string authority = text.substr(scheme);
    if (authority.find_first_of("/?#@\\, ") != std::string::npos) return false;
    return readAuthority(authority, out);
}

// No site can make an IP literal or "localhost" resolve to the phone; the configured names are
// the user's own.
bool isPhoneName(const Authority& reached, const std::vector<std::string>& hostNames) {
    if (reached.ipLiteral || reached.host == "localhost") return true;
    for (const std::string& name : hostNames) {
        Authority configured;
        if (readAuthority(name, &configured) && configured.host == reached.host) return true;
    }
    return false;
}

// True when the request target leads to the services, read as the web server routes it: the
// path decoded, its dot segments resolved, empty segments skipped. A target that is no path
// counts as one that does.
bool reachesServices(const char* target) {
    if (target == nullptr || target[0] != '/') return true;
    const std::string sent(target);
    const std::string path = StringUtility::urlDecode(sent.substr(0, sent.find('?')), false);
    std::vector<std::string> segments;
    size_t start = 1;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string segment = path.substr(start, slash - start);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = slash + 1;
    }
    return !segments.empty() && segments.front() == "ws";
}

bool equalsIgnoringCase(const char* text, const char* word) { return text != nullptr && strcasecmp(text, word) == 0; }

}  // namespace

Verdict decide(const Parameter& parameter, const std::vector<std::string>& hostNames) {
    const char* host = parameter("HTTP_HOST");
    Authority reached;
    if (host != nullptr) {
        if (!readAuthority(host, &reached) || !isPhoneName(reached, hostNames)) return FOREIGN_HOST;
    } else if (!equalsIgnoringCase(parameter("SERVER_PROTOCOL"), "HTTP/1.0")) {
        return FOREIGN_HOST;
    }

    if (const char* origin = parameter("HTTP_ORIGIN")) {
        Authority from;
        if (host == nullptr || !readOrigin(origin, &from) || from.host != reached.host || from.port != reached.port)
            return FOREIGN_ORIGIN;
        return ALLOWED;
    }

    // Without an Origin the fetch metadata tells another site's page (an image, a script, a
    // no-cors fetch, a navigation): only a navigation to a page is let through, so that a link
    // from elsewhere still opens the web UI.
    const char* site = parameter("HTTP_SEC_FETCH_SITE");
    if (!equalsIgnoringCase(site, "cross-site") && !equalsIgnoringCase(site, "same-site")) return ALLOWED;
    if (equalsIgnoringCase(parameter("HTTP_SEC_FETCH_MODE"), "navigate") && !reachesServices(parameter("REQUEST_URI")))
        return ALLOWED;
    return CROSS_SITE;
}

const char* reason(Verdict verdict) {
    switch (verdict) {
        case FOREIGN_HOST:
            return "the host name is not one of the phone's";
        case FOREIGN_ORIGIN:
        case CROSS_SITE:
            return "the request comes from a page of another site";
        case ALLOWED:
            break;
    }
    return "allowed";
}

}  // namespace ForeignSite

}  // namespace Container
