/*
 * Maps enumeration values to texts and back through a table the caller supplies, searched from its
 * start.
 */
#include "EnumText.h"

#include <string>

namespace CommonPlugin {

// The first match ends the read, so a text that begins another hides it: with "name" and
// "nameDesc" in the table, reading stops after "name". The limit must be at least the length of
// the longest text, or that text can never match.
bool readEnumText(std::istream& in, const EnumText* texts, size_t count, size_t limit, Container::Logger* logger,
                  const char* warning, int* value) {
    std::string read;
    while (read.size() < limit) {
        const std::istream::int_type c = in.get();
        if (c == std::istream::traits_type::eof()) break;
        read += std::istream::traits_type::to_char_type(c);
        for (size_t i = 0; i < count; ++i) {
            if (read == texts[i].text) {
                *value = texts[i].value;
                return true;
            }
        }
    }
    // Passed through "%s" so that a percent sign in the warning is printed as it stands.
    if (logger && logger->enabled(Container::LOG_WARNING)) logger->warning("%s", warning);
    in.setstate(std::ios::badbit);
    return false;
}

const char* enumText(const EnumText* texts, size_t count, int value, const char* kind) {
    // When two entries share a value, the earlier one gives the text.
    for (size_t i = 0; i < count; ++i)
        if (texts[i].value == value) return texts[i].text;
    // The kind becomes part of the format string, so it must not contain a percent sign.
    Container::raiseError((std::string("Unknown ") + kind + " %d").c_str(), value);
}

}  // namespace CommonPlugin
