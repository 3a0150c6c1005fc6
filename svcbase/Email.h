// An e-mail address of a contact; its form is not checked.
#ifndef SVCBASE_EMAIL_H
#define SVCBASE_EMAIL_H

#include <istream>
#include <ostream>
#include <string>

#include "SvcbaseExport.h"

namespace CommonPlugin {

class SVCBASE_EXPORT Email {
public:
    Email() {}
    explicit Email(const std::string& text) : address(text) {}

    // Takes the text unchanged; always true. out may be null.
    static bool parse(const std::string& text, Email* out);
    // "EMAIL;INTERNET:", the address and a line feed (quoted-printable when the address holds
    // a line break, "=" or non-ASCII bytes).
    void vCard(std::ostream& out) const;

    std::string address;
};

// One whitespace-delimited word; an empty word logs a warning and sets failbit.
SVCBASE_EXPORT std::istream& operator>>(std::istream& in, Email& email);
SVCBASE_EXPORT std::ostream& operator<<(std::ostream& out, const Email& email);

}  // namespace CommonPlugin

#endif
