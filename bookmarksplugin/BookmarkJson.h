// The reply bodies of the bookmarks service, written without white space.
#ifndef BOOKMARKSPLUGIN_BOOKMARKJSON_H
#define BOOKMARKSPLUGIN_BOOKMARKJSON_H

#include <ostream>

#include "BookMark.h"

// {"id":"...","url":"...","title":"..."}, every text escaped.
void writeBookmarkJson(std::ostream& out, const Container::BookMark& bookmark);

// {"items":[bookmark,...],"size":estimatedResultSize}
void writeBookmarkPage(std::ostream& out, const Container::BookMarkList& page);

#endif
