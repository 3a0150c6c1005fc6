// The searchQuery parameter of list and search requests: free words and qualified terms
// ("keyword:value", with double quotes around values that hold spaces), split once by parse().
#ifndef SVCBASE_SEARCHQUERYFILTER_H
#define SVCBASE_SEARCHQUERYFILTER_H

#include <stdint.h>

#include <map>
#include <set>
#include <string>

#include "SvcbaseExport.h"

namespace CommonPlugin {

class SVCBASE_EXPORT SearchQueryFilter {
public:
    // The numbers are shared with the Java classes (getFilterTerms): never renumber them.
    enum KeywordId : uint8_t {
        UNQUALIFIED = 0,
        SOURCE_CONTACT_ID = 1,
        DESTINATION_CONTACT_ID = 2,
        FOLDER_ID = 3,
        FLAGS = 4,
        SOURCE = 5,
        THREAD_ID = 6,
        DESTINATION = 7,
        PHONE_NUMBER = 8,
        EMAIL = 9,
        FAVOURITE = 10,
        PATH = 11,
        SELECTED = 12,
        ALBUM_ID = 14,
        ARTIST_ID = 15,
        PLAYLIST_ID = 16,
        FILTER = 17,
        WITH_PHONE_NUMBER = 18,
        MAX_DEPTH = 19,
        DATE_TAKEN = 20,
        DATE_ADDED = 21,
        DATE_MODIFIED = 22,
        TITLE = 23,
        FILE_NAME = 24,
        VIDEO_ID = 25,
        STATUS = 26,
        CALENDAR_ID = 27,
        WITH_EMAILS = 28,
        BEFORE = 29,
        AFTER = 30,
        FULL_SEARCH = 31
    };

    typedef std::set<std::string> TermSet;
    typedef TermSet::const_iterator const_iterator;

    SearchQueryFilter() {}
    explicit SearchQueryFilter(const std::string& queryText) : query(queryText) {}

    // Splits the query into terms, replacing earlier ones. False when a keyword that may come
    // once came twice: parsing stops there and the terms read so far stay.
    bool parse();

    // The texts of one keyword in ascending byte order (a shared empty set when none).
    const TermSet& findSet(KeywordId id) const;
    const_iterator begin(KeywordId id) const { return findSet(id).begin(); }
    const_iterator end(KeywordId id) const { return findSet(id).end(); }
    size_t size(KeywordId id) const { return findSet(id).size(); }
    bool find(KeywordId id, const std::string& text) const;

    // The query text; set it (or pass it to the constructor) before parse().
    std::string query;

private:
    std::map<KeywordId, TermSet> _terms;
};

}  // namespace CommonPlugin

#endif
