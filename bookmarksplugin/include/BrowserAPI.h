// The bookmarks service's access to the browser's bookmarks. The handlers reach it only through
// instance(), once per operation.
#ifndef BOOKMARKSPLUGIN_BROWSERAPI_H
#define BOOKMARKSPLUGIN_BROWSERAPI_H

#include <string>

#include "BookMark.h"
#include "Container.h"

namespace Container {

class BrowserAPI {
public:
    // On true the record's id is the new bookmark's.
    virtual bool addBookmark(SharedPtr<BookMark>& bookmark) = 0;
    virtual bool deleteBookmark(const std::string& id) = 0;
    // Updates the bookmark with the record's id.
    virtual bool editBookmark(const SharedPtr<BookMark>& bookmark) = 0;
    // On true *bookmark refers to the record; a null pointer asks nothing and is true.
    virtual bool get(std::string id, SharedPtr<BookMark>* bookmark) = 0;
    // On true *list refers to the page; a null pointer asks nothing and is true.
    virtual bool getBookmarkList(unsigned startIndex, unsigned maxItems, BookMark::SORTS sort, SharedPtr<BookMarkList>* list) = 0;
    // The revision of the whole collection.
    virtual bool getRevision(std::string* revision) = 0;
    virtual ~BrowserAPI() {}

    // The process-wide implementation, made on first use.
    static SharedPtr<BrowserAPI> instance();
};

}  // namespace Container

#endif
