/*
 * Turns a bookmark into one JSON object and a page into a list of such objects with its size. The
 * page writer passes the single-bookmark writer to writeList, so a bookmark looks the same alone
 * and in a list.
 */
#include "BookmarkJson.h"

#include <stdint.h>

#include "Constants.h"
#include "JsonMembers.h"

namespace K = CommonPlugin::Constants;

void writeBookmarkJson(std::ostream& out, const Container::BookMark& bookmark) {
    out << '{';
    CommonPlugin::textMember(out, K::id, bookmark.id);
    CommonPlugin::textMember(out, K::url, bookmark.url);
    CommonPlugin::textMember(out, K::title, bookmark.title, true);
    out << '}';
}

void writeBookmarkPage(std::ostream& out, const Container::BookMarkList& page) {
    // The size is written as the unsigned 32-bit number it is on the wire.
    CommonPlugin::writeList(out, page.items, static_cast<uint32_t>(page.estimatedResultSize),
                            [](std::ostream& o, const Container::SharedPtr<Container::BookMark>& b) { writeBookmarkJson(o, *b); });
}
