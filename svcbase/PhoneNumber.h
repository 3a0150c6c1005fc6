// A phone number of a contact, a message or a call; only "0123456789N()-+,.*;/# " may occur.
#ifndef SVCBASE_PHONENUMBER_H
#define SVCBASE_PHONENUMBER_H

#include <stdint.h>

#include <istream>
#include <ostream>
#include <string>

#include "SvcbaseExport.h"

namespace CommonPlugin {

class SVCBASE_EXPORT PhoneNumber {
public:
    // The kind of number; selects the vCard prefix.
    enum Type : uint8_t { HOME = 0, MOBILE = 1, WORK = 2, OTHER = 3, WORK_FAX = 4, PAGER = 5 };

    // What the phone reports for callers and senders it cannot show.
    static const char* const UNKNOWN_NUMBER;   // "-1"
    static const char* const PRIVATE_NUMBER;   // "-2"
    static const char* const PAYPHONE_NUMBER;  // "-3"
    // The characters a number may hold.
    static const char* const ALLOWED_CHARACTERS;

    PhoneNumber() {}
    explicit PhoneNumber(const std::string& text) : number(text) {}

    // True for a non-empty text of allowed characters; then *out (when not null) takes it.
    static bool parse(const std::string& text, PhoneNumber* out);
    // The prefix of the type ("TEL;CELL;VOICE:" ...), the number and a line feed.
    void vCard(std::ostream& out, Type type) const;

    std::string number;
};

// Reads every remaining character of the stream; spaces belong to the number.
SVCBASE_EXPORT std::istream& operator>>(std::istream& in, PhoneNumber& number);
SVCBASE_EXPORT std::ostream& operator<<(std::ostream& out, const PhoneNumber& number);

}  // namespace CommonPlugin

#endif
