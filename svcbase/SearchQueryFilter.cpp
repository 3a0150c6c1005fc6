/*
 * Splits a search query at spaces and tabs and files each piece in a set of texts per keyword.
 * Pieces without a colon are free words, stored in lower case and also joined into one full-search
 * line; pieces with a known keyword give a value, which may run across spaces when quoted. Pieces
 * that cannot be read as keyword and value fall back to unqualified terms. The lookups read the
 * sets parse() filled, so they find nothing before it has run.
 */
#include "SearchQueryFilter.h"

#include <string.h>

#include "Constants.h"
#include "Container.h"

namespace CommonPlugin {

namespace {
Container::Logger* logger = Container::Logger::logger("SearchQueryFilter");
// Returned by reference for absent keywords, so it must outlive the call; begin and end of such a
// keyword then come from the same set and compare equal.
const SearchQueryFilter::TermSet emptySet;

// With once set, a second value makes parse() fail; otherwise values collect in the set and
// duplicates merge.
struct Keyword {
    const char* text;
    SearchQueryFilter::KeywordId id;
    bool once;
    const char* repeatWarning;  // null: a repeat fails silently
};

const Keyword keywords[] = {
    {"sourceContactId", SearchQueryFilter::SOURCE_CONTACT_ID, false, nullptr},
    {"destinationContactId", SearchQueryFilter::DESTINATION_CONTACT_ID, false, nullptr},
    {"folderId", SearchQueryFilter::FOLDER_ID, false, nullptr},
    {"flags", SearchQueryFilter::FLAGS, false, nullptr},
    {"source", SearchQueryFilter::SOURCE, false, nullptr},
    {"threadId", SearchQueryFilter::THREAD_ID, false, nullptr},
    {"destination", SearchQueryFilter::DESTINATION, false, nullptr},
    {"phoneNumber", SearchQueryFilter::PHONE_NUMBER, false, nullptr},
    {"email", SearchQueryFilter::EMAIL, false, nullptr},
    {"favourite", SearchQueryFilter::FAVOURITE, true, "favourite must be specified ony once"},
    {"path", SearchQueryFilter::PATH, true, nullptr},
    {"selected", SearchQueryFilter::SELECTED, true, nullptr},
    {"albumId", SearchQueryFilter::ALBUM_ID, true, nullptr},
    {"artistId", SearchQueryFilter::ARTIST_ID, true, nullptr},
    {"playlistId", SearchQueryFilter::PLAYLIST_ID, true, nullptr},
    {Constants::filter, SearchQueryFilter::FILTER, true, "filter may only be specified once"},
    {Constants::withPhoneNumber, SearchQueryFilter::WITH_PHONE_NUMBER, true,
     "withPhoneNumber may only be specified once"},
    {Constants::maxDepth, SearchQueryFilter::MAX_DEPTH, true, "maxDepth may only be specified once"},
    {Constants::dateTaken, SearchQueryFilter::DATE_TAKEN, true, "dateTaken may only be specified once"},
    {Constants::dateAdded, SearchQueryFilter::DATE_ADDED, true, "dateAdded may only be specified once"},
    {Constants::dateModified, SearchQueryFilter::DATE_MODIFIED, true, "dateModified may only be specified once"},
    {Constants::title, SearchQueryFilter::TITLE, true, "title may only be specified once"},
    {Constants::fileName, SearchQueryFilter::FILE_NAME, true, "fileName may only be specified once"},
    {Constants::videoId, SearchQueryFilter::VIDEO_ID, true, "videoId may only be specified once"},
    {Constants::status, SearchQueryFilter::STATUS, true, "status may only be specified once"},
    {Constants::calendarId, SearchQueryFilter::CALENDAR_ID, false, nullptr},
    {Constants::withEmails, SearchQueryFilter::WITH_EMAILS, true, "withEmails may only be specified once"},
    {"before", SearchQueryFilter::BEFORE, true, "before may only be specified once"},
    {"after", SearchQueryFilter::AFTER, true, "after may only be specified once"},
    {"fullSearch", SearchQueryFilter::FULL_SEARCH, true, nullptr},
};

// The text points into the query and has no terminator, so the lengths are compared first. That
// also keeps "source" apart from "sourceContactId". Case matters.
const Keyword* findKeyword(const char* text, size_t length) {
    for (const Keyword& k : keywords)
        if (strlen(k.text) == length && memcmp(k.text, text, length) == 0) return &k;
    return nullptr;
}

// The first position of the byte in [from, to), or npos; never looks past the token.
size_t findIn(const std::string& s, char byte, size_t from, size_t to) {
    // An empty range finds nothing; a hit is turned from a pointer into an index of the whole
    // string.
    const void* hit = memchr(s.data() + from, byte, to - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - s.data()) : std::string::npos;
}

// Finds the next double quote at or after a position. Searches start at increasing positions,
// so remembering the last answer keeps a query full of opening quotes linear.
class QuoteFinder {
public:
    explicit QuoteFinder(const std::string& text) : _text(text), _from(0), _found(0), _valid(false) {}
    size_t find(size_t from) {
        // The last answer holds for any start between the old start and the quote found. With a
        // quote at 10, find(3) scans, find(7) returns 10 without scanning, and find(11) scans
        // again. After npos no later start can find one either.
        if (_valid && from >= _from && (_found == std::string::npos || from <= _found)) return _found;
        _from = from;
        _found = _text.find('"', from);
        _valid = true;
        return _found;
    }

private:
    // Held by reference: the text must stay unchanged while the finder is in use.
    const std::string& _text;
    size_t _from;
    size_t _found;
    bool _valid;
};
}  // namespace

bool SearchQueryFilter::parse() {
    _terms.clear();
    // The full-search line (set 31) is built here and stored whenever parse returns.
    std::string fullLine;
    bool hasFullLine = false;
    // The destructor does the storing, so the early returns with false keep the line too. It is
    // declared after the line and the flag it refers to, hence destroyed before them. Without a
    // free word or fullSearch no entry is made.
    struct StoreFullLine {
        std::map<KeywordId, TermSet>& terms;
        const std::string& line;
        const bool& has;
        ~StoreFullLine() {
            if (has) {
                TermSet& set = terms[FULL_SEARCH];
                set.clear();
                set.insert(line);
            }
        }
    } storeFullLine{_terms, fullLine, hasFullLine};

    QuoteFinder quotes(query);
    const size_t n = query.size();
    size_t p = 0;
    while (p < n) {
        size_t e = query.find_first_of(" \t", p);
        if (e == std::string::npos) e = n;
        const size_t tokenLength = e - p;
        // The first colon splits the token, so "path:a:b" has the value "a:b". Quotes count only
        // in tokens with a colon.
        const size_t c = findIn(query, ':', p, e);
        if (c == std::string::npos) {
            std::string word = query.substr(p, tokenLength);
            word = Container::Ascii::toLower(word);
            logger->trace("unqualified keyword %s", word.c_str());
            _terms[UNQUALIFIED].insert(word);
            if (hasFullLine && !fullLine.empty()) fullLine += ' ';
            fullLine += word;
            hasFullLine = true;
            logger->trace("Adding  [%s] to fullSearch", fullLine.c_str());
            p = e + 1;
            continue;
        }
        const size_t colon = c - p;  // within the token
        // The value runs to the token's end, or to the closing quote when the token holds one.
        size_t valueEnd = e;
        bool quoted = false;
        size_t closing = 0;
        const size_t q = findIn(query, '"', p, e);
        if (q != std::string::npos) {
            // The search covers the whole query, not just the token, which lets a value hold
            // spaces. In path:"a b" x the token ends at 7, the closing quote is at 9, the value is
            // "a b" and reading resumes at 11 with x.
            closing = quotes.find(q + 1);
            if (closing == std::string::npos) {
                logger->warning("End quotes not found!!");
                // Kept as typed, without lower-casing, and not added to the full-search line.
                _terms[UNQUALIFIED].insert(query.substr(p, tokenLength));
                p = e + 1;
                continue;
            }
            quoted = true;
            valueEnd = closing;
        }
        // A closing quote before the colon leaves no keyword and value: an unknown qualifier.
        const Keyword* keyword = valueEnd > c ? findKeyword(query.data() + p, colon) : nullptr;
        if (keyword == nullptr) {
            logger->warning("invalid search qualifier - parsing string as unqualified keyword");
            _terms[UNQUALIFIED].insert(query.substr(p, tokenLength));
            // Resumes after the token even if it opened a quote: foo:"a b" leaves b" to be read as
            // a free word.
            p = e + 1;
            continue;
        }
        size_t valueBegin = c + 1;
        while (valueBegin < valueEnd && query[valueBegin] == '"') ++valueBegin;
        while (valueEnd > valueBegin && query[valueEnd - 1] == '"') --valueEnd;
        // May be empty, as for "path:"; the empty text is stored and counts as a value for the
        // once check.
        std::string value = query.substr(valueBegin, valueEnd - valueBegin);

        if (keyword->id == FULL_SEARCH) {
            // Free words already started the line, so fullSearch has to come before them:
            // "fullSearch:b a" gives the line "b a", while "a fullSearch:b" fails and keeps "a".
            if (hasFullLine) return false;
            logger->trace("%s keyword %s", keyword->text, value.c_str());
            fullLine = value;
            hasFullLine = true;
        } else {
            TermSet& set = _terms[keyword->id];
            if (keyword->once && !set.empty()) {
                if (keyword->repeatWarning) logger->warning("%s", keyword->repeatWarning);
                return false;
            }
            logger->trace("%s keyword %s", keyword->text, value.c_str());
            set.insert(value);
        }
        // Steps over the closing quote and the character after it. At the end of the query this
        // passes n, which ends the loop.
        p = quoted ? closing + 2 : e + 1;
    }
    return true;
}

const SearchQueryFilter::TermSet& SearchQueryFilter::findSet(KeywordId id) const {
    // Uses find, not operator[], so a lookup adds no entry. The reference is good until the next
    // parse(), which clears the map.
    std::map<KeywordId, TermSet>::const_iterator it = _terms.find(id);
    return it != _terms.end() ? it->second : emptySet;
}

bool SearchQueryFilter::find(KeywordId id, const std::string& text) const {
    const TermSet& set = findSet(id);
    // An exact match with case: the free word "Anna" is found as "anna".
    return set.find(text) != set.end();
}

}  // namespace CommonPlugin
