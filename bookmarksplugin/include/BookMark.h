// One bookmark of the phone's browser and one page of them, as the Java side fills them.
#ifndef BOOKMARKSPLUGIN_BOOKMARK_H
#define BOOKMARKSPLUGIN_BOOKMARK_H

#include <stdint.h>

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "Container.h"

namespace Container {

struct BookMark {
    // The order a page is asked for; Java applies it.
    enum SORTS : uint8_t {
        NATURAL = 0,
        TITLE_ASCENDING = 1,
        TITLE_DESCENDING = 2,
        URL_ASCENDING = 3,
        URL_DESCENDING = 4,
        TIME_ASCENDING = 5,
        TIME_DESCENDING = 6,
        MOST_VISITED = 7
    };

    std::string id;  // opaque, as Java gives it
    std::string title;
    std::string url;
};

struct BookMarkList {
    BookMarkList() : estimatedResultSize(0) {}
    // Shares the bookmark (one more reference) at the end of the page.
    void add(const SharedPtr<BookMark>& bookmark);

    std::vector<SharedPtr<BookMark> > items;
    int32_t estimatedResultSize;  // the size of the whole result, as Java reports it
};

// A sort word, read one character at a time (whatever follows the word stays in the stream);
// a failed read sets the bad bit, logs a warning and leaves the value alone.
std::istream& operator>>(std::istream& in, BookMark::SORTS& sort);
// The sort word; a value without one raises "Unknown sort N".
std::ostream& operator<<(std::ostream& out, BookMark::SORTS sort);

}  // namespace Container

#endif
