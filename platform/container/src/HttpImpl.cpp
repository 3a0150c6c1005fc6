// Runtime base classes of the request side: URL texts and query parameters.
#include "HttpImpl.h"

#include <stdio.h>

namespace Container {

// ---------------------------------------------------------------- UrlImpl

std::string UrlImpl::hostAndPort() const {
    // Builds URL texts from stored parts and answers lookups of query parameters. The full and
    // base URL texts share the host and port text, which names the port even when it is the
    // default of the protocol. The first parameter lookup splits the query at '&' and '=', decodes
    // names and values, and files them by name in a map of lists; later lookups read that map. A
    // name may thus hold several values, reached by index in order of arrival.
    char port[8];
    snprintf(port, sizeof(port), "%u", static_cast<unsigned>(_port));
    return _host + ":" + port;
}

std::string UrlImpl::pathAndQuery() const {
    // No '?' is written for an empty query, so "/a?" and "/a" come out alike if both store an
    // empty query.
    if (_query.empty()) return _path;
    return _path + "?" + _query;
}

std::string UrlImpl::asString() const {
    return _protocol + "://" + hostAndPort() + pathAndQuery();
}

std::string UrlImpl::baseUrl() const {
    return _protocol + "://" + hostAndPort() + "/";
}

// ---------------------------------------------------------------- HttpRequestImpl

namespace {

// Gives 0 to 15 for a hex digit of either case, and -1 otherwise, which decodeComponent uses as
// its test for a malformed escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding of one query component. A '%' not followed by two hex digits is kept as it
// is, so a malformed escape never swallows the characters after it.
std::string decodeComponent(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Repeated names add up instead of replacing: values added before the first lookup keep the lower
// indexes, ahead of those from the query.
void HttpRequestImpl::addParameter(const std::string& name, const std::string& value) {
    _parameters[name].push_back(value);
}

void HttpRequestImpl::parseQuery(const std::string& query) {
    size_t start = 0;
    // The bound includes size() so that a trailing '&' ends in one harmless empty pass. "a=1&&b"
    // gives a="1", skips the empty piece, then gives b with an empty value.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        if (end > start) {
            std::string piece = query.substr(start, end - start);
            // Splitting comes before decoding, so an escaped %26 or %3D stays part of its text.
            // The first '=' divides: "a=b=c" gives a the value "b=c".
            size_t eq = piece.find('=');
            if (eq == std::string::npos) {
                addParameter(decodeComponent(piece), std::string());
            } else {
                addParameter(decodeComponent(piece.substr(0, eq)), decodeComponent(piece.substr(eq + 1)));
            }
        }
        start = end + 1;
    }
}

bool HttpRequestImpl::parameter(const std::string& name, unsigned index, std::string* value) {
    if (!_parsed) {
        // Set before parsing, so the query is added once even if nothing is found in it.
        _parsed = true;
        parseQuery(url().query());
    }
    std::map<std::string, std::list<std::string> >::const_iterator it = _parameters.find(name);
    // An index past the last value counts as missing and leaves *value untouched; a null value
    // pointer makes this a plain test for presence.
    if (it == _parameters.end() || index >= it->second.size()) return false;
    if (value) {
        std::list<std::string>::const_iterator v = it->second.begin();
        for (unsigned i = 0; i < index; ++i) ++v;
        *value = *v;
    }
    return true;
}

}  // namespace Container
