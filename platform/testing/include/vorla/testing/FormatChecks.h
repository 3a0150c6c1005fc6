// Checks that a reply body is well-formed: a JSON text, the records of an RFC 4180 text, the
// property lines of a vCard. Shared by tests and fuzz harnesses; header-only.
#ifndef VORLA_TESTING_FORMATCHECKS_H
#define VORLA_TESTING_FORMATCHECKS_H

#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Ascii.h"

namespace vorla {
namespace testing {

// A JSON text (RFC 8259): one value and nothing after it, in valid UTF-8. Strings must be free of
// raw control bytes; numbers have no leading zeros.
class JsonCheck {
public:
    explicit JsonCheck(const std::string& text) : s(text) {}
    bool valid() {
        blanks();
        if (!value()) return false;
        blanks();
        return i == s.size();
    }

private:
    const std::string& s;
    size_t i = 0;
    void blanks() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    }
    bool literal(const char* word) {
        const std::string w(word);
        if (s.compare(i, w.size(), w) != 0) return false;
        i += w.size();
        return true;
    }
    bool string() {
        if (s[i++] != '"') return false;
        while (i < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[i++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const size_t n = utf8Length(i - 1);
                if (n == 0) return false;
                i += n - 1;
                continue;
            }
            if (c != '\\') continue;
            if (i >= s.size()) return false;
            const char e = s[i++];
            if (e == 'u') {
                for (int k = 0; k < 4; ++k)
                    if (i >= s.size() || !Container::Ascii::isXDigit(s[i++])) return false;
            } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
                return false;
            }
        }
        return false;
    }
    // The length of the UTF-8 sequence that begins at `at`, 0 when none does there: a stray
    // continuation byte, a cut sequence, an overlong form, a surrogate or a point past U+10FFFF.
    size_t utf8Length(size_t at) const {
        static const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
        const unsigned char b = static_cast<unsigned char>(s[at]);
        const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        if (n == 0 || b > 0xF7 || at + n > s.size()) return 0;
        unsigned code = b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const unsigned char c = static_cast<unsigned char>(s[at + k]);
            if ((c & 0xC0) != 0x80) return 0;
            code = (code << 6) | (c & 0x3F);
        }
        if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
        return n;
    }
    bool digits() {
        const size_t start = i;
        while (i < s.size() && Container::Ascii::isDigit(s[i])) ++i;
        return i > start;
    }
    bool number() {
        if (s[i] == '-') ++i;
        if (i < s.size() && s[i] == '0') {
            ++i;
        } else if (!digits()) {
            return false;
        }
        if (i < s.size() && s[i] == '.' && (++i, !digits())) return false;
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            if (!digits()) return false;
        }
        return true;
    }
    template <class Element>
    bool sequence(char close, Element element) {
        ++i;
        blanks();
        if (i < s.size() && s[i] == close) return ++i, true;
        while (i < s.size()) {
            blanks();
            if (!element()) return false;
            blanks();
            if (i >= s.size()) return false;
            if (s[i] == close) return ++i, true;
            if (s[i++] != ',') return false;
        }
        return false;
    }
    bool value() {
        if (i >= s.size()) return false;
        switch (s[i]) {
            case '{':
                return sequence('}', [this] {
                    if (i >= s.size() || s[i] != '"' || !string()) return false;
                    blanks();
                    if (i >= s.size() || s[i++] != ':') return false;
                    blanks();
                    return value();
                });
            case '[': return sequence(']', [this] { return value(); });
            case '"': return string();
            case 'n': return literal("null");
            case 't': return literal("true");
            case 'f': return literal("false");
            default: return number();
        }
    }
};

