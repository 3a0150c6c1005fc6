// Byte forms that are not UTF-8, one table for every test that sends texts, and a strict check of
// UTF-8 for what replies hold (written apart from the services' own, after the Unicode table of
// well-formed byte sequences). Header-only.
#ifndef VORLA_TESTING_NOTUTF8_H
#define VORLA_TESTING_NOTUTF8_H

#include <string>
#include <vector>

namespace vorla {
namespace testing {

struct NotUtf8Form {
    const char* name;
    std::string bytes;
};

// None is the escape form of a stray byte (ED B2 80 to ED B3 BF), which the relay takes for an id
// kept from before.
inline const std::vector<NotUtf8Form>& notUtf8Forms() {
    static const std::vector<NotUtf8Form> forms = {
        {"lone continuation", "a\x80" "b"},
        {"continuation first", "\xBF" "ab"},
        {"overlong slash", "\xC0\xAF"},
        {"overlong NUL", "x\xC0\x80"},
        {"overlong of three", "\xE0\x80\xAF"},
        {"overlong of four", "\xF0\x80\x80\xAF"},
        {"high surrogate", "\xED\xA0\x80"},
        {"low surrogate", "\xED\xBF\xBF"},
        {"surrogate pair", "\xED\xA0\xBD\xED\xB8\x80"},
        {"F5", "\xF5\x80\x80\x80"},
        {"FF", "x\xFF"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
        {"truncated at the end", "x\xC3"},
        {"truncated of three", "\xE2\x82" "x"},
        {"truncated of four", "\xF0\x9F\x98" "x"},
    };
    return forms;
}

// True when every byte sequence of the text is well-formed UTF-8.
inline bool isStrictUtf8(const std::string& text) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    auto in = [](unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; };
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t length;
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range
        if (c <= 0x7F) {
            ++i;
            continue;
        } else if (in(c, 0xC2, 0xDF)) {
            length = 2;
        } else if (c == 0xE0) {
            length = 3, low = 0xA0;
        } else if (c == 0xED) {
            length = 3, high = 0x9F;
        } else if (in(c, 0xE1, 0xEF)) {
            length = 3;
        } else if (c == 0xF0) {
            length = 4, low = 0x90;
        } else if (c == 0xF4) {
            length = 4, high = 0x8F;
        } else if (in(c, 0xF1, 0xF3)) {
            length = 4;
        } else {
            return false;
        }
        if (n - i < length || !in(s[i + 1], low, high)) return false;
        for (size_t k = 2; k < length; ++k)
            if (!in(s[i + k], 0x80, 0xBF)) return false;
        i += length;
    }
    return true;
}

}  // namespace testing
}  // namespace vorla

#endif
