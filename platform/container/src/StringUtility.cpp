// Small text helpers and random bytes.
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <vector>

#include "Container.h"

namespace Container {

namespace RandomNumber {
// Fills buffers with random bytes from the kernel and holds the text helpers for case, trimming,
// formatting, percent coding and UTF-8 checks. Random bytes come from getrandom, and what it
// leaves missing from /dev/urandom; if the buffer is still short, raiseError throws, so a normal
// return means a full buffer. The variadic format goes through vformat, which measures first and
// switches to the C locale for the time of the call. The text helpers share no changing state,
// just a C locale object made once.
void get(unsigned char* buffer, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = getrandom(buffer + done, n - done, 0);
        if (r < 0) {
            // A signal is no failure, so the call is repeated. Other errors, such as a kernel
            // without getrandom, lead on to the device, which continues at done.
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<size_t>(r);
    }
    if (done == n) return;
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    while (fd >= 0 && done < n) {
        ssize_t r = ::read(fd, buffer + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    if (fd >= 0) ::close(fd);
    if (done < n) raiseError("no random bytes available");
}
}  // namespace RandomNumber

namespace StringUtility {

// Reads one word in any letter case. An unknown word sets failbit and leaves b.value as it was,
// like a failed read of a number.
std::istream& operator>>(std::istream& in, ParsedBoolean& b) {
    std::string word;
    if (!(in >> word)) return in;
    word = toLower(word);
    if (word == "true" || word == "1" || word == "yes") {
        b.value = true;
    } else if (word == "false" || word == "0" || word == "no") {
        b.value = false;
    } else {
        in.setstate(std::ios::failbit);
    }
    return in;
}

std::string toLower(const std::string& s) { return Ascii::toLower(s); }

std::string toUpper(const std::string& s) { return Ascii::toUpper(s); }

std::string trim(const std::string& s) {
    static const char* space = " \t\r\n\f\v";
    std::string::size_type b = s.find_first_not_of(space);
    // A text of blanks alone ends here, so the search from the back below does find a character.
    if (b == std::string::npos) return std::string();
    std::string::size_type e = s.find_last_not_of(space);
    return s.substr(b, e - b + 1);
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& s, const std::string& suffix) {
    // The size test has to come first: with a longer suffix the subtraction would wrap round.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string r = vformat(fmt, ap);
    va_end(ap);
    return r;
}

namespace {
// printf's numbers in the C form on this thread while it lives, whatever setlocale chose.
class CLocaleScope {
public:
    // uselocale changes the calling thread alone, so others keep their locale. If the C locale
    // cannot be made, _previous stays 0 and the destructor restores nothing.
    CLocaleScope() : _previous(cLocale() ? uselocale(cLocale()) : static_cast<locale_t>(0)) {}
    ~CLocaleScope() {
        if (_previous) uselocale(_previous);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    static locale_t cLocale() {
        // Made once and kept, since every scope uses the same object.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        return c;
    }
    locale_t _previous;
};
}  // namespace

std::string vformat(const char* fmt, va_list args) {
    if (!fmt) return std::string();
    CLocaleScope cForm;
    char small[512];
    va_list copy;
    // vsnprintf uses up the list it is given, and a long text needs a second run over the
    // arguments.
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return std::string();
    // n leaves out the terminator: 511 characters still fit the small buffer, while 512 need a
    // second run into 513 bytes.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    va_copy(copy, args);
    vsnprintf(big.data(), big.size(), fmt, copy);
    va_end(copy);
    return std::string(big.data(), static_cast<size_t>(n));
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// Malformed escapes such as "%4" or "%zz" stay as they are.
std::string urlDecode(const std::string& s, bool plusAsSpace) {
    std::string r;
    r.reserve(s.size());
    for (std::string::size_type i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%' && i + 2 < s.size()) {
            int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                r += static_cast<char>(hi * 16 + lo);
                i += 2;
                // Skips the test for '+' below, so "%2B" gives a real plus even when plusAsSpace
                // is set.
                continue;
            }
        }
        if (c == '+' && plusAsSpace) c = ' ';
        r += c;
    }
    return r;
}

std::string urlEncode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string r;
    // The worst case is three characters for one byte.
    r.reserve(s.size() * 3);
    // Taken as unsigned, so bytes from 0x80 up give a valid index into hex. A space, 0x20, becomes
    // "%20".
    for (unsigned char c : s) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.' || c == '~';
        if (unreserved) {
            r += static_cast<char>(c);
        } else {
            r += '%';
            r += hex[c >> 4];
            r += hex[c & 15];
        }
    }
    return r;
}

// Returns the length of the valid UTF-8 sequence that starts at that byte, or 0. The caller must
// keep at below length. The bytes E2 82 AC build 0x2, 0x82 and 0x20AC, and give 3.
size_t utf8SequenceAt(const char* text, size_t length, size_t at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) return 1;
    size_t n;
    unsigned long point;
    // C0 and C1 could start nothing but overlong forms, and 80 to BF are continuation bytes, so
    // they end in the 0 below.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        point = c & 0x07;
    } else {
        return 0;
    }
    // The text ends within the sequence; tested before the loop reads on.
    if (length - at < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return 0;
        point = (point << 6) | (next & 0x3F);
    }
    // Rejects a point written with more bytes than it needs: E0 80 80 gives 0, below the least
    // value 0x800 for three bytes. Surrogates and points above 0x10FFFF fail as well.
    const unsigned long least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
    return n;
}

}  // namespace StringUtility
}  // namespace Container
