#include "PostalAddress.h"

#include "VCardText.h"

namespace CommonPlugin {

void PostalAddress::vCard(std::ostream& out) const {
    const std::string* components[] = {&street, &city, &state, &postCode, &country};
    bool encode = false;
    for (const std::string* c : components) encode = encode || VCardText::needsQuotedPrintable(*c);
    // The line is quoted-printable already; a component with a line break, "=" or non-ASCII
    // text is encoded, and the charset named, so it cannot end the line.
    auto component = [&](const std::string& text) {
        if (encode)
            VCardText::writeQuotedPrintable(out, text);
        else
            out << text;
    };
    out << (encode ? "ADR;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;" : "ADR;ENCODING=QUOTED-PRINTABLE:;;");
    component(street);
    out << ";=0D=0A=\n";
    component(city);
    out << ';';
    component(state);
    out << ';';
    component(postCode);
    out << ';';
    component(country);
    out << '\n';
}

}  // namespace CommonPlugin
