/*
 * Builds the quoted form in one pass: each step takes either a whole UTF-8 sequence, copied as it
 * is, or a single byte, which is escaped. The length-limited and nullable overloads only prepare
 * their input and leave the escaping to the first one.
 */
#include "LogText.h"

#include <stdio.h>

#include "Container.h"

namespace Container {

namespace LogText {

namespace {

// C1 controls (a terminal may take U+009B for the start of a command) and the marks that turn
// the direction of the text that follows, which would show the words around them in another order.
bool isHiddenControl(const std::string& text, size_t at, size_t sequence) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (sequence == 2) return c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
    if (sequence != 3) return false;
    // Joins the payload bits of the three bytes: E2 80 AE gives 0x2000 | 0 | 0x2E = 0x202E.
    const unsigned int point = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(text[at + 1]) & 0x3Fu) << 6 |
                               (static_cast<unsigned char>(text[at + 2]) & 0x3Fu);
    return point == 0x061C || point == 0x200E || point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

std::string quoted(const std::string& text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    size_t at = 0;
    while (at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const size_t sequence = StringUtility::utf8SequenceAt(text.data(), text.size(), at);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (sequence == 0 || c < 0x20 || c == 0x7f || isHiddenControl(text, at, sequence)) {
            // Room for backslash, x, two digits and the terminator; c is unsigned, so %02X cannot
            // print more digits.
            char escape[5];
            snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else {
            out.append(text, at, sequence);
            at += sequence;
            continue;
        }
        // Moves one byte even inside a longer sequence, so the remaining bytes of a hidden control
        // are judged by themselves.
        ++at;
    }
    out += '"';
    return out;
}

std::string quoted(const std::string& text, size_t most) {
    if (text.size() <= most) return quoted(text);
    size_t end = 0;
    while (end < text.size()) {
        const size_t sequence = StringUtility::utf8SequenceAt(text.data(), text.size(), end);
        const size_t step = sequence == 0 ? 1 : sequence;
        // The limit counts bytes before escaping, so the result may be longer. With most = 4,
        // "abcé" (5 bytes) stops at 3, since é would end at 5.
        if (end + step > most) break;
        end += step;
    }
    return quoted(text.substr(0, end)) + "...";
}

// The explicit std::string picks the other overload; passing the pointer would call this one again
// without end.
std::string quoted(const char* text) { return text ? quoted(std::string(text)) : std::string("none"); }

}  // namespace LogText

}  // namespace Container
