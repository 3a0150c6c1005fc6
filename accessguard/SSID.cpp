/*
 * Turns text into a fixed-size network name and back; parse() goes through the stream operator, so
 * both share one capacity and one error message.
 */
#include "SSID.h"

#include <sstream>

#include "Container.h"
#include "NameReader.h"

namespace Container {

namespace {
Logger* logger = Logger::logger("SSID");
}

const SSID SSID::NULLSSID;

bool SSID::parse(const std::string& text, SSID* out) {
    std::istringstream in(text);
    SSID value;
    in >> value;
    if (in.fail() || in.bad()) return false;
    // A null out just checks the text.
    if (out) *out = value;
    return true;
}

std::istream& operator>>(std::istream& in, SSID& ssid) {
    return NameReader::read<SSID::CAPACITY>(in, ssid.text, logger, "Unable to parse SSID");
}

std::ostream& operator<<(std::ostream& out, const SSID& ssid) { return out << ssid.asString(); }

}  // namespace Container
