#include "ForeignSite.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include "Container.h"

namespace Container {

namespace ForeignSite {

namespace {

const int HTTP_PORT = 80;
const char* const SCHEME_SEPARATOR = "://";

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

// True when a scheme and the authority after its "://" name the origin the request reached:
// "http://" and its Host (host, reached). An authority with a user, a path or a list in it is no
// origin a browser writes.
bool isOriginReached(const std::string& scheme, const std::string& authority, const char* host,
                     const Authority& reached) {
    Authority from;
    return host != nullptr && Ascii::equalsIgnoreCase(scheme, "http") &&
           authority.find_first_of("/?#@\\, ") == std::string::npos && readAuthority(authority, &from) &&
           from.host == reached.host && from.port == reached.port;
}

// An origin as browsers write it: the scheme and the authority, nothing after them. "null" (a
// sandboxed page, a redirect from elsewhere) names no origin at all.
bool isOriginHeaderReached(const std::string& origin, const char* host, const Authority& reached) {
    const size_t separator = origin.find(SCHEME_SEPARATOR);
    if (separator == std::string::npos) return false;
    return isOriginReached(origin.substr(0, separator), origin.substr(separator + strlen(SCHEME_SEPARATOR)), host,
                           reached);
}

// A scheme as URLs write it: a letter, then letters, digits, '+', '-' or '.'.
bool isScheme(const std::string& text) {
    if (text.empty() || !Ascii::isAlpha(text[0])) return false;
    for (const char c : text) {
        if (!Ascii::isAlnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

RefererOrigin refererOrigin(const char* referer, const char* host) {
    if (referer == nullptr) return NO_ORIGIN;
    const std::string text(referer);
    // A browser sends the page's address as an absolute URL, scheme "://" authority, cut short to
    // the origin and a slash for another site's page. Any other text (garbage, a bare path) comes
    // from a client that is no page of a browser, and that could as well send none: it names no
    // origin and leaves the request to the other signals, as one without Referer.
    const size_t separator = text.find(SCHEME_SEPARATOR);
    if (separator == std::string::npos || !isScheme(text.substr(0, separator))) return NO_ORIGIN;
    const size_t start = separator + strlen(SCHEME_SEPARATOR);
    const size_t end = text.find_first_of("/?#", start);
    const std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    Authority reached;
    if (host == nullptr || !readAuthority(host, &reached)) return OTHER_ORIGIN;
    return isOriginReached(text.substr(0, separator), authority, host, reached) ? REACHED_ORIGIN : OTHER_ORIGIN;
}

namespace {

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

bool equalsIgnoringCase(const char* text, const char* word) { return text != nullptr && Ascii::equalsIgnoreCase(text, word); }

// The HTTP stacks of programs that are no browser, by what they write in the User-Agent (in any
// case): at its start, anywhere (after the agent of an operating system or a browser), or as the
// whole agent. No page can set a browser's User-Agent, and no browser writes these; a program that
// is not here gets its proof from the start page's cookie, as a browser does. Players are here
// because they are handed a file's URL and cannot take a cookie first.
enum Match { AT_START, ANYWHERE, WHOLE };
struct Program {
    const char* token;
    Match match;
};
const Program PROGRAMS[] = {
    // UPnP control points and DLNA renderers (Windows' stack, TVs, media players) write their
    // stack after a system's or a browser's agent, and keep no cookies.
    {"UPnP/", ANYWHERE},
    {"DLNADOC/", ANYWHERE},
    // The command-line tools of every desktop, and of this system's own examples.
    {"curl/", AT_START},
    {"Wget/", AT_START},
    {"HTTPie/", AT_START},
    // Programs built on libcurl that leave its agent as it is.
    {"libcurl", AT_START},
    // PowerShell's web commands write it after a browser's agent.
    {"PowerShell/", ANYWHERE},
    // Scripting languages' libraries, as their users leave them.
    {"python-requests/", AT_START},
    {"Python-urllib/", AT_START},
    {"python-httpx/", AT_START},
    {"aiohttp/", ANYWHERE},  // after "Python/3.x"
    {"libwww-perl/", AT_START},
    {"Go-http-client/", AT_START},
    // Node's own fetch sends just "node"; its common libraries name themselves.
    {"node", WHOLE},
    {"node-fetch", AT_START},
    {"axios/", AT_START},
    // The JVM's own client (the desktop launcher), Apache's, and Android's common ones: the
    // system's own (Dalvik) and OkHttp.
    {"Java/", AT_START},
    {"Apache-HttpClient/", AT_START},
    {"Dalvik/", AT_START},
    {"okhttp/", AT_START},
    // The phone's own client, which fetches what a service is asked to copy (its own services'
    // answers too).
    {"SimpleHttpRequester ", AT_START},
    // Media players and the platforms' media stacks that stream the phone's files over HTTP
    // without their UPnP stack: handed a file's URL, they cannot take the start page's cookie.
    {"VLC/", AT_START},
    {"Kodi/", AT_START},
    {"Lavf/", AT_START},  // FFmpeg's, in players built on it
    {"mpv ", AT_START},
    {"libmpv", AT_START},
    {"Windows-Media-Player/", AT_START},
    {"NSPlayer/", AT_START},  // Windows' media stack, for players built on it
    {"AppleCoreMedia/", AT_START},  // every player of Apple's systems
    {"Roku/", AT_START},
    {"foobar2000/", AT_START},
    {"gvfs/", AT_START},  // GNOME's file access, for every program that opens a URL through it
    {"GStreamer ", AT_START},  // its HTTP source, in Linux players built on it
    {"stagefright/", AT_START},  // Android's own player
    {"ExoPlayerLib/", ANYWHERE},  // Android players' library, after the application's name
    {"AndroidXMedia3/", ANYWHERE},  // the same library's later name
};

bool namesProgram(const char* agent) {
    for (const Program& program : PROGRAMS) {
        const bool named = program.match == ANYWHERE ? Ascii::containsIgnoreCase(agent, program.token)
                           : program.match == WHOLE  ? Ascii::equalsIgnoreCase(agent, program.token)
                                                     : Ascii::startsWithIgnoreCase(agent, program.token);
        if (named) return true;
    }
    return false;
}

}  // namespace

bool isBrowser(const Parameter& parameter) {
    static const char* const MARKS[] = {"HTTP_SEC_FETCH_SITE", "HTTP_SEC_FETCH_MODE",    "HTTP_SEC_FETCH_DEST",
                                        "HTTP_SEC_FETCH_USER", "HTTP_SEC_CH_UA",         "HTTP_SEC_CH_UA_MOBILE",
                                        "HTTP_SEC_CH_UA_PLATFORM"};
    for (const char* mark : MARKS) {
        if (parameter(mark) != nullptr) return true;
    }
    // Every browser sends a User-Agent: a request without one is a program's. An empty one is a
    // browser's told to send none (Chromium's --user-agent=), no program's.
    const char* agent = parameter("HTTP_USER_AGENT");
    if (agent == nullptr) return false;
    return !namesProgram(agent);
}

bool carriesCookie(const char* cookieHeader, const std::string& pair) {
    if (cookieHeader == nullptr || pair.empty()) return false;
    const std::string text(cookieHeader);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        size_t first = text.find_first_not_of(" \t", start);
        if (first != std::string::npos && first < end) {
            size_t last = text.find_last_not_of(" \t", end - 1);
            if (text.compare(first, last + 1 - first, pair) == 0) return true;
        }
        start = end + 1;
    }
    return false;
}

Verdict decide(const Parameter& parameter, const std::vector<std::string>& hostNames, const std::string& pageCookie) {
    const char* host = parameter("HTTP_HOST");
    Authority reached;
    if (host != nullptr) {
        if (!readAuthority(host, &reached) || !isPhoneName(reached, hostNames)) return FOREIGN_HOST;
    } else if (!equalsIgnoringCase(parameter("SERVER_PROTOCOL"), "HTTP/1.0")) {
        return FOREIGN_HOST;
    }

    const char* origin = parameter("HTTP_ORIGIN");
    const char* site = parameter("HTTP_SEC_FETCH_SITE");
    if (origin != nullptr) {
        if (!isOriginHeaderReached(origin, host, reached)) return FOREIGN_ORIGIN;
    } else if (site == nullptr) {
        // Over plain HTTP to a network address a browser sends no fetch metadata, and no Origin
        // on a GET: a Referer of another origin names another site's page then.
        if (refererOrigin(parameter("HTTP_REFERER"), host) == OTHER_ORIGIN && reachesServices(parameter("REQUEST_URI")))
            return FOREIGN_REFERER;
    } else if (equalsIgnoringCase(site, "cross-site") || equalsIgnoringCase(site, "same-site")) {
        // Another site's page (an image, a script, a no-cors fetch, a navigation): only a
        // navigation to a page is let through, so that a link from elsewhere still opens the web UI.
        if (!equalsIgnoringCase(parameter("HTTP_SEC_FETCH_MODE"), "navigate") ||
            reachesServices(parameter("REQUEST_URI")))
            return CROSS_SITE;
    }

    // A page on HTTPS sends no Referer to plain HTTP, and a page sandboxed in the phone's origin
    // sends the phone's: neither tells the phone's own pages. A browser's request for the
    // services needs what only those can make it send: the cookie they set (SameSite=Strict,
    // so no other site's request and no sandboxed page's carries it), fetch metadata that says
    // same-origin, or the phone's Origin (a sandboxed page's is "null").
    if (!reachesServices(parameter("REQUEST_URI")) || !isBrowser(parameter)) return ALLOWED;
    if (origin != nullptr || equalsIgnoringCase(site, "same-origin")) return ALLOWED;
    if (carriesCookie(parameter("HTTP_COOKIE"), pageCookie)) return ALLOWED;
    return NO_PROOF;
}

std::string refusal(Verdict verdict, const Parameter& parameter) {
    if (verdict != NO_PROOF) return reason(verdict);
    // A cookie belongs to one host name: the start page to open is the one at the name and port
    // the request came to (a Host the checks above found to be the phone's). A browser keeps
    // the cookies of "name." apart from those of "name", and the web server passes either on as
    // "name": the browser is told to keep to the name it is given.
    const char* host = parameter("HTTP_HOST");
    std::string start;
    if (host != nullptr && *host != '\0') {
        start = host;
    } else {
        const char* address = parameter("SERVER_ADDR");
        const char* port = parameter("SERVER_PORT");
        if (address == nullptr) return reason(verdict);
        struct in6_addr v6;
        start = inet_pton(AF_INET6, address, &v6) == 1 ? "[" + std::string(address) + "]" : std::string(address);
        if (port != nullptr && strcmp(port, "80") != 0) start += std::string(":") + port;
    }
    // A program that is not known for one keeps the cookie as a browser does, in a jar of its own.
    return "the browser's request comes from no page of the phone's own: open the phone's start page (http://" + start +
           "/) in this browser first and reach the phone by that very name (a name written with a trailing dot is "
           "another one to the browser); a program gets the start page's cookie first, as in curl -c jar http://" +
           start + "/ then curl -b jar ...";
}

const char* reason(Verdict verdict) {
    switch (verdict) {
        case FOREIGN_HOST:
            return "the host name is not one of the phone's";
        case FOREIGN_ORIGIN:
        case CROSS_SITE:
        case FOREIGN_REFERER:
            return "the request comes from a page of another site";
        case NO_PROOF:
            return "the browser's request comes from no page of the phone's own: open the phone's start page in this "
                   "browser first";
        case ALLOWED:
            break;
    }
    return "allowed";
}

}  // namespace ForeignSite

}  // namespace Container
