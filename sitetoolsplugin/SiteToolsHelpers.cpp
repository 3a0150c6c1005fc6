// Text, date and file helpers of the site tools handlers.
#include "SiteToolsHelpers.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <vector>

#include "Ascii.h"
#include "ClientFile.h"
#include "ClientPath.h"

namespace {

// Supplies the small conversions the request handlers share: digits, dates, table lookups,
// trimming, percent-encoding and whole-file reads and writes. The functions with C linkage work on
// zero-terminated texts, and the ones in the namespace mostly on standard strings, several of them
// resting on the former. Decimal reading passes through one clamped reader and percent-encoding
// through one byte loop, so their rules are kept in one place. The only data that changes between
// calls is an atomic counter for temporary names.
const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Hours are east of UTC, so decodeRFC822Date subtracts them from the clock time to reach UTC.
struct Zone {
    const char* name;
    int hours;
};
const Zone ZONES[] = {{"UT", 0},  {"GMT", 0}, {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6},
                      {"PST", -8}, {"PDT", -7}, {"Z", 0},   {"A", -1},   {"M", -12},  {"N", 1},    {"Y", 12}};

// A decimal as strtol reads it (blanks, sign, digits), held to the int range: no digits give 0.
long readDecimal(const char* text) {
    // Base 10 is fixed so that a leading zero does not mean octal: "08" gives 8 and "0100" gives
    // 100. strtol stops at the first other character, which lets callers pass "01:02:03" and get
    // 1.
    long v = strtol(text, nullptr, 10);
    // Where long is 64 bits wide, the clamp keeps the callers' casts to int from wrapping:
    // "3000000000" gives 2147483647.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return v;
}

// The caller owns the copy and releases it with free; null means that malloc failed.
char* copyOf(const std::string& text) {
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    if (!copy) return nullptr;
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

void appendEncoded(std::string& out, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        // Unsigned, so that bytes from 0x80 up give their two digits from a value of 0 to 255:
        // 0xE9 becomes %E9. A '/' is not in the kept set and becomes %2F.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
            c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += getAsciiUpperNibble(c);
            out += getAsciiNibble(c);
        }
    }
}

// Atomic, so that two threads naming a temporary file for the same path at once draw different
// numbers.
std::atomic<unsigned> temporaryCounter(0);

}  // namespace

