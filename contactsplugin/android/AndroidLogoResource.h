// A contact's picture: sent by the application's Java side, which writes its bytes straight into
// the response (ContactsPlugin.streamLogo). Also carries the path of a picture file a request
// names, and that file opened, which is what Java reads.
#ifndef CONTACTSPLUGIN_ANDROID_ANDROIDLOGORESOURCE_H
#define CONTACTSPLUGIN_ANDROID_ANDROIDLOGORESOURCE_H

#include <stdint.h>

#include <memory>

#include "HandedFile.h"
#include "Resource.h"

class AndroidLogoResource : public CommonPlugin::Resource {
public:
    AndroidLogoResource() : contactId(-1) {}
    ~AndroidLogoResource() override {}

    // 304 when If-None-Match equals W"revision"; otherwise 200 with the MIME type, the tag and the
    // bytes Java writes. False when Java could not send it.
    bool send(Container::HttpRequest& request, Container::HttpResponse& response) override;
    // A picture is never taken from a request body.
    bool read(Container::HttpRequest&, Container::HttpResponse&) override { return false; }

    // The name Java reads the picture a request names by: the file opened at `path` when there is
    // one, else `path`.
    std::string readablePath() const { return file ? file->path() : path; }

    int64_t contactId;  // whose picture; handed to Java by send
    std::shared_ptr<const CommonPlugin::HandedFile> file;
};

#endif
