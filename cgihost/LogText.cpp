#include "LogText.h"

#include <stdio.h>

#include "StrayBytes.h"

namespace Container {

namespace LogText {

std::string quoted(const std::string& text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    size_t at = 0;
    while (at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const size_t sequence = CommonPlugin::utf8SequenceAt(text.data(), text.size(), at);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (sequence == 0 || c < 0x20 || c == 0x7f) {
            char escape[5];
            snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else {
            out.append(text, at, sequence);
            at += sequence;
            continue;
        }
        ++at;
    }
    out += '"';
    return out;
}

std::string quoted(const char* text) { return text ? quoted(std::string(text)) : std::string("none"); }

}  // namespace LogText

}  // namespace Container
