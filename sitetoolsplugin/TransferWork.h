// The functions behind the download and wallpaper handlers, apart from reading the request and
// writing the reply.
#ifndef SITETOOLSPLUGIN_TRANSFERWORK_H
#define SITETOOLSPLUGIN_TRANSFERWORK_H

#include <stdint.h>

#include <sstream>
#include <string>

#include "HttpResponse.h"

namespace SiteTools {

// ---------------------------------------------------------------- file download
// Status 200 and the blank page followed by {"status":"failure"}, with only Content-Length.
void writeFailurePage(Container::HttpResponse& response);
// The file name of Content-Disposition for a user agent: percent-encoded for the browsers that
// decode it (Internet Explorer, the Android browser but its FROYO release, the Android download
// manager), else as it is, in both cases a quoted-string's content.
std::string dispositionFileName(const std::string& userAgent, const std::string& fileName);
// type/subtype, optionally with parameters, in the header grammar's tokens.
bool isWellFormedMimeType(const std::string& text);

// ---------------------------------------------------------------- wallpaper
struct Dimension {
    int32_t width = -1;  // -1 by -1: not obtained
    int32_t height = -1;
};

// "http://" and the phone's own loopback host, then ":port" unless the port is 80.
std::string loopbackBaseUrl(int port);

extern const char* const homescreen_webservice;  // "/ws/system/homescreen"
extern const char* const imaging_webservice;     // "/ws/mm/img"

// Screen size, picture size, the scaled picture into a temporary file, and that file set as the
// wallpaper, all over HTTP below baseUrl; the temporary file is always removed. Writes nothing to
// out.
// *noSpace (when given) tells whether the scaled copy failed for want of room on the storage.
bool set_as_wallpaper_impl(std::stringstream& out, std::string& baseUrl, std::string& imagePath, bool* noSpace = nullptr);
// GET url and read {"height":H,"width":W} from its body into size; true when the status is 200
// and the whole answer came.
bool getDimensions(std::string& url, Dimension& size);
void parseDimensions(const char* text, Dimension& size);
// Shrinks image to fit limit, keeping its aspect ratio, and appends "WxH".
void appendDimensions(std::string& out, Dimension& image, Dimension& limit);
// Appends the temporary picture's path: the sdcard folder (SDCARD_FOLDER, "/sdcard"), then
// "/outImage-N.png".
void appendTmpFile(std::string& out);

}  // namespace SiteTools

#endif
