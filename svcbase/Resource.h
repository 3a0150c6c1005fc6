// A downloadable resource: what a service sends for a GET of it, or takes from a request.
#ifndef SVCBASE_RESOURCE_H
#define SVCBASE_RESOURCE_H

#include <string>

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "SvcbaseExport.h"

namespace CommonPlugin {

class SVCBASE_EXPORT Resource {
public:
    Resource() {}
    // Answers a download request for the resource; false when an error reply was sent instead.
    virtual bool send(Container::HttpRequest& request, Container::HttpResponse& response) = 0;
    // Takes the resource from a request; false when an error reply was sent instead.
    virtual bool read(Container::HttpRequest& request, Container::HttpResponse& response) = 0;
    virtual ~Resource() {}

    std::string mimeType;  // announced as Content-Type
    std::string path;      // on the phone
    std::string revision;  // version tag of the content; may be empty
};

}  // namespace CommonPlugin

#endif
