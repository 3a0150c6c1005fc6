/*
 * Dispatches a request by scanning a route table in order, first by path and then by method; a
 * longer prefix therefore has to stand before a shorter one that covers it.
 */
#include "Routes.h"

#include <cstring>
#include <string>

namespace CommonPlugin {

bool routeRequest(const Route* routes, size_t count, Container::HttpRequest& request, Container::HttpResponse& response) {
    const std::string path = request.url().path();
    if (path.empty()) return false;
    const std::string method = request.method();
    for (size_t r = 0; r < count; ++r) {
        const Route& route = routes[r];
        // A prefix is a plain text match: "/a" also takes "/abc", while a path shorter than the
        // prefix fails.
        if (!(route.exact ? path == route.path : path.compare(0, std::strlen(route.path), route.path) == 0)) continue;
        if (route.matches && !route.matches(path)) continue;
        if (!route.methods[0].method) {
            route.methods[0].handler(request, response);
            return true;
        }
        for (const MethodRoute& m : route.methods) {
            if (!m.method) break;
            if (method == m.method) {
                m.handler(request, response);
                return true;
            }
        }
        return false;
    }
    return false;
}

}  // namespace CommonPlugin
