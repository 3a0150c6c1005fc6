/*
 * Reads and writes phone numbers as text. parse wraps a string in a stream and leaves the
 * character check to operator>>, whose fail state becomes the result. Output is either the bare
 * number or a vCard TEL line whose prefix depends on the type. The constructor stores its text
 * unchecked, so the allowed characters are enforced on the reading path alone.
 */
#include "PhoneNumber.h"

#include <string.h>

#include <sstream>

#include "Container.h"
#include "VCardText.h"

namespace CommonPlugin {

namespace {
Container::Logger* logger = Container::Logger::logger("PhoneNumber");

const char* vCardPrefix(PhoneNumber::Type type) {
    switch (type) {
        case PhoneNumber::HOME: return "TEL;HOME;VOICE:";
        case PhoneNumber::MOBILE: return "TEL;CELL;VOICE:";
        case PhoneNumber::WORK: return "TEL;WORK;VOICE:";
        case PhoneNumber::OTHER: return "TEL;VOICE:";
        case PhoneNumber::WORK_FAX: return "TEL;WORK;FAX:";
        case PhoneNumber::PAGER: return "TEL;PAGER;VOICE:";
    }
    return "TEL;VOICE:";
}
}  // namespace

const char* const PhoneNumber::UNKNOWN_NUMBER = "-1";
const char* const PhoneNumber::PRIVATE_NUMBER = "-2";
const char* const PhoneNumber::PAYPHONE_NUMBER = "-3";
const char* const PhoneNumber::ALLOWED_CHARACTERS = "0123456789N()-+,.*;/# ";

bool PhoneNumber::parse(const std::string& text, PhoneNumber* out) {
    std::istringstream in(text);
    // Read into a local, so *out keeps its old value when the text is rejected.
    PhoneNumber parsed;
    in >> parsed;
    if (in.fail() || in.bad()) return false;
    if (out) *out = parsed;
    return true;
}

void PhoneNumber::vCard(std::ostream& out, Type type) const {
    VCardText::writeLine(out, vCardPrefix(type), number);
}

std::istream& operator>>(std::istream& in, PhoneNumber& number) {
    std::string collected;
    std::istream::int_type c;
    while ((c = in.get()) != std::istream::traits_type::eof()) {
        char ch = std::istream::traits_type::to_char_type(c);
        // strchr also finds the terminator, so a zero byte would pass as allowed without its own
        // test.
        if (ch == '\0' || strchr(PhoneNumber::ALLOWED_CHARACTERS, ch) == nullptr) {
            logger->warning("phonenumber must be composed only of %s", PhoneNumber::ALLOWED_CHARACTERS);
            in.setstate(std::ios::failbit);
            return in;
        }
        collected += ch;
    }
    if (collected.empty()) {
        logger->warning("Unable to parse phone number address is empty");
        in.setstate(std::ios::failbit);
        return in;
    }
    // Reaching the end set both eofbit and failbit; without this reset parse would reject every
    // number.
    in.clear();
    number.number = collected;
    return in;
}

std::ostream& operator<<(std::ostream& out, const PhoneNumber& number) { return out << number.number; }

}  // namespace CommonPlugin
