// The route table every plugin answers its URLs with.
#ifndef SVCBASE_ROUTES_H
#define SVCBASE_ROUTES_H

#include <stddef.h>

#include <string>

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "SvcbaseExport.h"

namespace CommonPlugin {

typedef void (*RequestHandler)(Container::HttpRequest&, Container::HttpResponse&);

struct MethodRoute {
    const char* method;  // null ends the list; a null first method accepts every method
    RequestHandler handler;
};

// A test of the whole path, for URL shapes a prefix cannot tell apart.
typedef bool (*PathTest)(const std::string& path);

struct Route {
    const char* path;
    bool exact;  // the whole path, else a prefix
    MethodRoute methods[6];
    PathTest matches = nullptr;  // when set, the path must pass it as well
};

// Runs the handler of the first route whose path matches and that serves the method. The first
// matching path decides: a method it does not serve is not looked for further down. False when
// nothing was run (the caller answers its 404).
SVCBASE_EXPORT bool routeRequest(const Route* routes, size_t count, Container::HttpRequest& request,
                                 Container::HttpResponse& response);

template <size_t N>
bool routeRequest(const Route (&routes)[N], Container::HttpRequest& request, Container::HttpResponse& response) {
    return routeRequest(routes, N, request, response);
}

}  // namespace CommonPlugin

#endif
