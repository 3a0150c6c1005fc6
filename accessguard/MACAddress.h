// A hardware address: six bytes, the first written first ("00:1a:2b:3c:4d:5e").
#ifndef ACCESSGUARD_MACADDRESS_H
#define ACCESSGUARD_MACADDRESS_H

#include <stdint.h>

#include <cstring>
#include <istream>
#include <ostream>
#include <string>

namespace Container {

struct MACAddress {
    uint8_t bytes[6];

    constexpr MACAddress() : bytes{} {}
    explicit MACAddress(int) : bytes{} {}  // the value is not used: every byte is zero

    static const MACAddress NULLADDRESS;

    static bool parse(const std::string& text, MACAddress* out);
    std::string asString() const;

    bool operator==(const MACAddress& o) const { return memcmp(bytes, o.bytes, sizeof bytes) == 0; }
    bool operator!=(const MACAddress& o) const { return !(*this == o); }
};

std::istream& operator>>(std::istream& in, MACAddress& mac);
std::ostream& operator<<(std::ostream& out, const MACAddress& mac);

}  // namespace Container

#endif