extern "C" {

int toUppercase(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// A wrong character gives 0 just as '0' does, so a caller that must tell them apart has to test
// the character first.
int hexToByteValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// The first digit is the high half: '4' and '1' give 4 * 16 + 1 = 65, the letter A.
char asciiToChar(char hi, char lo) { return static_cast<char>(hexToByteValue(hi) * 16 + hexToByteValue(lo)); }

// The mask keeps the index within the 16 digits whatever v is, negative values included.
char getAsciiNibble(int v) { return "0123456789ABCDEF"[v & 0x0F]; }

char getAsciiUpperNibble(int v) { return getAsciiNibble(v >> 4); }

char* toRfc822(time_t t) {
    char* text = static_cast<char*>(malloc(33));
    if (!text) return nullptr;
    struct tm local;
    // The text takes 31 characters and its zero byte, which just fits the limit of 32. A time that
    // cannot be converted gives an empty text, while null is returned only when malloc fails.
    if (!localtime_r(&t, &local) || strftime(text, 32, "%a, %d %b %Y %H:%M:%S %z", &local) == 0) text[0] = '\0';
    return text;
}

time_t decodeRFC822Date(const char* text) {
    if (!text) return -1;
    // Only 19 to 31 characters are a date; anything longer is refused before it is copied.
    const size_t length = strnlen(text, 4096);
    std::string copy(text, length);
    trimString(&copy[0], 3);
    // trimString shortens the text in place without changing the string's own size, so the size is
    // set again before the length test.
    copy.resize(strlen(copy.c_str()));
    if (copy.size() < 19 || copy.size() > 31) return -1;

    std::istringstream in(copy);
    std::string weekday, day, month, year, clock, zone;
    // The length test above guarantees that index 3 exists. A comma there means a weekday comes
    // first; it is read only to step over it.
    if (copy[3] == ',') {
        if (!(in >> weekday >> day >> month >> year >> clock >> zone)) return -1;
    } else if (!(in >> day >> month >> year >> clock >> zone)) {
        return -1;
    }

    struct tm broken;
    memset(&broken, 0, sizeof broken);
    broken.tm_mday = static_cast<int>(readDecimal(day.c_str()));
    broken.tm_mon = decodeValue(MONTHS, 12, month.c_str());
    broken.tm_year = static_cast<int>(readDecimal(year.c_str()) - 1900);
    broken.tm_hour = static_cast<int>(readDecimal(clock.c_str()));
    broken.tm_min = clock.size() > 3 ? static_cast<int>(readDecimal(clock.c_str() + 3)) : 0;
    broken.tm_sec = (clock.size() > 6 && clock[5] == ':') ? static_cast<int>(readDecimal(clock.c_str() + 6)) : 0;
    broken.tm_isdst = 0;
    // timegm takes the fields as UTC; the zone's offset is then removed from the result.
    time_t result = timegm(&broken);

    if (zone[0] == '+' || zone[0] == '-') {
        const long n = readDecimal(zone.c_str());
        // Division and remainder both keep the sign of n, so one formula serves both directions:
        // +0130 gives 60 + 30 = 90 minutes to subtract, and -0530 gives -300 - 30 = -330, which
        // adds 330 minutes.
        result -= static_cast<time_t>(n / 100 * 60 + n % 100) * 60;
    } else {
        // The comparison is case-sensitive, and a name not in the table leaves the time as UTC.
        // EST, at -5, adds five hours.
        for (const Zone& z : ZONES) {
            if (zone == z.name) {
                result -= static_cast<time_t>(z.hours) * 3600;
                break;
            }
        }
    }
    return result;
}

int decodeValue(const char* const* table, int count, const char* text) {
    if (!table || !text) return -1;
    for (int i = 0; i < count; ++i) {
        // Null entries are skipped but still count, so the result remains an index into the
        // caller's table.
        if (table[i] && strcmp(table[i], text) == 0) return i;
    }
    return -1;
}

int decodeValueStartWith(const char* const* table, int count, const char* text, int n) {
    // A negative n would become a huge size_t in strncmp and turn the prefix test into a whole
    // comparison. With n 0 the first entry that is not null matches.
    if (!table || !text || n < 0) return -1;
    for (int i = 0; i < count; ++i) {
        if (table[i] && strncmp(table[i], text, static_cast<size_t>(n)) == 0) return i;
    }
    return -1;
}

char* trimString(char* s, int flags) {
    if (!s) return s;
    size_t length = strlen(s);
    if ((flags & 2) && length > 0) {
        // Stops at the first character without testing it.
        size_t end = length - 1;
        while (end > 0 && Container::Ascii::isSpace(s[end])) --end;
        s[end + 1] = '\0';
        length = end + 1;
    }
    if (flags & 1) {
        size_t start = 0;
        while (start < length && Container::Ascii::isSpace(s[start])) ++start;
        // The regions overlap, hence memmove; the extra byte carries the terminating zero along.
        if (start > 0) memmove(s, s + start, length - start + 1);
    }
    return s;
}

}  // extern "C"

namespace SiteTools {

// The fields are filled only after stat succeeds, so a failure leaves the caller's values as they
// were.
bool statFile(FileStat& st, const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return false;
    st.size = static_cast<int64_t>(info.st_size);
    st.mtime = static_cast<int64_t>(info.st_mtime);
    st.isDirectory = S_ISDIR(info.st_mode);
    st.isLink = false;
    st.isReadOnly = false;
    return true;
}

char* sanitizeString(const char* text) {
    std::string kept;
    if (text) {
        for (const char* p = text; *p; ++p) {
            if (*p != '\\') kept += *p;
        }
    }
    return copyOf(kept);
}

bool readFile(const std::string& path, std::string* text) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    std::string bytes;
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, file)) > 0) bytes.append(block, n);
    fclose(file);
    // An empty file counts as a failure, and text keeps its former content on every false return.
    if (bytes.empty()) return false;
    text->swap(bytes);
    return true;
}

