// Text, date and file helpers of the site tools handlers. None logs, none keeps state between
// calls, all may run on several threads at once.
#ifndef SITETOOLSPLUGIN_SITETOOLSHELPERS_H
#define SITETOOLSPLUGIN_SITETOOLSHELPERS_H

#include <stdint.h>
#include <time.h>

#include <string>

// ---------------------------------------------------------------- plain names, C texts
extern "C" {

// 'A'..'Z' for 'a'..'z'; any other code unchanged.
int toUppercase(int c);
// 0..15 for a hexadecimal digit of either case, 0 for anything else.
int hexToByteValue(char c);
// The byte written by two hexadecimal digits.
char asciiToChar(char hi, char lo);
// The uppercase hexadecimal digit of the low 4 bits, and of bits 4 to 7.
char getAsciiNibble(int v);
char getAsciiUpperNibble(int v);

// "Thu, 17 Dec 2026 01:02:03 +0100" in local time; allocated with malloc, released with free.
char* toRfc822(time_t t);
// The instant an RFC 822 date names (with or without weekday and seconds), or -1.
time_t decodeRFC822Date(const char* text);

// The index of the first entry equal to text, or -1.
int decodeValue(const char* const* table, int count, const char* text);
// The index of the first entry whose first n characters are those of text, or -1.
int decodeValueStartWith(const char* const* table, int count, const char* text, int n);

// In place: flag 1 removes leading white space, flag 2 trailing; returns s (null stays null).
char* trimString(char* s, int flags);

}  // extern "C"

namespace SiteTools {

enum TrimFlags { TRIM_LEADING = 1, TRIM_TRAILING = 2, TRIM_BOTH = 3 };

struct FileStat {
    int64_t size = 0;   // bytes
    int64_t mtime = 0;  // seconds since the epoch
    bool isDirectory = false;
    bool isLink = false;      // not filled: false
    bool isReadOnly = false;  // not filled: false
};

// The status of path (links followed); false, st untouched, when it cannot be read.
bool statFile(FileStat& st, const std::string& path);

// A malloc'd copy of text without its backslashes.
char* sanitizeString(const char* text);
// The whole file, NUL bytes included, into text; false when it cannot be opened or is empty.
bool readFile(const std::string& path, std::string* text);
// A name beside path for a file that is written whole and then renamed over path: unique within
// the process, so that two writers never share one, and hidden (".tmp-NAME.PID.N").
std::string temporaryPathFor(const std::string& path);
// Replaces the file with text, through a temporary file beside it: 0 done, 1 the file could not
// be created, 2 not every byte could be written, 3 the storage had no room (the old file stays).
int writeFile(const std::string& path, const std::string& text);

// Every occurrence of from, left to right, without searching what to brings in; an empty from
// changes nothing.
void replaceAll(std::string& str, const char* from, const char* to);
// One Accept-Language item into the form of the language table ("en_gb;q=1" -> "en-GB"); false
// when it is longer than 5 characters after the cut at ';'.
bool normalizeLangString(std::string& str);
// White space removed in place, as trimString.
std::string& trim(std::string& str, int flags);
// A decimal integer: leading white space, an optional sign, digits up to the first other
// character; 0 without digits; held to the 32-bit range.
int32_t decimalValue(const std::string& str);
// The integer after the first '=' (or at the start when there is none); 0 without digits.
int32_t getIntValue(const std::string& str);
// Appends text[from..next sep) to out; returns the index of that sep, or -1.
int breakString(std::string& out, const std::string& text, char sep, int from);
// Appends the percent-encoding of text: RFC 3986 unreserved characters stay, every other byte
// becomes %XX. The C text ends at its zero byte; a standard string is encoded whole (a zero byte
// becomes %00, so nothing after it is lost).
void urlEncode(std::string& out, const char* text);
void urlEncode(std::string& out, const std::string& text);

}  // namespace SiteTools

#endif
