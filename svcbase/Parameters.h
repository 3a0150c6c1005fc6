// Reading a request: unsigned numbers, paging, enumerations, the sort of a list, path segments and
// the server's base URL. A parameter that does not read is answered 400 with the caller's text.
#ifndef SVCBASE_PARAMETERS_H
#define SVCBASE_PARAMETERS_H

#include <stdint.h>

#include <sstream>
#include <string>

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Reply.h"
#include "SvcbaseExport.h"

namespace CommonPlugin {

// An unsigned 32-bit decimal as a stream reads it (blanks and a plus sign skipped, text after the
// number ignored), except that a minus sign fails: a negative count is no count, where a stream
// would turn -1 into 4294967295.
SVCBASE_EXPORT bool readUnsigned(const std::string& text, uint32_t* value);

// The parameter `name` when present (else *value is left as it is); false after answering 400
// with `invalidText` when it does not read.
SVCBASE_EXPORT bool readUnsignedParameter(Container::HttpRequest& request, Container::HttpResponse& response, const char* name,
                                          uint32_t* value, const char* invalidText);

// startIndex and maxItems: the defaults (0, 10000), then each when present; false after 400.
SVCBASE_EXPORT bool readPaging(Container::HttpRequest& request, Container::HttpResponse& response, uint32_t* startIndex,
                               uint32_t* maxItems, const char* invalidStartIndex, const char* invalidMaxItems);

// A parameter read with the type's stream extraction (the services' enumeration readers); absent
// leaves *value as it is; false after answering 400 with `invalidText`.
template <class E>
bool readEnumParameter(Container::HttpRequest& request, Container::HttpResponse& response, const char* name, E* value,
                       const char* invalidText) {
    std::string text;
    if (!request.parameter(name, 0, &text)) return true;
    std::istringstream in(text);
    E e = *value;
    in >> e;
    if (in.fail()) {
        writeError(response, 400, invalidText);
        return false;
    }
    *value = e;
    return true;
}

// The texts of the 400 answers of one service's lists.
struct ListParameterTexts {
    const char* badStartIndex;
    const char* badMaxItems;
    const char* badSort;
};

// startIndex and maxItems (defaults 0 and 10000) and "sort" with the enumeration's reader (the
// default is what *sort holds), the sort after the paging unless `sortFirst`: the first that does
// not read is the one answered. False after answering 400.
template <class E>
bool readListParameters(Container::HttpRequest& request, Container::HttpResponse& response, const ListParameterTexts& texts,
                        uint32_t* startIndex, uint32_t* maxItems, E* sort, bool sortFirst = false) {
    if (sortFirst && !readEnumParameter(request, response, "sort", sort, texts.badSort)) return false;
    if (!readPaging(request, response, startIndex, maxItems, texts.badStartIndex, texts.badMaxItems)) return false;
    return sortFirst || readEnumParameter(request, response, "sort", sort, texts.badSort);
}

// The parameter's first value when it is present and not empty.
SVCBASE_EXPORT bool nonEmptyParameter(Container::HttpRequest& request, const char* name, std::string* value);

// The last segment of a URL path (after its last '/'; the whole path when it has none).
SVCBASE_EXPORT std::string lastPathSegment(const std::string& path);

// Replaces *out with the absolute URL of the server root as the client addressed it, ending
// with "/". Does nothing when out is null.
SVCBASE_EXPORT void makeWebServiceUrl(const Container::HttpRequest& request, std::string* out);

}  // namespace CommonPlugin

#endif
