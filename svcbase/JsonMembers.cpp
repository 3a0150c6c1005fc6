#include "JsonMembers.h"

#include <string.h>

#include <vector>

#include "Ascii.h"
#include "StrayBytes.h"

namespace CommonPlugin {

namespace {

const char HEX[] = "0123456789abcdef";

// The escape of the quote, the backslash or a byte below 0x20 into esc: \b \f \n \r \t have
// their short forms, the other control bytes \u00XX. Gives its length.
size_t escapeOf(unsigned char c, char esc[6]) {
    esc[0] = '\\';
    switch (c) {
        case '"': esc[1] = '"'; return 2;
        case '\\': esc[1] = '\\'; return 2;
        case '\b': esc[1] = 'b'; return 2;
        case '\f': esc[1] = 'f'; return 2;
        case '\n': esc[1] = 'n'; return 2;
        case '\r': esc[1] = 'r'; return 2;
        case '\t': esc[1] = 't'; return 2;
        default:
            esc[1] = 'u';
            esc[2] = '0';
            esc[3] = '0';
            esc[4] = HEX[c >> 4];
            esc[5] = HEX[c & 0x0F];
            return 6;
    }
}

}  // namespace

void outputTextAsJson(std::ostream& out, const std::string& text) {
    // Runs of bytes that need no escape are written in one call.
    const char* data = text.data();
    size_t n = text.size();
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c >= 0x80) {
            const size_t step = utf8SequenceAt(data, n, i);
            if (step > 0) {
                i += step - 1;
                continue;
            }
            // A stray byte: its escape form, so that the reply stays UTF-8 and names the byte.
            if (i > start) out.write(data + start, static_cast<std::streamsize>(i - start));
            start = i + 1;
            char esc[6] = {'\\', 'u', 'd', 'c', HEX[c >> 4], HEX[c & 0x0F]};
            out.write(esc, 6);
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        if (i > start) out.write(data + start, static_cast<std::streamsize>(i - start));
        start = i + 1;
        char esc[6];
        out.write(esc, static_cast<std::streamsize>(escapeOf(c, esc)));
    }
    if (n > start) out.write(data + start, static_cast<std::streamsize>(n - start));
}

namespace {
void key(std::ostream& out, const char* name) { out << '"' << name << "\":"; }
void end(std::ostream& out, bool last) {
    if (!last) out << ',';
}
}  // namespace

void quotedText(std::ostream& out, const std::string& value) {
    out << '"';
    outputTextAsJson(out, value);
    out << '"';
}

void textMember(std::ostream& out, const char* name, const std::string& value, bool last) {
    key(out, name);
    quotedText(out, value);
    end(out, last);
}

void numberMember(std::ostream& out, const char* name, int64_t value, bool last) {
    key(out, name);
    out << value;
    end(out, last);
}

void unsignedMember(std::ostream& out, const char* name, uint64_t value, bool last) {
    key(out, name);
    out << value;
    end(out, last);
}

void flagMember(std::ostream& out, const char* name, bool value, bool last) {
    key(out, name);
    out << (value ? '1' : '0');
    end(out, last);
}

void boolMember(std::ostream& out, const char* name, bool value, bool last) {
    key(out, name);
    out << (value ? "true" : "false");
    end(out, last);
}

namespace {

// One pass over a text that should be one JSON value, arrays and objects kept on a stack of their
// own rather than by recursion, so that no nesting a text holds can exhaust the call stack.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : s(text) {}

    // The text is one JSON value; written then holds it with its raw control bytes escaped.
    bool read() {
        std::vector<char> open;  // the closing bracket of each array and object still open
        blanks();
        while (true) {
            // A value begins here.
            if (at('[') || at('{')) {
                if (open.size() >= JSON_DEPTH_LIMIT) {
                    tooDeep = true;
                    return false;
                }
                const char close = s[i] == '[' ? ']' : '}';
                ++i;
                blanks();
                if (!at(close)) {
                    open.push_back(close);
                    if (close == '}' && !memberName()) return false;
                    continue;
                }
                ++i;
            } else if (!scalar()) {
                return false;
            }
            // After a value: the end, a closing bracket, or a comma and the next value.
            while (true) {
                blanks();
                if (open.empty()) {
                    written.append(s, copied, std::string::npos);
                    return i == s.size();
                }
                if (at(open.back())) {
                    ++i;
                    open.pop_back();
                    continue;
                }
                if (!at(',')) return false;
                ++i;
                blanks();
                if (open.back() == '}' && !memberName()) return false;
                break;
            }
        }
    }

    std::string written;
    bool tooDeep = false;

private:
    const std::string& s;
    size_t i = 0;
    size_t copied = 0;  // s before this index is in written

    bool at(char c) const { return i < s.size() && s[i] == c; }
    bool atDigit() const { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

    void blanks() {
        while (at(' ') || at('\t') || at('\n') || at('\r')) ++i;
    }

    // A member's name, its colon and the blanks up to its value.
    bool memberName() {
        if (!at('"') || !string()) return false;
        blanks();
        if (!at(':')) return false;
        ++i;
        blanks();
        return true;
    }

    bool scalar() {
        if (at('"')) return string();
        if (at('t')) return word("true");
        if (at('f')) return word("false");
        if (at('n')) return word("null");
        return number();
    }

    bool word(const char* w) {
        const size_t n = strlen(w);
        if (s.compare(i, n, w) != 0) return false;
        i += n;
        return true;
    }

    bool digits() {
        const size_t start = i;
        while (atDigit()) ++i;
        return i > start;
    }

    // No leading zeros, no lone sign or point, no bare exponent.
    bool number() {
        if (at('-')) ++i;
        if (at('0')) {
            ++i;
        } else if (!digits()) {
            return false;
        }
        if (at('.')) {
            ++i;
            if (!digits()) return false;
        }
        if (at('e') || at('E')) {
            ++i;
            if (at('+') || at('-')) ++i;
            if (!digits()) return false;
        }
        return true;
    }

    bool string() {
        ++i;  // the opening quote
        while (i < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '"') {
                ++i;
                return true;
            }
            if (c == '\\') {
                ++i;
                if (at('u')) {
                    for (size_t k = 1; k <= 4; ++k) {
                        if (i + k >= s.size() || !Container::Ascii::isXDigit(s[i + k])) return false;
                    }
                    i += 5;
                } else if (i < s.size() && s[i] != '\0' && strchr("\"\\/bfnrt", s[i])) {
                    ++i;
                } else {
                    return false;
                }
            } else if (c >= 0x80) {
                const size_t step = utf8SequenceAt(s.data(), s.size(), i);
                if (step == 0) return false;
                i += step;
            } else if (c < 0x20) {
                if (c == 0) return false;
                written.append(s, copied, i - copied);
                char esc[6];
                written.append(esc, escapeOf(c, esc));
                copied = ++i;
            } else {
                ++i;
            }
        }
        return false;
    }
};

}  // namespace

bool readJsonValue(const std::string& text, std::string* json) { return readJsonValue(text, json, nullptr); }

bool readJsonValue(const std::string& text, std::string* json, bool* tooDeep) {
    JsonReader reader(text);
    const bool read = reader.read();
    if (tooDeep) *tooDeep = reader.tooDeep;
    if (!read) return false;
    if (json) json->swap(reader.written);
    return true;
}

}  // namespace CommonPlugin
