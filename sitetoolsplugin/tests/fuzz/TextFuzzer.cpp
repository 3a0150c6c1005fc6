// Fuzz target over the site tools' text and date helpers that read client text: RFC 822 dates
// (If-Modified-Since), Accept-Language and the language reply, the decimal readers, the
// splitting, trimming and percent-encoding helpers. Each result is checked against what the
// helper promises.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "SiteToolsHandlers.h"
#include "SiteToolsHelpers.h"
#include "SiteToolsWork.h"
#include "vorla/testing/FuzzInput.h"
#include "vorla/testing/HttpDoubles.h"

using vorla::testing::fuzzFailure;

namespace {

// These are the unreserved characters of RFC 3986. checkSplitting lets them stand bare in
// percent-encoded text and reports any other byte that is not part of an escape.
bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

void checkDate(const std::string& text) {
    // The reader gets a C string, so bytes after the first NUL in the input play no part in the
    // result.
    const time_t t = decodeRFC822Date(text.c_str());
    // What the writer makes of an instant, the reader gives back (four-digit years after 1970,
    // where local time is whole minutes from UTC).
    if (t >= 0 && t < 253402214400LL) {
        // The text is released with free below. An empty one skips the read-back check, while a
        // null one is a failure.
        char* written = toRfc822(t);
        if (!written) fuzzFailure("toRfc822 gave no text");
        if (written[0] != '\0' && decodeRFC822Date(written) != t) fuzzFailure("date does not read back", written);
        free(written);
    }
}

void checkLanguage(const std::string& value) {
    const int index = SiteTools::matchLanguage(value);
    // -1 is a valid answer and means no match. The range has to be checked before the index is
    // used to read languageTable below.
    if (index < -1 || index >= SiteTools::LANGUAGE_COUNT) fuzzFailure("language index out of the table", value);
    std::string item = value;
    if (SiteTools::normalizeLangString(item) && item.size() > 5) fuzzFailure("normalised tag too long", item);

    vorla::testing::FakeRequest request;
    request.setTarget("/ws/fcgiphp/detectLanguage");
    request.setHeader("Accept-Language", value);
    vorla::testing::FakeResponse response;
    SiteTools::detectLanguage(request, response);
    // The expected body is built from the index found above, so the handler and matchLanguage must
    // agree. With index -1 the default has to be en-GB.
    const std::string expected =
        std::string("{\"defaultLanguage\":\"") + (index == -1 ? "en-GB" : SiteTools::languageTable[index]) + "\"}";
    if (response.status() != 200 || response.body() != expected) fuzzFailure("language reply", response.raw());
}

// The first two readers only have to return, whatever the text. platformCode also has to stay
// within 0 to 10.
void checkNumbers(const std::string& text) {
    (void)SiteTools::decimalValue(text);
    (void)SiteTools::getIntValue(text);
    const int code = SiteTools::platformCode(text);
    if (code < 0 || code > 10) fuzzFailure("platform code", text);
}

// Splits the text as a caller would and joins the pieces again. For "a,b" and a comma, the calls
// give "a" with index 1, then "b" with -1.
void checkSplitting(const std::string& text, char sep) {
    std::string joined;
    int from = 0;
    for (int pieces = 0;; ++pieces) {
        // Every round but the last uses up one separator, so n bytes give at most n + 1 pieces.
        // This also ends the loop if the index stops moving.
        if (pieces > static_cast<int>(text.size()) + 1) fuzzFailure("breakString does not advance", text);
        std::string piece;
        const int at = SiteTools::breakString(piece, text, sep, from);
        joined += piece;
        if (at == -1) break;
        if (at < from || at >= static_cast<int>(text.size()) || text[at] != sep) fuzzFailure("breakString index", text);
        joined += sep;
        // After a separator in last place this equals text.size(), so breakString must accept a
        // start at the very end.
        from = at + 1;
    }
    if (joined != text) fuzzFailure("breakString pieces do not join to the text", text);

    std::string trimmed = text;
    SiteTools::trim(trimmed, SiteTools::TRIM_BOTH);
    if (text.find(trimmed) == std::string::npos) fuzzFailure("trim made a text that is not in the input", text);
    char* copy = strdup(text.c_str());
    if (trimString(copy, 3) != copy) fuzzFailure("trimString moved its text");
    free(copy);

    std::string encoded;
    SiteTools::urlEncode(encoded, text);
    std::string decoded;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            // Both digits must exist before they are read: "%4" has size 2, and 0 + 2 >= 2 reports
            // it.
            if (i + 2 >= encoded.size()) fuzzFailure("cut escape", encoded);
            decoded += asciiToChar(encoded[i + 1], encoded[i + 2]);
            i += 2;
        } else if (unreserved(encoded[i])) {
            decoded += encoded[i];
        } else {
            fuzzFailure("reserved byte left unencoded", encoded);
        }
    }
    if (decoded != text) fuzzFailure("percent-encoding does not decode to the text", text);

    char* clean = SiteTools::sanitizeString(text.c_str());
    if (!clean || strchr(clean, '\\')) fuzzFailure("sanitizeString kept a backslash", text);
    free(clean);

    std::string replaced = text;
    SiteTools::replaceAll(replaced, "\\", "\\\\");
    // Each backslash becomes two, so the size grows by their number: three bytes with one
    // backslash become four.
    if (replaced.size() != text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '\\')))
        fuzzFailure("replaceAll", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    vorla::testing::FuzzInput input(data, size);
    // The reads consume the input in order, so changing their order gives saved inputs another
    // meaning. The separator can be any byte, NUL included.
    const char sep = static_cast<char>(input.byte());
    const std::string date = input.text();
    const std::string language = input.text();
    const std::string other = input.rest();
    checkDate(date);
    checkLanguage(language);
    checkNumbers(other);
    checkSplitting(other, sep);
    checkSplitting(language, ',');
    return 0;
}
