// The bookmark page and the text form of its sort orders.
#include "BookMark.h"

#include "EnumText.h"

namespace Container {

namespace {

Logger* const logger = Logger::logger("BookMark");

// Reading and writing share this table, so a new sort order needs one row here to work both ways.
// The longest word, title-descending, has 16 characters; a longer one needs a higher SORT_LIMIT.
const CommonPlugin::EnumText sortWords[] = {
    {BookMark::NATURAL, "natural"},
    {BookMark::TITLE_ASCENDING, "title-ascending"},
    {BookMark::TITLE_DESCENDING, "title-descending"},
    {BookMark::URL_ASCENDING, "url-ascending"},
    {BookMark::URL_DESCENDING, "url-descending"},
    {BookMark::TIME_ASCENDING, "time-ascending"},
    {BookMark::TIME_DESCENDING, "time-descending"},
    {BookMark::MOST_VISITED, "most-visited"},
};

// One more than the longest word.
const size_t SORT_LIMIT = 17;

}  // namespace

void BookMarkList::add(const SharedPtr<BookMark>& bookmark) { items.push_back(bookmark); }

// When the word cannot be read as a sort order, sort keeps the value it had, so a caller can set
// its default before reading.
std::istream& operator>>(std::istream& in, BookMark::SORTS& sort) {
    int value = 0;
    if (CommonPlugin::readEnumText(
            in, sortWords, SORT_LIMIT, logger,
            "sort type type may be natural, title-ascending, title-descending, time-ascending, time-descending or most-visited", &value))
        sort = static_cast<BookMark::SORTS>(value);
    return in;
}

std::ostream& operator<<(std::ostream& out, BookMark::SORTS sort) {
    return out << CommonPlugin::enumText(sortWords, static_cast<int>(sort), "sort");
}

}  // namespace Container
