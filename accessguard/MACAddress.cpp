/*
 * Converts hardware addresses between six bytes and colon-separated hexadecimal text, with parse
 * and asString built on the stream operators. A failed read leaves the target as it was, because
 * the values are collected first and copied last.
 */
#include "MACAddress.h"

#include <stdio.h>

#include <sstream>

#include "Container.h"

namespace Container {

namespace {
Logger* logger = Logger::logger("MACAddress");
}

const MACAddress MACAddress::NULLADDRESS;

bool MACAddress::parse(const std::string& text, MACAddress* out) {
    std::istringstream in(text);
    MACAddress value;
    in >> value;
    if (in.fail() || in.bad()) return false;
    if (out) *out = value;
    return true;
}

std::string MACAddress::asString() const {
    std::ostringstream out;
    out << *this;
    return out.str();
}

std::istream& operator>>(std::istream& in, MACAddress& mac) {
    // std::hex stays set on a stream, so every way out restores the caller's flags.
    std::ios::fmtflags saved = in.flags();
    in >> std::hex;
    unsigned values[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            char c = 0;
            in >> c;
            if (in.fail() || c != ':') {
                logger->warning("Unable to parse MAC : must be delimited by colons");
                in.setstate(std::ios::failbit);
                in.flags(saved);
                return in;
            }
        }
        in >> values[i];
        // One digit is enough, so "a" reads as 10, while "1ff" is 511 and is refused.
        if (in.fail() || values[i] > 255) {
            logger->warning("Unable to parse MAC : elements must be less than 255");
            in.setstate(std::ios::failbit);
            in.flags(saved);
            return in;
        }
    }
    for (int i = 0; i < 6; ++i) mac.bytes[i] = static_cast<uint8_t>(values[i]);
    if (in.eof()) in.clear();
    in.flags(saved);
    return in;
}

std::ostream& operator<<(std::ostream& out, const MACAddress& mac) {
    // Six pairs and five colons make 17 characters, plus the terminator.
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac.bytes[0], mac.bytes[1], mac.bytes[2],
             mac.bytes[3], mac.bytes[4], mac.bytes[5]);
    return out << text;
}

}  // namespace Container
