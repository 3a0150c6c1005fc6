// Names that are not UTF-8, in replies and in URLs: every byte of a name that is not part of valid
// UTF-8 is written as the code point U+DC00 plus the byte (U+DC80 to U+DCFF), in JSON as \udcXX
// and in a URL as their UTF-8 form, ED B2 80 to ED B3 BF (which lighttpd passes). Those bytes are
// never valid UTF-8 themselves, so a name on disk that holds them has them escaped byte by byte
// too: the mapping is one to one, and what it writes is valid UTF-8 besides the escapes.
#ifndef SVCBASE_STRAYBYTES_H
#define SVCBASE_STRAYBYTES_H

#include <stddef.h>

#include <string>

#include "SvcbaseExport.h"

namespace CommonPlugin {

// The length of the valid UTF-8 sequence that begins at text[at] (1 for ASCII), or 0 when the byte
// there begins none: a stray or missing continuation byte, an overlong form, a surrogate, a code
// point past U+10FFFF.
SVCBASE_EXPORT size_t utf8SequenceAt(const char* text, size_t length, size_t at);

// True when the text is valid UTF-8.
SVCBASE_EXPORT bool isValidUtf8(const std::string& text);

// The bytes (a name or path as the file system has it) with each stray byte written in the escape
// form: the text that names them in a URL.
SVCBASE_EXPORT std::string escapeStrayBytes(const std::string& bytes);

// The text with each escape taken as its byte: the name that escapeStrayBytes wrote, and the
// bytes a URL or a form names. Anything else stays as it is.
SVCBASE_EXPORT std::string unescapeStrayBytes(const std::string& text);

}  // namespace CommonPlugin

#endif
