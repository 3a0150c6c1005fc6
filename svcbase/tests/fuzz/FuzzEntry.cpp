/*
 * Runs one byte string through the search query filter, the phone, e-mail and URI parsers and the
 * MIME type reader, and holds each result against rules worked out again from the input text.
 * runOne turns the bytes into a string and hands it to the checkers in turn. A checker answers
 * with an empty string when its rules hold, or with the text of the first broken one, which ends
 * the run. They share no state, so their order only decides which failure is reported first.
 */
#include "FuzzEntry.h"

#include <string.h>

#include <sstream>

#include "Email.h"
#include "MimeType.h"
#include "PhoneNumber.h"
#include "SearchQueryFilter.h"
#include "Uri.h"

namespace svcbasefuzz {

namespace {
using CommonPlugin::SearchQueryFilter;

// ASCII letters only, whatever the locale, so bytes of 0x80 and above stay as they are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Ids 0 to 9 and 27 may hold several values; checkFilter asks this only after a successful parse.
bool onceOnly(int id) { return (id >= 10 && id <= 26) || id >= 28; }

std::string checkFilter(const std::string& text) {
    SearchQueryFilter filter(text);
    // A refused query is no failure here: the terms it left behind are still checked, save for the
    // once-only rule.
    bool ok = filter.parse();
    const std::string lowered = lower(text);
    // Goes far beyond the highest keyword, 31, so that a term filed under a wrong number is
    // noticed.
    for (int id = 0; id < 256; ++id) {
        SearchQueryFilter::KeywordId k = static_cast<SearchQueryFilter::KeywordId>(id);
        size_t n = filter.size(k);
        if (n == 0) continue;
        if (id == 13 || id > 31) return "a keyword number no keyword has: " + std::to_string(id);
        if (id == SearchQueryFilter::FULL_SEARCH && n > 1) return "more than one full-search line";
        if (ok && onceOnly(id) && n > 1) return "a once-only keyword holds two values";
        if (id == SearchQueryFilter::FULL_SEARCH) continue;  // joined words, checked below
        for (SearchQueryFilter::const_iterator it = filter.begin(k); it != filter.end(k); ++it) {
            // Every term is a piece of the query (bare words lower-cased).
            const std::string& term = *it;
            // For the query "Foo" the bare term "foo" is found only in the lowered text; other
            // keywords must keep the query's case.
            bool found = text.find(term) != std::string::npos || (id == 0 && lowered.find(term) != std::string::npos);
            if (!found) return "a term that is not in the query";
            if (term.find(' ') != std::string::npos && id == 0) return "an unqualified term holding a space";
        }
    }
    // Parsing again gives the same terms.
    SearchQueryFilter again(text);
    if (again.parse() != ok) return "a second parse disagrees";
    // 32 ids are enough: the first loop has already returned if a higher one held a term.
    for (int id = 0; id < 32; ++id) {
        SearchQueryFilter::KeywordId k = static_cast<SearchQueryFilter::KeywordId>(id);
        if (filter.findSet(k) != again.findSet(k)) return "a second parse gives other terms";
    }
    return "";
}

std::string checkPhone(const std::string& text) {
    CommonPlugin::PhoneNumber n("unchanged");
    bool ok = CommonPlugin::PhoneNumber::parse(text, &n);
    // The empty text needs its own test, since find_first_not_of finds nothing wrong in it.
    bool valid = !text.empty() && text.find('\0') == std::string::npos &&
                 text.find_first_not_of(CommonPlugin::PhoneNumber::ALLOWED_CHARACTERS) == std::string::npos;
    if (ok != valid) return "phone number accepted or refused wrongly";
    if (ok ? n.number != text : n.number != "unchanged") return "phone number result wrong";
    std::ostringstream vcard;
    // The type comes from the input's first byte, so values outside the enum are tried too. A
    // refused number is written as well, as "unchanged".
    n.vCard(vcard, static_cast<CommonPlugin::PhoneNumber::Type>(text.empty() ? 0 : text[0]));
    std::string line = vcard.str();
    // The first CR or LF must be the last character: "TEL:1\n" passes, while "TEL:1\r\n" or a
    // break inside the value fails.
    if (line.empty() || line.back() != '\n' || line.find_first_of("\r\n") != line.size() - 1)
        return "TEL line broken by its value";
    return "";
}

std::string checkEmail(const std::string& text) {
    CommonPlugin::Email e;
    // Every text must be accepted as it stands, even an empty one.
    if (!CommonPlugin::Email::parse(text, &e) || e.address != text) return "e-mail parse changed the text";
    std::ostringstream vcard;
    e.vCard(vcard);
    std::string line = vcard.str();
    if (line.find_first_of("\r\n") != line.size() - 1) return "EMAIL line broken by its value";
    std::istringstream in(text);
    CommonPlugin::Email word;
    in >> word;
    // Extraction may fail, but a successful one must give a non-empty piece of the text.
    if (!in.fail() && (word.address.empty() || text.find(word.address) == std::string::npos))
        return "e-mail extraction read something not in the text";
    return "";
}

std::string checkUri(const std::string& text) {
    CommonPlugin::Uri u("unchanged", CommonPlugin::Uri::MAILTO);
    if (!CommonPlugin::Uri::parse(text, &u)) {
        // Both fields start with known values, so a refused parse that wrote to either shows.
        if (u.address != "unchanged" || u.protocol != CommonPlugin::Uri::MAILTO) return "failed URI parse changed the value";
        return "";
    }
    if (u.protocol != CommonPlugin::Uri::TEL && u.protocol != CommonPlugin::Uri::MAILTO) return "URI without protocol";
    if (u.address.empty()) return "URI with an empty address";
    const std::string protocol = u.protocol == CommonPlugin::Uri::TEL ? "tel" : "mailto";
    if (text.compare(0, protocol.size(), protocol) != 0) return "URI protocol not at the start";
    // White space may stand before the colon: in "tel \t:12" the search starts at 3, finds the
    // colon at 5 and the address is "12", which writes back as "tel:12".
    size_t colon = text.find_first_not_of(" \t\n\v\f\r", protocol.size());
    if (colon == std::string::npos || text[colon] != ':' || text.substr(colon + 1) != u.address)
        return "URI address is not the text after the colon";
    std::ostringstream out;
    out << u;
    if (out.str() != protocol + ":" + u.address) return "URI does not write back";
    return "";
}

std::string checkMime(const std::string& text) {
    CommonPlugin::MimeType t("unchanged");
    std::istringstream in(text);
    in >> t;
    if (in.fail() && t.text() != "unchanged") return "failed MIME read changed the value";
    // Any text must get some type as a file name, even without an extension.
    CommonPlugin::MimeType byName = CommonPlugin::MimeType::parseMimeTypeFromFileName(text);
    if (byName.text().empty()) return "a file name without a type";
    return "";
}
}  // namespace

std::string runOne(const uint8_t* data, size_t size) {
    // Built with its length, so zero bytes inside the input reach the parsers.
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A checker added to this list needs the same signature, or the list's type can't be deduced.
    for (auto check : {checkFilter, checkPhone, checkEmail, checkUri, checkMime}) {
        std::string failure = check(text);
        if (!failure.empty()) return failure;
    }
    return "";
}

}  // namespace svcbasefuzz
