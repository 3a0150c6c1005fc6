/*
 * Converts between raw bytes and text in which each byte outside valid UTF-8 stands as a
 * three-byte escape. Both directions copy the untouched runs between changes in one piece, with
 * from marking where the next run starts.
 */
#include "StrayBytes.h"

#include "Container.h"

namespace CommonPlugin {

namespace {

const unsigned char ESCAPE_LEAD = 0xED;

// The escape of one byte of 0x80 and above: U+DC00 plus the byte in UTF-8.
void appendEscape(std::string& out, unsigned char byte) {
    out += static_cast<char>(ESCAPE_LEAD);
    // Bit 7 is set in every byte escaped, so only bit 6 picks B2 or B3: 0xE9 becomes ED B3 A9.
    out += static_cast<char>(0xB2 | (byte >> 6 & 0x01));
    out += static_cast<char>(0x80 | (byte & 0x3F));
}

}  // namespace

size_t utf8SequenceAt(const char* text, size_t length, size_t at) {
    return Container::StringUtility::utf8SequenceAt(text, length, at);
}

bool isValidUtf8(const std::string& text) {
    const char* data = text.data();
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const size_t step = utf8SequenceAt(data, n, i);
        if (step == 0) return false;
        i += step;
    }
    return true;
}

std::string escapeStrayBytes(const std::string& bytes) {
    const char* data = bytes.data();
    const size_t n = bytes.size();
    std::string out;
    size_t from = 0;
    for (size_t i = 0; i < n;) {
        const size_t step = utf8SequenceAt(data, n, i);
        if (step > 0) {
            i += step;
            continue;
        }
        if (out.empty()) out.reserve(n + 8);
        out.append(data + from, i - from);
        appendEscape(out, static_cast<unsigned char>(data[i]));
        from = ++i;
    }
    // Each escape moves from past at least one byte, so 0 means that nothing was escaped.
    if (from == 0) return bytes;
    out.append(data + from, n - from);
    return out;
}

std::string unescapeStrayBytes(const std::string& text) {
    std::string out;
    size_t from = 0;
    for (size_t i = text.find(static_cast<char>(ESCAPE_LEAD)); i != std::string::npos && i + 2 < text.size();
         i = text.find(static_cast<char>(ESCAPE_LEAD), i)) {
        const unsigned char second = static_cast<unsigned char>(text[i + 1]), third = static_cast<unsigned char>(text[i + 2]);
        // Other sequences led by ED are ordinary text or stray bytes; the search goes on one byte
        // later and they stay in the current run.
        if ((second != 0xB2 && second != 0xB3) || (third & 0xC0) != 0x80) {
            ++i;
            continue;
        }
        out.append(text, from, i - from);
        // Puts back bit 7, then bit 6 from the second byte and the low six from the third: ED B3
        // A9 gives 0xE9.
        out += static_cast<char>(0x80 | ((second & 0x01) << 6) | (third & 0x3F));
        i += 3;
        from = i;
    }
    if (from == 0) return text;
    out.append(text, from, std::string::npos);
    return out;
}

}  // namespace CommonPlugin
