// The name of a wireless network: at most 32 characters.
#ifndef ACCESSGUARD_SSID_H
#define ACCESSGUARD_SSID_H

#include <cstring>
#include <istream>
#include <ostream>
#include <string>

namespace Container {

struct SSID {
    enum { CAPACITY = 32 };
    char text[CAPACITY + 1];

    constexpr SSID() : text{} {}
    explicit SSID(int) : text{} {}  // the value is not used: every byte is zero

    static const SSID NULLSSID;

    // Reads the whole text; false (and *out untouched) when it is longer than 32 characters.
    static bool parse(const std::string& text, SSID* out);
    std::string asString() const { return std::string(text, strnlen(text, CAPACITY)); }

    bool operator==(const SSID& o) const { return strncmp(text, o.text, CAPACITY + 1) == 0; }
    bool operator!=(const SSID& o) const { return !(*this == o); }
};

// Consumes the stream up to its end: the stream must hold nothing but the name.
std::istream& operator>>(std::istream& in, SSID& ssid);
std::ostream& operator<<(std::ostream& out, const SSID& ssid);

}  // namespace Container

#endif
