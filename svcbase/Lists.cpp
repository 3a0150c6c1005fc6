/*
 * Runs a request's list or search callback and answers a failure with the caller's text.
 */
#include "Lists.h"

#include <string>

#include "Constants.h"
#include "Parameters.h"
#include "Reply.h"

namespace CommonPlugin {

bool listOrSearch(Container::HttpRequest& request, Container::HttpResponse& response, const ListTexts& texts,
                  const std::function<bool()>& list, const std::function<bool(const SearchQueryFilter&)>& search) {
    std::string query;
    // An empty std::function tests false, so without a search the query is not even read and
    // cannot cause a 400.
    if (!search || !nonEmptyParameter(request, Constants::searchQuery, &query)) {
        if (list()) return true;
        writeError(response, 500, texts.listFailure);
        return false;
    }
    SearchQueryFilter filter(query);
    if (!filter.parse()) {
        writeError(response, 400, texts.badQuery);
        return false;
    }
    // On success nothing is written here.
    if (search(filter)) return true;
    writeError(response, 500, texts.searchFailure);
    return false;
}

}  // namespace CommonPlugin
