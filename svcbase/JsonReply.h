// A JSON reply whose length is announced: for the small, cacheable descriptions a service gives of
// itself (capabilities, supported types), which are built whole before they are sent.
#ifndef SVCBASE_JSONREPLY_H
#define SVCBASE_JSONREPLY_H

#include <string>

#include "HttpResponse.h"
#include "SvcbaseExport.h"

namespace CommonPlugin {

// 200 with, in this order, Content-Type (the services' JSON type), ETag, Cache-Control,
// Content-Length (the body's bytes) and, when given, Vary; then the body.
SVCBASE_EXPORT void sendJsonWithLength(Container::HttpResponse& response, const std::string& tag, const char* cacheControl,
                                       const std::string& body, const char* vary = nullptr);

}  // namespace CommonPlugin

#endif
