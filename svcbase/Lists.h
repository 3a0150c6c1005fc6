// The procedure of every paged list: the list, or the search when the request has a non-empty
// searchQuery, each failure answered with the service's own text.
#ifndef SVCBASE_LISTS_H
#define SVCBASE_LISTS_H

#include <functional>

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "SearchQueryFilter.h"
#include "SvcbaseExport.h"

namespace CommonPlugin {

struct ListTexts {
    const char* listFailure;    // 500: the list could not be had
    const char* badQuery;       // 400: the searchQuery does not parse
    const char* searchFailure;  // 500: the search could not be had
};

// `list()` and `search(filter)` ask the data interface and give its success (a null result is a
// failure too). An empty `search` serves the list whatever the request asks. False after answering.
SVCBASE_EXPORT bool listOrSearch(Container::HttpRequest& request, Container::HttpResponse& response, const ListTexts& texts,
                                 const std::function<bool()>& list,
                                 const std::function<bool(const SearchQueryFilter&)>& search);

}  // namespace CommonPlugin

#endif