// The records of an RFC 4180 text, each as its fields; false when a quote is out of place.
inline bool csvRecords(const std::string& s, std::vector<std::vector<std::string> >* records) {
    records->assign(1, {});
    size_t i = 0;
    while (true) {
        std::string field;
        if (i < s.size() && s[i] == '"') {
            ++i;
            while (true) {
                if (i >= s.size()) return false;
                if (s[i] == '"') {
                    if (i + 1 < s.size() && s[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += s[i++];
            }
        } else {
            while (i < s.size() && s[i] != ',' && s[i] != '\r') {
                if (s[i] == '"') return false;
                field += s[i++];
            }
        }
        records->back().push_back(field);
        if (i == s.size()) return true;
        if (s[i] == ',') {
            ++i;
        } else if (s.compare(i, 2, "\r\n") == 0) {
            i += 2;
            records->push_back({});
        } else {
            return false;
        }
    }
}

// The property names of a vCard's lines; lines after a quoted-printable soft break continue the
// one before. False when a line has no property name.
inline bool vCardProperties(const std::string& card, std::vector<std::string>* names) {
    std::istringstream in(card);
    bool continued = false;
    for (std::string line; std::getline(in, line);) {
        if (!continued) {
            const size_t end = line.find_first_of(";:");
            if (end == std::string::npos || end == 0) return false;
            const std::string name = line.substr(0, end);
            for (char c : name)
                if (!Container::Ascii::isUpper(c)) return false;
            names->push_back(name);
        }
        continued = !line.empty() && line.back() == '=' && line.find("QUOTED-PRINTABLE") != std::string::npos;
        if (line.find('\r') != std::string::npos) return false;
    }
    return true;
}

// The objects of a list reply ({"items":[...],...}), each as its members: texts without their
// quotes, numbers as written (members of other kinds left out).
inline std::vector<std::map<std::string, std::string> > listedObjects(const std::string& body) {
    static const std::regex object("\\{([^{}]*)\\}");
    static const std::regex member("\"([A-Za-z]+)\":(?:\"([^\"\\\\]*)\"|(-?[0-9]+))");
    std::vector<std::map<std::string, std::string> > r;
    const std::string inner = body.empty() ? body : body.substr(1);  // not the list's own object
    for (auto o = std::sregex_iterator(inner.begin(), inner.end(), object); o != std::sregex_iterator(); ++o) {
        const std::string text = (*o)[1];
        std::map<std::string, std::string> m;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), member); it != std::sregex_iterator(); ++it)
            m[(*it)[1]] = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
        r.push_back(m);
    }
    return r;
}

// The paths an upload's reply names in "destination" (one text, or an array of them), decoded.
// Each must be a JSON string of percent-encoded bytes only; an entry that is not, or a reply
// without the member, gives a "(...)" entry that no path equals.
inline std::vector<std::string> uploadedPaths(const std::string& body) {
    static const char* const KEPT = "-._~%";
    const std::string key = "\"destination\":";
    size_t at = body.find(key);
    if (at == std::string::npos) return {"(no destination)"};
    at += key.size();
    const bool several = body.compare(at, 1, "[") == 0;
    if (several) ++at;
    std::vector<std::string> paths;
    while (at < body.size() && body[at] == '"') {
        const size_t end = body.find('"', at + 1);
        if (end == std::string::npos) return {"(malformed)"};
        std::string path;
        for (size_t i = at + 1; i < end; ++i) {
            const unsigned char c = static_cast<unsigned char>(body[i]);
            if (!Container::Ascii::isAlnum(static_cast<char>(c)) && !std::strchr(KEPT, c)) return {"(not percent-encoded) " + body.substr(at, end - at)};
            if (c != '%') {
                path += static_cast<char>(c);
                continue;
            }
            if (end - i < 3 || !Container::Ascii::isXDigit(body[i + 1]) || !Container::Ascii::isXDigit(body[i + 2]))
                return {"(malformed)"};
            path += static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        paths.push_back(path);
        at = end + 1;
        if (!several || body.compare(at, 1, ",") != 0) break;
        ++at;
    }
    if (several && body.compare(at, 1, "]") != 0) paths.push_back("(malformed)");
    return paths;
}

}  // namespace testing
}  // namespace vorla

#endif
