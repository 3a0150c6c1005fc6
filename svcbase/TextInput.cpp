/*
 * Tests a request's texts for valid UTF-8 and answers 400 when one fails. allowTexts calls
 * textsAreUtf8 and, on false, refuseNonUtf8Text. The path, if the rule includes it, is tested as
 * url().path() gives it, query names and values after percent-decoding; the first bad text ends
 * the check.
 */
#include "TextInput.h"

#include "Container.h"
#include "Reply.h"
#include "StrayBytes.h"

namespace CommonPlugin {

const char* const NOT_UTF8_TEXT = "The text is not valid UTF-8";

namespace {

Container::Logger* const logger = Container::Logger::logger("svcbase/TextInput");

// An escape of a stray byte at text[at]: ED B2 80 to ED B3 BF.
bool escapeAt(const std::string& text, size_t at) {
    // Mask 0xFE lets both B2 and B3 through; the length test keeps all three reads inside the
    // text.
    return at + 2 < text.size() && static_cast<unsigned char>(text[at]) == 0xED &&
           (static_cast<unsigned char>(text[at + 1]) & 0xFE) == 0xB2 && (static_cast<unsigned char>(text[at + 2]) & 0xC0) == 0x80;
}

// The query's parameters as the request reads them (HttpRequestImpl): pieces between '&', the
// name before the first '=', both percent-decoded with '+' as a blank.
template <typename Visit>
bool everyParameter(const std::string& query, Visit visit) {
    // With "a=1&" the last round starts at 4, the size, and finds an empty piece; start then
    // becomes 5 and the loop ends.
    for (size_t start = 0; start <= query.size();) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string piece = query.substr(start, end - start);
        const size_t eq = piece.find('=');
        // Splitting comes before decoding, so an encoded %26 or %3D stays inside its name or
        // value.
        const std::string name = Container::StringUtility::urlDecode(piece.substr(0, eq), true);
        const std::string value = eq == std::string::npos ? std::string() : Container::StringUtility::urlDecode(piece.substr(eq + 1), true);
        if (!piece.empty() && !visit(name, value)) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

bool isText(const std::string& text, bool escapes) {
    for (size_t i = 0; i < text.size();) {
        size_t step = utf8SequenceAt(text.data(), text.size(), i);
        if (step == 0 && escapes && escapeAt(text, i)) step = 3;
        // Must come before the advance: a step of 0 would test the same byte forever.
        if (step == 0) return false;
        i += step;
    }
    return true;
}

bool textsAreUtf8(Container::HttpRequest& request, const TextRule& rule) {
    if (rule.path && !isText(request.url().path(), rule.escapes)) return false;
    return everyParameter(request.url().query(), [&rule](const std::string& name, const std::string& value) {
        // A file parameter's name is still tested; only its value is exempt.
        if (!isText(name, rule.escapes)) return false;
        for (const std::string& file : rule.fileParameters)
            if (name == file) return true;
        return isText(value, rule.escapes);
    });
}

void refuseNonUtf8Text(Container::HttpResponse& response, const std::string& where) {
    // The escaped copy is built only when the warning will be written.
    if (logger->enabled(Container::LOG_WARNING))
        logger->warning("refused %s: a text is not valid UTF-8", escapeStrayBytes(where).c_str());
    writeError(response, 400, NOT_UTF8_TEXT);
}

bool allowTexts(Container::HttpRequest& request, Container::HttpResponse& response, const TextRule& rule) {
    if (textsAreUtf8(request, rule)) return true;
    refuseNonUtf8Text(response, request.method() + " " + request.url().path());
    return false;
}

}  // namespace CommonPlugin
