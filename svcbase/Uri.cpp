/*
 * Reads and writes tel: and mailto: addresses through stream operators. Uri::parse wraps its text
 * in a stream, the Uri extractor calls the Protocol extractor, then takes the colon and all that
 * follows. A failure sets badbit, which parse tests, and the target is assigned only after both
 * parts were read.
 */
#include "Uri.h"

#include <sstream>

#include "Container.h"

namespace CommonPlugin {

namespace {
Container::Logger* logger = Container::Logger::logger("Uri");
}

bool Uri::parse(const std::string& text, Uri* out) {
    std::istringstream in(text);
    Uri parsed;
    in >> parsed;
    if (in.bad()) return false;
    if (out) *out = parsed;
    return true;
}

std::istream& operator>>(std::istream& in, Uri::Protocol& protocol) {
    // "tel" is taken as soon as its third character is read, "mailto" at its sixth.
    std::string word;
    char c;
    // Blanks and case count: " tel" and "TEL" fail. "telx" yields TEL with the x left in the
    // stream, where the colon test then refuses it.
    while (word.size() < 7 && in.get(c)) {
        word += c;
        if (word.size() == 3 && word == "tel") {
            protocol = Uri::TEL;
            return in;
        }
        if (word.size() == 6 && word == "mailto") {
            protocol = Uri::MAILTO;
            return in;
        }
    }
    logger->warning("URI protocol may be tel,mailto");
    in.setstate(std::ios::badbit);
    return in;
}

std::istream& operator>>(std::istream& in, Uri& uri) {
    Uri::Protocol protocol = Uri::NONE;
    in >> protocol;
    if (in.fail() || in.bad()) return in;
    // With skipws, a stream's default, "tel :5" is accepted; blanks after the colon stay in the
    // address.
    if (in.flags() & std::ios::skipws) in >> std::ws;
    char c = 0;
    if (!in.get(c) || c != ':') {
        logger->warning("Unable to parse URI must be in format <protocol>:address");
        in.setstate(std::ios::badbit);
        return in;
    }
    std::string address((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (address.empty()) {
        logger->warning("Unable to parse URI address is empty");
        in.setstate(std::ios::badbit);
        return in;
    }
    // Buffer iterators set no stream state at the end, so eofbit is set by hand; clear replaces
    // the whole state.
    in.clear(std::ios::eofbit);
    uri.address = address;
    uri.protocol = protocol;
    return in;
}

std::ostream& operator<<(std::ostream& out, Uri::Protocol protocol) {
    switch (protocol) {
        case Uri::TEL: return out << "tel";
        case Uri::MAILTO: return out << "mailto";
        default: Container::raiseError("Unknown protocol %d", static_cast<int>(protocol));
    }
}

std::ostream& operator<<(std::ostream& out, const Uri& uri) {
    // Must return before the protocol is written, since NONE would raise there.
    if (uri.protocol == Uri::NONE) return out;
    return out << uri.protocol << ':' << uri.address;
}

}  // namespace CommonPlugin
