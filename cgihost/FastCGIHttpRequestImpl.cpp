#include "FastCGIHttpRequestImpl.h"

#include <arpa/inet.h>
#include <limits.h>
#include <string.h>

#include "FastCGIConnection.h"

namespace Container {

namespace {

Logger* requestLog() {
    static Logger* logger = Logger::logger("FastCGIHttpRequestImpl");
    return logger;
}

// Reads a decimal integer the way atoi does (white space, a sign, digits, stop at anything
// else), saturating instead of overflowing.
long readLeadingInt(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (Ascii::isSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    long long value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*p - '0');
        ++p;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<long>(value);
}

// An unsigned decimal body length: digits only (surrounding white space allowed), at most
// UINT_MAX; empty or blank text is 0.
bool readContentLength(const char* text, unsigned* out) {
    const char* p = text;
    while (Ascii::isSpace(*p)) ++p;
    unsigned long long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > UINT_MAX) return false;
        ++p;
    }
    while (Ascii::isSpace(*p)) ++p;
    if (*p != '\0') return false;
    *out = static_cast<unsigned>(value);
    return true;
}

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

bool isDottedIPv4(const std::string& text) {
    struct in_addr address;
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

FastCGIHttpRequestImpl::FastCGIHttpRequestImpl(FastCGIConnection& connection)
    : _connection(connection),
      _inputBuffer(connection.body()),
      _input(&_inputBuffer),
      _contentLength(0),
      _remotePort(0),
      _userAgentRevision(-1) {
    setMethod(param("REQUEST_METHOD"));
    _url.setProtocol("http");

    std::string serverName = param("SERVER_NAME");
    _url._host = serverName.substr(0, serverName.find(':'));

    const char* role = _connection.getParam("FCGI_ROLE");
    if (role == nullptr || strcmp(role, "AUTHORIZER") != 0) {
        _scriptName = param("SCRIPT_NAME");
        _pathInfo = param("PATH_INFO");
        _url._path = _scriptName + _pathInfo;
    } else if (const char* script = _connection.getParam("VORLA_SCRIPT_NAME")) {
        _scriptName = script;
        _url._path = _scriptName;
    }

    _url._query = param("QUERY_STRING");
    readRequestUri(role == nullptr || strcmp(role, "AUTHORIZER") != 0);

    long port = readLeadingInt(_connection.getParam("SERVER_PORT"));
    if (port <= 0 || port >= 65536)
        fault("Port is bad");
    else
        _url._port = static_cast<unsigned short>(port);

    if (_method == "POST" || _method == "PUT") {
        if (const char* length = _connection.getParam("CONTENT_LENGTH")) {
            if (!readContentLength(length, &_contentLength)) {
                _contentLength = 0;
                fault("Content length is bad");
            }
        }
    }

    _remoteIpAddress = param("REMOTE_ADDR");
    _serverAddress = param("SERVER_ADDR");
    if (!isDottedIPv4(_remoteIpAddress)) fault("Remote address is not dotted IPv4");

    if (const char* translated = _connection.getParam("PATH_TRANSLATED"))
        _translatedPath = translated;
    else
        _translatedPath = param("SCRIPT_FILENAME");

    _documentRoot = param("DOCUMENT_ROOT");
    _remoteUser = param("REMOTE_USER");
    _remoteHost = param("REMOTE_HOST");

    long remotePort = readLeadingInt(_connection.getParam("REMOTE_PORT"));
    if (remotePort <= 0 || remotePort >= 65536)
        fault("remote port is bad");
    else
        _remotePort = static_cast<unsigned short>(remotePort);

    _userAgentRevision = parseRevision(_connection.getParam("HTTP_VORLAREVISIONNO"));
    if (_userAgentRevision > 0) requestLog()->debug("VORLAREVISIONNO: %d", _userAgentRevision);
}

FastCGIHttpRequestImpl::~FastCGIHttpRequestImpl() {}

std::string FastCGIHttpRequestImpl::param(const char* name) {
    const char* value = _connection.getParam(name);
    return value ? std::string(value) : std::string();
}

void FastCGIHttpRequestImpl::fault(const char* text) {
    // The first fault is the one reported.
    requestLog()->warning("%s", text);
    if (_inputFault.empty()) _inputFault = text;
}

void FastCGIHttpRequestImpl::urlFault(const char* text) {
    requestLog()->warning("%s", text);
    if (_urlFault.empty()) _urlFault = text;
}

// lighttpd passes the query as sent but its decoded path with every control character turned
// into '_': a name with a line break would reach the services as another name. The path is
// decoded again from the URL as sent, and used only when it is what lighttpd made of it but for
// those characters; otherwise it cannot be told which file was meant.
void FastCGIHttpRequestImpl::readRequestUri(bool responder) {
    // Handlers read texts up to a NUL; no part of a request is served cut short.
    if (_url._query.find("%00") != std::string::npos) urlFault("NUL in a parameter");

    std::string uri = param("REQUEST_URI");
    std::string decoded = StringUtility::urlDecode(uri.substr(0, uri.find('?')), false);
    bool controls = false;
    for (char c : decoded) controls = controls || isControl(c);
    if (!controls) return;
    if (decoded.find('\0') != std::string::npos) {
        urlFault("NUL in the path");
        return;
    }
    if (!responder) {
        // No static file name holds one; only the services take such names.
        if (decoded.compare(0, 4, "/ws/") != 0) urlFault("Control character in a file path");
        return;
    }
    std::string mapped = decoded;
    for (char& c : mapped) if (isControl(c)) c = '_';
    if (mapped != _scriptName + _pathInfo) {
        urlFault("Control character in a path the web server changed");
        return;
    }
    _scriptName = decoded.substr(0, _scriptName.size());
    _pathInfo = decoded.substr(_scriptName.size());
    _url._path = decoded;
}

int FastCGIHttpRequestImpl::parseRevision(const char* value) {
    if (value == nullptr) return -1;
    const char* start = strstr(value, "Vorla/");
    start = start ? start + strlen("Vorla/") : value;
    long revision = readLeadingInt(start);
    if (revision < 1 || revision == INT_MAX) return 0;
    return static_cast<int>(revision);
}

bool FastCGIHttpRequestImpl::header(const std::string& name, std::string* value) {
    requestLog()->trace("Looking up header %s", name.c_str());
    std::string key = "HTTP_";
    key.reserve(5 + name.size());
    for (char c : name) key += (c == '-') ? '_' : Ascii::toUpper(c);
    if (key == "HTTP_CONTENT_TYPE") key = "CONTENT_TYPE";
    const char* found = _connection.getParam(key.c_str());
    if (found == nullptr) return false;
    if (value != nullptr) {
        requestLog()->trace("Header %s=%s", name.c_str(), found);
        *value = found;
    }
    return true;
}

}  // namespace Container
