// The name of a network interface of the phone: at most 15 characters.
#ifndef ACCESSGUARD_INTERFACEID_H
#define ACCESSGUARD_INTERFACEID_H

#include <cstddef>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

namespace Container {

struct InterfaceId {
    enum { CAPACITY = 15 };
    char text[CAPACITY + 1];

    constexpr InterfaceId() : text{} {}
    // A null text gives the empty name; a text longer than 15 characters also leaves it empty.
    explicit InterfaceId(const char* name);
    // A name known when compiling (constants such as "lo").
    struct Literal {};
    template <size_t N>
    constexpr InterfaceId(Literal, const char (&name)[N]) : text{} {
        for (size_t i = 0; i + 1 < N && i < CAPACITY; ++i) text[i] = name[i];
    }

    static const InterfaceId NULLINTERFACE;
    static const InterfaceId LOOPBACK;  // "lo"

    static bool parse(const std::string& text, InterfaceId* out);
    std::string asString() const { return std::string(text, strnlen(text, CAPACITY)); }

    bool operator==(const InterfaceId& o) const { return strncmp(text, o.text, CAPACITY + 1) == 0; }
    bool operator!=(const InterfaceId& o) const { return !(*this == o); }
};

std::istream& operator>>(std::istream& in, InterfaceId& id);
std::ostream& operator<<(std::ostream& out, const InterfaceId& id);

}  // namespace Container

#endif