// The folder part is kept, so the later rename stays within one folder: "/a/b.txt" becomes
// "/a/.tmp-b.txt.PID.N".
std::string temporaryPathFor(const std::string& path) {
    std::ostringstream name;
    // A ".tmp-" name, which the start's clean-up removes when a kill left one.
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    name << path.substr(0, start) << ".tmp-" << path.substr(start) << '.' << getpid() << '.'
         << temporaryCounter.fetch_add(1);
    return name.str();
}

int writeFile(const std::string& path, const std::string& text) {
    // The server's own file: the links of its path are followed as they stand, and the writer
    // then follows none.
    std::string resolved;
    // When the path cannot be resolved, the writer is given it as it came and its own outcome
    // decides the result.
    CommonPlugin::AtomicFileWriter file(CommonPlugin::resolveClientPath(path, CommonPlugin::PathUse::TARGET, &resolved) ? resolved : path);
    // The code for a failure is fixed by whether the file opened; lack of room overrides either
    // code with 3.
    const int failed = file.isOpen() ? 2 : 1;
    if (failed == 2 && file.write(text) && file.commit()) return 0;
    return CommonPlugin::isNoSpaceError(file.error()) ? 3 : failed;
}

void replaceAll(std::string& str, const char* from, const char* to) {
    if (!from || !*from) return;
    const std::string replacement = to ? to : "";
    const size_t fromLength = strlen(from);
    size_t position = 0;
    while ((position = str.find(from, position, fromLength)) != std::string::npos) {
        str.replace(position, fromLength, replacement);
        // Stepping past the inserted text ends the loop even when it contains the searched one:
        // "a" to "aa" turns "aba" into "aabaa".
        position += replacement.size();
    }
}

bool normalizeLangString(std::string& str) {
    // The cut comes before the length test, so a quality suffix does not count. It remains cut
    // even when false is returned.
    const size_t cut = str.find(';');
    if (cut != std::string::npos) str.erase(cut);
    const size_t length = str.size();
    if (length > 5) return false;
    // A bare language such as "en" has no region to rewrite and passes unchanged.
    if (length <= 2) return true;
    str[2] = '-';
    if (length >= 4) str[3] = static_cast<char>(toUppercase(static_cast<unsigned char>(str[3])));
    if (length == 5) str[4] = static_cast<char>(toUppercase(static_cast<unsigned char>(str[4])));
    return true;
}

std::string& trim(std::string& str, int flags) {
    // The test for an empty string keeps size() - 1 from wrapping around.
    if ((flags & 2) && !str.empty()) {
        size_t end = str.size() - 1;
        while (end > 0 && Container::Ascii::isSpace(str[end])) --end;
        str.erase(end + 1);
    }
    if (flags & 1) {
        size_t start = 0;
        while (start < str.size() && Container::Ascii::isSpace(str[start])) ++start;
        str.erase(0, start);
    }
    return str;
}

int32_t decimalValue(const std::string& str) { return static_cast<int32_t>(readDecimal(str.c_str())); }

int32_t getIntValue(const std::string& str) {
    const size_t equals = str.find('=');
    return decimalValue(equals == std::string::npos ? str : str.substr(equals + 1));
}

// To walk a list, pass the returned index plus 1 as the next start. With "a,b" and ',', start 0
// appends "a" and returns 1; start 2 appends "b" and returns -1. The last piece is thus delivered
// together with -1, and a start at or past the end appends nothing.
int breakString(std::string& out, const std::string& text, char sep, int from) {
    if (from < 0 || static_cast<size_t>(from) >= text.size()) return -1;
    const size_t at = text.find(sep, static_cast<size_t>(from));
    if (at == std::string::npos) {
        out.append(text, static_cast<size_t>(from), std::string::npos);
        return -1;
    }
    out.append(text, static_cast<size_t>(from), at - static_cast<size_t>(from));
    return static_cast<int>(at);
}

void urlEncode(std::string& out, const char* text) {
    if (text) appendEncoded(out, text, strlen(text));
}

void urlEncode(std::string& out, const std::string& text) { appendEncoded(out, text.data(), text.size()); }

}  // namespace SiteTools
