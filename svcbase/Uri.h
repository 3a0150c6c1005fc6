// A message address: "tel:" or "mailto:" followed by the address.
#ifndef SVCBASE_URI_H
#define SVCBASE_URI_H

#include <stdint.h>

#include <istream>
#include <ostream>
#include <string>

#include "SvcbaseExport.h"

namespace CommonPlugin {

class SVCBASE_EXPORT Uri {
public:
    enum Protocol : uint8_t { NONE = 0, TEL = 1, MAILTO = 2 };

    Uri() : protocol(NONE) {}
    Uri(const std::string& addressText, Protocol p) : address(addressText), protocol(p) {}

    // True for "tel" or "mailto", a colon and a non-empty address; then *out (when not null)
    // takes both. Otherwise *out is unchanged.
    static bool parse(const std::string& text, Uri* out);

    std::string address;
    Protocol protocol;
};

// "tel" or "mailto", read character by character; anything else sets badbit.
SVCBASE_EXPORT std::istream& operator>>(std::istream& in, Uri::Protocol& protocol);
// Protocol, colon and the rest of the stream as the address; errors set badbit.
SVCBASE_EXPORT std::istream& operator>>(std::istream& in, Uri& uri);
// "tel" or "mailto"; any other value raises "Unknown protocol N".
SVCBASE_EXPORT std::ostream& operator<<(std::ostream& out, Uri::Protocol protocol);
// Nothing for NONE; otherwise protocol, colon and address.
SVCBASE_EXPORT std::ostream& operator<<(std::ostream& out, const Uri& uri);

}  // namespace CommonPlugin

#endif
