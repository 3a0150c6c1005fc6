// The opening of every paged list request: the collection's revision as a weak entity tag, 304
// for a client whose copy is current (before any parameter is read), then the paging and the
// sort parameters.
#ifndef SVCBASE_LISTREQUEST_H
#define SVCBASE_LISTREQUEST_H

#include <stdint.h>

#include <functional>
#include <string>

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "ServiceReply.h"
#include "SvcbaseExport.h"

namespace CommonPlugin {

// `revision` asks the data interface. False after answering: 500 with `failure` when there is no
// revision, 304 when the request's If-None-Match equals the tag. On true *tag is W"revision".
SVCBASE_EXPORT bool revisionTag(Container::HttpRequest& request, Container::HttpResponse& response,
                                const std::function<bool(std::string*)>& revision, const char* failure, std::string* tag);

// The texts of the 400 answers of one service's lists.
struct ListParameterTexts {
    const char* badStartIndex;
    const char* badMaxItems;
    const char* badSort;
};

// startIndex and maxItems (defaults 0 and 10000), then "sort" with the enumeration's reader (the
// default is what *sort holds); false after answering 400.
template <class E>
bool readListParameters(Container::HttpRequest& request, Container::HttpResponse& response, const ListParameterTexts& texts,
                        uint32_t* startIndex, uint32_t* maxItems, E* sort) {
    return readPaging(request, response, startIndex, maxItems, texts.badStartIndex, texts.badMaxItems) &&
           readEnumParameter(request, response, "sort", sort, texts.badSort);
}

}  // namespace CommonPlugin

#endif
