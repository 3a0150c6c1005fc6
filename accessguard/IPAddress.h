// An IPv4 address: four bytes in network order, the first number of the dotted form first.
#ifndef ACCESSGUARD_IPADDRESS_H
#define ACCESSGUARD_IPADDRESS_H

#include <stdint.h>

#include <cstring>
#include <istream>
#include <ostream>
#include <string>

namespace Container {

struct IPAddress {
    uint8_t bytes[4];

    constexpr IPAddress() : bytes{} {}
    constexpr IPAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) : bytes{a, b, c, d} {}

    static const IPAddress NULLADDRESS;  // 0.0.0.0
    static const IPAddress LOCALHOST;    // 127.0.0.1

    static bool parse(const std::string& text, IPAddress* out);
    std::string asString() const;

    // The address as a struct in_addr's s_addr holds it (network byte order in memory).
    uint32_t networkOrder() const {
        uint32_t v;
        memcpy(&v, bytes, 4);
        return v;
    }
    static IPAddress fromNetworkOrder(uint32_t v) {
        IPAddress a;
        memcpy(a.bytes, &v, 4);
        return a;
    }

    // In 127/8: an address of the loopback interface only, so its client is a process of this machine.
    bool isLoopback() const { return bytes[0] == 127; }

    bool operator==(const IPAddress& o) const { return memcmp(bytes, o.bytes, 4) == 0; }
    bool operator!=(const IPAddress& o) const { return !(*this == o); }
};

// Text after the fourth number is left unread.
std::istream& operator>>(std::istream& in, IPAddress& ip);
std::ostream& operator<<(std::ostream& out, const IPAddress& ip);

}  // namespace Container

#endif
