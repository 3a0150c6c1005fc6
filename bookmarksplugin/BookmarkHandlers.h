// The handlers of the bookmarks service, called by the router in bookmarksplugin.cpp.
#ifndef BOOKMARKSPLUGIN_BOOKMARKHANDLERS_H
#define BOOKMARKSPLUGIN_BOOKMARKHANDLERS_H

#include "Container.h"
#include "HttpRequest.h"
#include "HttpResponse.h"

void handleListBookmarks(Container::HttpRequest& request, Container::HttpResponse& response);
void handleAddBookmark(Container::HttpRequest& request, Container::HttpResponse& response);
void handleGetBookmark(Container::HttpRequest& request, Container::HttpResponse& response);
void handleEditBookmark(Container::HttpRequest& request, Container::HttpResponse& response);
void handleDeleteBookmark(Container::HttpRequest& request, Container::HttpResponse& response);

// The logger of the entry, the router and the handlers, "bookmarksplugin".
Container::Logger* bookmarksLogger();

#endif
