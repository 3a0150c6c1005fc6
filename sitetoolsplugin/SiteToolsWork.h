// The functions that do the work of the site tools handlers, apart from reading the request and
// writing the reply.
#ifndef SITETOOLSPLUGIN_SITETOOLSWORK_H
#define SITETOOLSPLUGIN_SITETOOLSWORK_H

#include <list>
#include <ostream>
#include <sstream>
#include <string>

#include "HttpRequest.h"
#include "HttpResponse.h"

namespace SiteTools {

// ---------------------------------------------------------------- playlist file
// The non-empty trimmed lines of the file, separated by ",\n"; nothing when it cannot be opened.
void listPlaylistLines(std::ostream& out, const std::string& path);
// Rewrites the playlist through temporaryPath, renamed over it when complete: each line uses up
// at most one equal song (a line with raw control characters in its JSON strings equals the song
// with them escaped); adding keeps the line and appends the songs left, removing drops it.
// The songs used up leave `songs`. False when the playlist could not be written (it is then left
// as it was).
bool updatePlaylistFile(std::list<std::string>& songs, const std::string& path, const std::string& temporaryPath,
                        bool add);

// ---------------------------------------------------------------- folders and file writing
// {"items":[folder names],"size":N} of the folder base (resolved, ending with '/'), opened without
// following a link; false, nothing written, when it cannot be opened (errno ELOOP for a link).
bool getDirectoryList(std::ostream& out, const std::string& base);
// Fetches url with GET and stores the body as destination (through a temporary file renamed
// into place only when the answer was a complete 200); the JSON result goes to out.
bool ws_write_file_impl(std::ostream& out, const std::string& url, const std::string& destination);
// The same, storing the file at target: the resolved form of destination, which the reply names.
// *metLink (when given) tells a target whose folder has a link in the way now: nothing is written
// to out then.
bool ws_write_file_impl(std::ostream& out, const std::string& url, const std::string& destination,
                        const std::string& target, bool* metLink = nullptr);
// The host name of this phone's own server in the URLs of ws_write_file.
extern const char* const LOOPBACK_HOST;

// ---------------------------------------------------------------- raw file access
// 1: status and Content-Length set; 0 bad request; -1 no folder for the file or outside the
// storage roots; -2 not a regular file; -3 a link lies in the way now (nothing made or changed);
// -4 no room on the storage for it (or for its folder). `path` is resolved and checked already;
// no link is followed.
int julf_impl(Container::HttpRequest& request, Container::HttpResponse& response, const std::string& method,
              const std::string& path);
// 0 when the folder that is to hold the file exists or was made below a storage root, else -1
// (-3 for a link in the way, -4 for no room).
int makeDir(const std::string& path);
// 0 when the folder exists or was made (one by one, never a storage root itself, no link
// followed), else -1 (-3 for a link in the way, -4 for no room).
int makePath(const std::string& folder);

// ---------------------------------------------------------------- player pages
extern const char* const BLANK_PAGE;
// The player markup for the platform and MIME type, placeholders not yet replaced.
const char* chooseVideoTemplate(const std::string& platform, const std::string& mimeType);
// The whole player page.
std::string playerPage(const std::string& platform, const std::string& mimeType, const std::string& videoUrl,
                       const std::string& width, const std::string& height);

// ---------------------------------------------------------------- language and interface
extern const char* const languageTable[];
extern const int LANGUAGE_COUNT;  // 137
extern const char* const DESKTOP_UI_PAGE;
extern const char* const MOBILE_UI_PAGE;
// An index into languageTable for an Accept-Language value, or -1.
int matchLanguage(const std::string& value);
// The platform code of a User-Agent (0 unknown, 10 Android).
int platformCode(const std::string& userAgent);
// True for an Android browser that no earlier platform test claimed.
bool detectPlatform(const std::string& userAgent);

// ---------------------------------------------------------------- launcher and media scanner
// The JNLP file for a client that reached this server at addressAndPort.
std::string launcherFile(const std::string& addressAndPort);
// The argument vector of the media-scanner broadcast for a file path.
std::list<std::string> scannerArguments(const std::string& tool, const std::string& file);
// Runs the tool with those arguments, no shell, and waits for it (bounded); false when it could
// not be started.
bool runScanner(const std::string& file);

}  // namespace SiteTools

#endif
