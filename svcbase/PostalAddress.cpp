#include "PostalAddress.h"

#include "VCardText.h"

namespace CommonPlugin {

void PostalAddress::vCard(std::ostream& out) const {
    // Each component escaped as the parts of N and ORG are: a ";" in the street stays in it.
    const std::string parts[] = {VCardText::compoundPart(street), VCardText::compoundPart(city),
                                 VCardText::compoundPart(state), VCardText::compoundPart(postCode),
                                 VCardText::compoundPart(country)};
    bool encode = false;
    for (const std::string& p : parts) encode = encode || VCardText::needsQuotedPrintable(p);
    // The line is quoted-printable already; a component with a line break, "=" or non-ASCII
    // text is encoded, and the charset named, so it cannot end the line.
    auto component = [&](const std::string& text) {
        if (encode)
            VCardText::writeQuotedPrintable(out, text);
        else
            out << text;
    };
    out << (encode ? "ADR;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;" : "ADR;ENCODING=QUOTED-PRINTABLE:;;");
    component(parts[0]);
    out << ";=0D=0A=\n";
    component(parts[1]);
    out << ';';
    component(parts[2]);
    out << ';';
    component(parts[3]);
    out << ';';
    component(parts[4]);
    out << '\n';
}

}  // namespace CommonPlugin
