/*
 * Writes vCard property lines and escapes parts of compound values. writeLine asks
 * needsQuotedPrintable whether a value can go out unchanged, and otherwise adds the encoding
 * parameters and calls writeQuotedPrintable. compoundPart only returns a string; joining the parts
 * is left to its caller.
 */
#include "VCardText.h"

#include <string.h>

namespace CommonPlugin {
namespace VCardText {

bool needsQuotedPrintable(const std::string& value) {
    // Unsigned, because a signed char would never reach 0x80.
    for (unsigned char c : value)
        if (c == '\r' || c == '\n' || c == '=' || c >= 0x80) return true;
    return false;
}

void writeQuotedPrintable(std::ostream& out, const std::string& value) {
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : value) {
        if (c == '=' || (c < 0x20 && c != '\t') || c >= 0x7F) {
            // High half first: byte 0xC3 becomes "=C3".
            char encoded[3] = {'=', hex[c >> 4], hex[c & 0x0F]};
            out.write(encoded, 3);
        } else {
            out.put(static_cast<char>(c));
        }
    }
}

void writeLine(std::ostream& out, const char* prefix, const std::string& value) {
    if (!needsQuotedPrintable(value)) {
        out << prefix << value << '\n';
        return;
    }
    // The parameters go before the prefix's closing colon.
    size_t length = strlen(prefix);
    // "NOTE:" is cut from 5 to 4 characters; the literal below supplies the colon again.
    if (length > 0 && prefix[length - 1] == ':') --length;
    out.write(prefix, static_cast<std::streamsize>(length));
    out << ";CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:";
    writeQuotedPrintable(out, value);
    out << '\n';
}

std::string compoundPart(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // "a;b\c" becomes "a\;b\\c".
        if (c == ';' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace VCardText
}  // namespace CommonPlugin
