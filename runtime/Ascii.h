// Protocol text (header names and values, SSDP lines, URLs, MIME types, JSON, setting keys) by
// ASCII rules, and numbers in the C form (a point, no grouping), whatever the process locale: a JVM
// in the process sets the C library's locale from the environment when it starts, and then
// toupper('i') is not 'I' in Turkish, strtod("0.25") stops at the point in German. Bytes outside
// ASCII are never letters, digits or blanks here and are kept as they are.
#ifndef CONTAINER_ASCII_H
#define CONTAINER_ASCII_H

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace Container {
namespace Ascii {

constexpr bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAlpha(char c) { return isUpper(c) || isLower(c); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }
constexpr bool isXDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// What isspace takes in the C locale: blank, tab, line feed, vertical tab, form feed, return.
constexpr bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char toUpper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string toLower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = toLower(c);
    return r;
}

inline std::string toUpper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = toUpper(c);
    return r;
}

// strcasecmp's order: negative, 0 or positive.
inline int compareIgnoreCase(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(toLower(a[i]));
        const unsigned char y = static_cast<unsigned char>(toLower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && compareIgnoreCase(a, b) == 0;
}

inline bool startsWithIgnoreCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// strcasestr: where needle first is in text, or npos.
inline size_t findIgnoreCase(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) return std::string_view::npos;
    for (size_t at = 0; at + needle.size() <= text.size(); ++at)
        if (equalsIgnoreCase(text.substr(at, needle.size()), needle)) return at;
    return std::string_view::npos;
}

inline bool containsIgnoreCase(std::string_view text, std::string_view needle) {
    return findIgnoreCase(text, needle) != std::string_view::npos;
}

// printf's "%.*f" in the C form.
inline std::string fixed(double value, int decimals) {
    char text[400];  // DBL_MAX has 309 digits before the point
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::string(text, r.ptr) : std::string();
}

// The shortest C-form text that reads back as the same value ("0.25", "1e+300").
inline std::string number(double value) {
    char text[64];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    return r.ec == std::errc() ? std::string(text, r.ptr) : std::string();
}

// A finite decimal number in the C form, the whole text: an optional sign, digits with at most one
// point, an optional exponent ("0.25", "-3", "+1e3", ".5"). Blanks, commas, hexadecimal, "inf",
// "nan" and values out of range are refused.
inline bool parseNumber(std::string_view text, double* value) {
    // from_chars takes a '-' but no '+'.
    const size_t first = !text.empty() && (text.front() == '+' || text.front() == '-') ? 1 : 0;
    if (text.size() <= first || !(isDigit(text[first]) || text[first] == '.')) return false;
    if (text.front() == '+') text.remove_prefix(1);
    double parsed = 0;
    const std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(parsed)) return false;
    if (value != nullptr) *value = parsed;
    return true;
}

}  // namespace Ascii
}  // namespace Container

#endif
