/*
 * Converts addresses between dotted text and four bytes. parse and asString are thin wrappers over
 * the two stream operators, so the rules for valid text sit in operator>>, which changes its
 * target only after everything has been checked.
 */
#include "IPAddress.h"

#include <sstream>

#include "Container.h"

namespace Container {

namespace {
Logger* logger = Logger::logger("IPAddress");
}

const IPAddress IPAddress::NULLADDRESS(0, 0, 0, 0);
const IPAddress IPAddress::LOCALHOST(127, 0, 0, 1);

bool IPAddress::parse(const std::string& text, IPAddress* out) {
    std::istringstream in(text);
    IPAddress value;
    in >> value;
    if (in.fail() || in.bad()) return false;
    if (out) *out = value;
    return true;
}

std::string IPAddress::asString() const {
    std::ostringstream out;
    out << *this;
    return out.str();
}

std::istream& operator>>(std::istream& in, IPAddress& ip) {
    // Wider than a byte so that digits are read as a number, not a character, and 256 can be seen
    // and refused; 70000 does not fit and fails in the extraction itself.
    unsigned short n[4] = {0, 0, 0, 0};
    char sep[3] = {0, 0, 0};
    in >> n[0] >> sep[0] >> n[1] >> sep[1] >> n[2] >> sep[2] >> n[3];
    // A text that ends early (after its third dot) is as unreadable as one that is not a number.
    if (in.fail() || in.bad()) {
        logger->warning("Unable to parse IP stream state is bad");
        in.setstate(std::ios::failbit);
        return in;
    }
    if (sep[0] != '.' || sep[1] != '.' || sep[2] != '.' || n[0] > 255 || n[1] > 255 || n[2] > 255 || n[3] > 255) {
        in.setstate(std::ios::failbit);
        logger->warning("Unable to parse IP invalid values %d %d %d %d", n[0], n[1], n[2], n[3]);
        return in;
    }
    for (int i = 0; i < 4; ++i) ip.bytes[i] = static_cast<uint8_t>(n[i]);
    // Reaching the end after the last digit sets eofbit; a successful read hands the stream back
    // good.
    if (in.eof()) in.clear();
    return in;
}

std::ostream& operator<<(std::ostream& out, const IPAddress& ip) {
    return out << static_cast<unsigned>(ip.bytes[0]) << '.' << static_cast<unsigned>(ip.bytes[1]) << '.'
               << static_cast<unsigned>(ip.bytes[2]) << '.' << static_cast<unsigned>(ip.bytes[3]);
}

}  // namespace Container
