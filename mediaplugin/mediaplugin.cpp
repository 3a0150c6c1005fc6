// The media web service under /ws/content/: the plugin entry, the router and every handler.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "CommonPlugin.h"
#include "Constants.h"
#include "Container.h"
#include "ContentAPI.h"
#include "FileResource.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "MimeType.h"
#include "Plugin.h"
#include "SearchQueryFilter.h"

using CommonPlugin::FileResource;
using CommonPlugin::FileResourceList;
using CommonPlugin::MimeType;
using CommonPlugin::SearchQueryFilter;
using CommonPlugin::writeError;
using Container::ContentAPI;
using Container::HttpRequest;
using Container::HttpResponse;
using Container::SharedPtr;
namespace K = CommonPlugin::Constants;

namespace {

Container::Logger* const logger = Container::Logger::logger("mediaplugin");
PluginHost* pluginHost = nullptr;

const char* const JSON_TYPE = "application/x-javascript; charset=utf-8";
const char* const LIST_CACHE = "private, must-revalidate, max-age=0";
const char* const DEFAULT_APP_DATA_FOLDER = "/data/data/com.norvane.vorla.app.tuvolan/files";

bool tracing() { return logger->level <= Container::LOG_TRACE; }

// ---------------------------------------------------------------- JSON members

void textMember(std::ostream& out, const char* key, const std::string& value, bool last = false) {
    out << '"' << key << "\":\"";
    CommonPlugin::outputTextAsJson(out, value);
    out << '"';
    if (!last) out << ',';
}

void numberMember(std::ostream& out, const char* key, int32_t value, bool last = false) {
    out << '"' << key << "\":" << value;
    if (!last) out << ',';
}

void unsignedMember(std::ostream& out, const char* key, uint32_t value, bool last = false) {
    out << '"' << key << "\":" << value;
    if (!last) out << ',';
}

// MIME types come from the common library's own table, never from a client or Java.
void mimeTypeMember(std::ostream& out, const char* key, const MimeType& type) {
    out << '"' << key << "\":\"" << type.text() << "\",";
}

// ---------------------------------------------------------------- record writers

// The "selectedFor" member with its comma, or nothing when no ringtone kind is selected.
std::string outputSelectedForAsJson(const Container::Song& song) {
    if (!song.isSelectedRingtone("any")) return std::string();
    std::ostringstream out;
    out << "\"selectedFor\":[";
    bool first = true;
    for (const auto& kind : song.selectedRingtones) {
        if (!first) out << ',';
        first = false;
        out << '"';
        CommonPlugin::outputTextAsJson(out, kind.first);
        out << '"';
    }
    out << "],";
    return out.str();
}

void outputSongAsJson(std::ostream& out, const Container::Song& song) {
    const MimeType type = MimeType::parseMimeTypeFromFileName(song.path);
    out << '{';
    textMember(out, K::albumId, song.albumId);
    textMember(out, K::trackId, song.trackId);
    textMember(out, K::title, song.title);
    textMember(out, K::artistName, song.artistName);
    textMember(out, K::albumTitle, song.albumTitle);
    if (!song.albumArt.empty() && Container::Filesystem::fileExists(song.albumArt)) textMember(out, K::albumArt, song.albumArt);
    if (!song.genre.empty()) textMember(out, K::genre, song.genre);
    numberMember(out, K::releaseDate, song.releaseDate);
    unsignedMember(out, K::duration, song.duration);
    textMember(out, K::path, song.path);
    mimeTypeMember(out, K::mimeType, type);
    numberMember(out, K::size, song.size);
    out << outputSelectedForAsJson(song);
    out << '"' << K::isSelectedRingtone << "\":" << (song.isSelectedRingtone("any") ? '1' : '0');
    out << '}';
}

void outputAlbumAsJson(std::ostream& out, const Container::Album& album) {
    out << '{';
    textMember(out, K::id, album.id);
    textMember(out, K::title, album.title);
    textMember(out, K::artistName, album.artistName);
    numberMember(out, K::numTracks, album.numTracks);
    numberMember(out, K::releaseDate, album.releaseDate);
    textMember(out, K::albumArt, album.albumArt, true);
    out << '}';
}

void outputArtistAsJson(std::ostream& out, const Container::Artist& artist) {
    out << '{';
    textMember(out, K::id, artist.id);
    textMember(out, K::name, artist.name);
    numberMember(out, K::numAlbums, artist.numAlbums, true);
    out << '}';
}

void outputPlaylistAsJson(std::ostream& out, const Container::Playlist& playlist) {
    out << '{';
    textMember(out, K::id, playlist.id);
    textMember(out, K::name, playlist.name);
    numberMember(out, K::numTracks, playlist.numTracks, true);
    out << '}';
}

void outputPhotoAsJson(std::ostream& out, const Container::Photo& photo) {
    const MimeType type = MimeType::parseMimeTypeFromFileName(photo.path);
    out << '{';
    textMember(out, K::photoId, photo.photoId);
    textMember(out, K::title, photo.title);
    textMember(out, K::name, photo.displayName);
    numberMember(out, K::dateAdded, photo.dateAdded);
    numberMember(out, K::dateModified, photo.dateModified);
    numberMember(out, K::dateTaken, photo.dateTaken);
    textMember(out, K::path, photo.path);
    mimeTypeMember(out, K::mimeType, type);
    numberMember(out, K::size, photo.size, true);
    out << '}';
}

void outputVideoAsJson(std::ostream& out, const Container::Video& video) {
    const MimeType type = MimeType::parseMimeTypeFromFileName(video.path);
    out << '{';
    textMember(out, K::videoId, video.videoId);
    textMember(out, K::title, video.title);
    textMember(out, K::name, video.displayName);
    numberMember(out, K::dateAdded, video.dateAdded);
    numberMember(out, K::dateModified, video.dateModified);
    numberMember(out, K::dateTaken, video.dateTaken);
    numberMember(out, K::size, video.size);
    textMember(out, K::path, video.path);
    mimeTypeMember(out, K::mimeType, type);
    numberMember(out, K::height, video.height);
    numberMember(out, K::width, video.width);
    unsignedMember(out, K::duration, video.duration, true);
    out << '}';
}

void outputItemAsJson(std::ostream& out, const Container::Item& item) {
    out << '{';
    numberMember(out, K::dateTaken, item.dateTaken);
    numberMember(out, K::size, item.size, true);
    out << '}';
}

void outputFileAsJson(std::ostream& out, const FileResource& file) {
    out << '{';
    textMember(out, K::name, file.name);
    textMember(out, K::folder, file.folder);
    unsignedMember(out, K::size, file.size);
    unsignedMember(out, K::numItems, file.numItems);
    textMember(out, K::mimeType, file.mimeType);
    numberMember(out, K::lastModifiedTimestamp, file.lastModifiedTimestamp, true);
    out << '}';
}

void outputFileListAsJson(std::ostream& out, const FileResourceList& list, int32_t total) {
    out << "{\"items\":[";
    bool first = true;
    for (const SharedPtr<FileResource>& f : list.entries) {
        if (!first) out << ',';
        first = false;
        outputFileAsJson(out, *f);
    }
    if (total >= 0)
        out << "],\"totalItems\":" << static_cast<uint32_t>(total) << ",\"size\":" << list.size;
    else
        out << "],\"size\":" << list.size;
    out << '}';
}

template <class L, class W>
std::string listBody(const L& list, W writer) {
    std::ostringstream out;
    out << "{\"items\":[";
    bool first = true;
    for (const auto& record : list.items) {
        if (!first) out << ',';
        first = false;
        writer(out, *record);
    }
    out << "],\"size\":" << static_cast<uint32_t>(list.estimatedResultSize) << '}';
    return out.str();
}

void sendJson(HttpResponse& response, const std::string& tag, const char* cacheControl, const std::string& body) {
    response.setStatus(200);
    response.setHeader("Content-Type", JSON_TYPE);
    if (!tag.empty()) response.setHeader("ETag", tag);
    response.setHeader("Cache-Control", cacheControl);
    response.commitHeaders();
    response.outputStream() << body;
}

// ---------------------------------------------------------------- request helpers

std::string entityTag(const std::string& revision) { return "W\"" + revision + "\""; }

bool ifNoneMatch(HttpRequest& request, const std::string& tag) {
    std::string value;
    return request.header("If-None-Match", &value) && value == tag;
}

void notModified(HttpResponse& response) {
    response.setStatus(304);
    response.commitHeaders();
}

// An unsigned 32-bit decimal: blanks and a plus sign skipped, text after the number ignored; a
// minus sign or a number that does not fit fails (a negative count is no count).
bool readUnsigned(const std::string& text, uint32_t* value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == '\f' || text[i] == '\v')) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        n = n * 10 + static_cast<uint64_t>(text[i] - '0');
        if (n > 0xFFFFFFFFull) return false;
        ++i;
    }
    *value = static_cast<uint32_t>(n);
    return true;
}

// Reads sort, startIndex and maxItems in this order; false after answering 400.
bool readPaging(HttpRequest& request, HttpResponse& response, ContentAPI::SORTS* sort, uint32_t* startIndex, uint32_t* maxItems,
                bool sortFirst) {
    std::string value;
    auto readSort = [&]() {
        if (!request.parameter(K::sort, 0, &value)) return true;
        std::istringstream in(value);
        ContentAPI::SORTS s = *sort;
        in >> s;
        if (in.fail()) {
            writeError(response, 400, "sort not valid");
            return false;
        }
        *sort = s;
        return true;
    };
    if (sortFirst && !readSort()) return false;
    *startIndex = static_cast<uint32_t>(K::defaultStartIndex);
    if (request.parameter(K::startIndex, 0, &value) && !readUnsigned(value, startIndex)) {
        writeError(response, 400, "Invalid startIndex");
        return false;
    }
    *maxItems = static_cast<uint32_t>(K::defaultMaxItems);
    if (request.parameter(K::maxItems, 0, &value) && !readUnsigned(value, maxItems)) {
        writeError(response, 400, "Invalid maxItems");
        return false;
    }
    if (!sortFirst && !readSort()) return false;
    return true;
}

// The media store's revision and tag; false after answering (500 or 304).
bool revisionAndTag(HttpRequest& request, HttpResponse& response, const char* failure, std::string* tag) {
    std::string revision;
    if (!ContentAPI::instance()->getRevision(&revision)) {
        writeError(response, 500, failure);
        return false;
    }
    *tag = entityTag(revision);
    if (ifNoneMatch(request, *tag)) {
        notModified(response);
        return false;
    }
    return true;
}

const char* const LIST_REVISION_FAILED = "Can't execute revision - please report this to developer";
const char* const RECORD_REVISION_FAILED = "Cant execute revision - please report this to developer";
const char* const INTERNAL_ERROR = "Internal error, contact developer";
const char* const BAD_QUERY = "Invalid request, please check parameters";

// The list procedure of every paged list. search is empty for the lists without search.
template <class L, class W>
void handleList(HttpRequest& request, HttpResponse& response,
                bool (ContentAPI::*plain)(uint32_t, uint32_t, ContentAPI::SORTS, SharedPtr<L>*),
                bool (ContentAPI::*search)(const SearchQueryFilter&, uint32_t, uint32_t, ContentAPI::SORTS, SharedPtr<L>*),
                const char* searchFailure, W writer) {
    std::string tag;
    if (!revisionAndTag(request, response, LIST_REVISION_FAILED, &tag)) return;
    ContentAPI::SORTS sort = ContentAPI::SORT_NONE;
    uint32_t startIndex = 0, maxItems = 0;
    if (!readPaging(request, response, &sort, &startIndex, &maxItems, true)) return;
    SharedPtr<L> list;
    std::string query;
    if (search && request.parameter(K::searchQuery, 0, &query) && !query.empty()) {
        SearchQueryFilter filter(query);
        if (!filter.parse()) {
            writeError(response, 400, BAD_QUERY);
            return;
        }
        if (!((*ContentAPI::instance()).*search)(filter, startIndex, maxItems, sort, &list) || !list) {
            writeError(response, 500, searchFailure);
            return;
        }
    } else if (!((*ContentAPI::instance()).*plain)(startIndex, maxItems, sort, &list) || !list) {
        writeError(response, 500, INTERNAL_ERROR);
        return;
    }
    sendJson(response, tag, LIST_CACHE, listBody(*list, writer));
}

std::string idFromPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

template <class R, class W>
void sendRecord(HttpResponse& response, const std::string& tag, const SharedPtr<R>& record, W writer) {
    std::ostringstream out;
    writer(out, *record);
    sendJson(response, tag, "no-cache", out.str());
}

template <class R, class W>
void handleRecordById(HttpRequest& request, HttpResponse& response, bool (ContentAPI::*get)(const std::string&, SharedPtr<R>*),
                      const char* emptyId, W writer) {
    std::string tag;
    if (!revisionAndTag(request, response, RECORD_REVISION_FAILED, &tag)) return;
    const std::string id = idFromPath(request.url().path());
    if (id.empty()) {
        writeError(response, 404, emptyId);
        return;
    }
    SharedPtr<R> record;
    if (!((*ContentAPI::instance()).*get)(id, &record) || !record) {
        writeError(response, 500, INTERNAL_ERROR);
        return;
    }
    sendRecord(response, tag, record, writer);
}

template <class R, class W>
void handleRecordBySearch(HttpRequest& request, HttpResponse& response,
                          bool (ContentAPI::*get)(const SearchQueryFilter&, SharedPtr<R>*), W writer) {
    std::string tag;
    if (!revisionAndTag(request, response, LIST_REVISION_FAILED, &tag)) return;
    std::string query;
    if (!request.parameter(K::searchQuery, 0, &query) || query.empty()) {
        writeError(response, 400, "Invalid request, SearchQuery is a mandatory parameter");
        return;
    }
    SearchQueryFilter filter(query);
    if (!filter.parse()) {
        writeError(response, 400, BAD_QUERY);
        return;
    }
    SharedPtr<R> record;
    if (!((*ContentAPI::instance()).*get)(filter, &record) || !record) {
        writeError(response, 500, INTERNAL_ERROR);
        return;
    }
    sendRecord(response, tag, record, writer);
}

// ---------------------------------------------------------------- paths and file types

bool getFilePathFromUrl(const std::string& urlPath, std::string* path) {
    if (urlPath.size() <= 16) return false;
    if (path) *path = urlPath.substr(17);
    return true;
}

ContentAPI::FileType fileTypeOf(const std::string& path) {
    const MimeType type = MimeType::parseMimeTypeFromFileName(path);
    if (type.isAudio()) return ContentAPI::FILE_AUDIO;
    if (type.isImage()) return ContentAPI::FILE_IMAGE;
    if (type.isVideo()) return ContentAPI::FILE_VIDEO;
    return Container::Filesystem::fileExtension(path) == "amr" ? ContentAPI::FILE_AUDIO : ContentAPI::FILE_OTHER;
}

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// The path with "." and ".." applied and every symbolic link of its existing part resolved;
// the part that does not exist yet is kept as written.
std::string resolvePath(const std::string& path) {
    std::string current;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        current = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
    }
    if (current == "/") current.clear();
    bool existing = true;
    size_t i = 0;
    int links = 0;
    std::string rest = path;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == '/') ++i;
        size_t j = rest.find('/', i);
        if (j == std::string::npos) j = rest.size();
        const std::string part = rest.substr(i, j - i);
        i = j;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            const size_t slash = current.rfind('/');
            current = slash == std::string::npos ? std::string() : current.substr(0, slash);
            continue;
        }
        const std::string candidate = current + "/" + part;
        struct stat st;
        if (existing && lstat(candidate.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode) && ++links <= 40) {
                char* real = realpath(candidate.c_str(), nullptr);
                if (real) {
                    current = real;
                    free(real);
                    if (current == "/") current.clear();
                    continue;
                }
                // A dangling link: its target is where a write would land.
                char target[PATH_MAX];
                const ssize_t n = readlink(candidate.c_str(), target, sizeof(target) - 1);
                if (n > 0) {
                    target[n] = '\0';
                    const std::string t(target);
                    rest = (t[0] == '/' ? t : current + "/" + t) + rest.substr(i);
                    if (t[0] == '/') current.clear();
                    i = 0;
                    continue;
                }
            }
            current = candidate;
        } else {
            existing = false;
            current = candidate;
        }
    }
    return current.empty() ? "/" : current;
}

// Writes, renames and deletes never reach the service's own folder.
bool insideAppDataFolder(const std::string& path) {
    const std::string folder =
        resolvePath(Container::RuntimeConfig::instance()->readString("APP_DATA_FOLDER", DEFAULT_APP_DATA_FOLDER));
    const std::string target = resolvePath(path);
    if (folder == "/") return true;
    return target == folder || target.compare(0, folder.size() + 1, folder + "/") == 0;
}

bool refuseAppData(HttpResponse& response, const std::string& path) {
    if (!insideAppDataFolder(path)) return false;
    if (logger->level <= Container::LOG_WARNING) logger->warning("refused a change inside the application's data folder: %s", path.c_str());
    writeError(response, 403, "The application's data folder cannot be changed");
    return true;
}

// "synchronous": absent or empty is true; false after answering 400.
bool readSynchronous(HttpRequest& request, HttpResponse& response, bool* flag) {
    std::string value;
    *flag = true;
    if (!request.parameter(K::synchronous, 0, &value) || value.empty()) return true;
    std::istringstream in(value);
    Container::StringUtility::ParsedBoolean b;
    in >> b;
    if (in.fail()) {
        writeError(response, 400, "synchronous is invalid");
        return false;
    }
    *flag = b.value;
    return true;
}

// "operation" must be the one word the handler serves; false after answering 400.
bool readOperation(HttpRequest& request, HttpResponse& response, ContentAPI::OPERATION wanted, const char* onlyText) {
    std::string value;
    if (!request.parameter("operation", 0, &value)) {
        writeError(response, 400, "operation is a mandatory parameter");
        return false;
    }
    std::istringstream in(value);
    ContentAPI::OPERATION op = ContentAPI::OP_CREATE_FOLDER;
    in >> op;
    if (in.fail()) {
        writeError(response, 400, "operation not valid");
        return false;
    }
    if (op != wanted) {
        writeError(response, 400, onlyText);
        return false;
    }
    return true;
}

void ok(HttpResponse& response, int status = 200) {
    response.setStatus(status);
    response.commitHeaders();
}

}  // namespace

// ---------------------------------------------------------------- handlers

void PluginHandleCapabilities(HttpRequest&, HttpResponse& response) {
    response.setStatus(200);
    response.setHeader("Content-Type", JSON_TYPE);
    response.setHeader("Cache-Control", "no-cache");
    response.commitHeaders();
    response.outputStream() << "{\"" << K::runMediaScanner << "\":1}";
}

void PluginHandleRunMediaScanner(HttpRequest& request, HttpResponse& response) {
    if (tracing()) logger->trace("PluginHandleRunMediaScanner");
    bool synchronous;
    if (!readSynchronous(request, response, &synchronous)) return;
    if (tracing()) logger->trace("PluginHandleMediaScanner %d", synchronous ? 1 : 0);
    if (!ContentAPI::instance()->runMediaScanner(synchronous)) {
        writeError(response, 500, "internal error running media scanner");
        return;
    }
    if (tracing()) logger->trace("PluginHandleRunMediaScanner - Done");
    ok(response, synchronous ? 200 : 202);
}

void PluginHandleConsumeFile(HttpRequest& request, HttpResponse& response) {
    std::string path;
    if (!getFilePathFromUrl(request.url().path(), &path)) {
        writeError(response, 404, "path not found");
        return;
    }
    bool synchronous;
    if (!readSynchronous(request, response, &synchronous)) return;
    if (tracing()) logger->trace("PluginHandleMediaScanner %s %d", path.c_str(), synchronous ? 1 : 0);
    if (!ContentAPI::instance()->consumeFile(path, synchronous)) {
        writeError(response, 500, "internal error consuming file");
        return;
    }
    ok(response, synchronous ? 200 : 202);
}

void PluginHandleDeleteMedia(HttpRequest& request, HttpResponse& response) {
    std::string path;
    if (!getFilePathFromUrl(request.url().path(), &path)) {
        writeError(response, 404, "path not found");
        return;
    }
    const ContentAPI::FileType type = fileTypeOf(path);
    if (type == ContentAPI::FILE_OTHER) {
        ok(response);
        return;
    }
    if (refuseAppData(response, path)) return;
    if (tracing()) logger->trace("PluginHandleDeleteMedia %s", path.c_str());
    if (!ContentAPI::instance()->removeFile(path, type)) {
        writeError(response, 500, "internal error removing file");
        return;
    }
    ok(response);
}

void PluginHandleFilesGetList(HttpRequest& request, HttpResponse& response) {
    std::string path;
    if (!getFilePathFromUrl(request.url().path(), &path)) {
        writeError(response, 404, "path not found");
        return;
    }
    if (tracing()) logger->trace("PluginHandleFilesGetList %s", path.c_str());
    SharedPtr<FileResourceList> list(new FileResourceList());
    std::string queryText;
    request.parameter(K::searchQuery, 0, &queryText);
    SearchQueryFilter filter(queryText);

    size_t doubled;
    while (path.size() > 1 && (doubled = path.find("//")) != std::string::npos) path.erase(doubled, 1);
    if (!path.empty() && path[path.size() - 1] == '/') path.erase(path.size() - 1);
    if (startsWith(path, "/extSdCard")) {
        if (tracing()) logger->trace("Inserting mnt prefix");
        path = "/mnt" + path;
    }
    if (!Container::Filesystem::folderExists(path) && tracing()) logger->trace("Does not exist %s", path.c_str());

    if (!filter.parse()) {
        if (tracing()) logger->trace("searchQuery.parse failed");
        response.setStatus(200);
        response.setHeader("Content-Type", JSON_TYPE);
        response.setHeader("Cache-Control", "no-cache");
        response.commitHeaders();
        outputFileListAsJson(response.outputStream(), *list, -1);
        return;
    }

    std::string revision;
    if (!ContentAPI::instance()->getFilesRevision(path, filter, &revision)) {
        writeError(response, 500, "Unable to get revisions of files. Call developer");
        return;
    }
    const std::string tag = entityTag(revision);
    // "0" says nothing was found to date the listing by, so it can never prove a copy current.
    const long long revisionNumber = std::strtoll(revision.c_str(), nullptr, 10);
    if (revision != "0" && revisionNumber <= static_cast<long long>(Container::currentTime())) {
        std::string clientTag;
        if (request.header("If-None-Match", &clientTag) && clientTag == tag) {
            if (tracing()) logger->trace("mods - clientRevision %s", clientTag.c_str());
            notModified(response);
            return;
        }
    }

    ContentAPI::SORTS sort = ContentAPI::SORT_FILE_DEFAULT;
    uint32_t startIndex = 0, maxItems = 0;
    if (!readPaging(request, response, &sort, &startIndex, &maxItems, false)) return;

    const bool cardInserted = ContentAPI::instance()->isExternalMemoryCardInserted("/mnt/extSdCard");

    ContentAPI::Filter entryFilter = ContentAPI::FILTER_ANY;
    if (filter.size(SearchQueryFilter::FILTER) > 0) {
        std::istringstream in(*filter.begin(SearchQueryFilter::FILTER));
        ContentAPI::Filter f = ContentAPI::FILTER_ANY;
        in >> f;
        if (!in.fail()) entryFilter = f;
    }

    if (path.empty() && entryFilter != ContentAPI::FILTER_PIC_FOLDERS && entryFilter != ContentAPI::FILTER_VID_FOLDERS) {
        const char* roots[] = {"extSdCard", "sdcard"};
        for (const char* root : roots) {
            if (root == roots[0] && !cardInserted) continue;
            SharedPtr<FileResource> entry(new FileResource());
            entry->name = root;
            entry->isFolder = true;
            list->add(entry);
        }
        list->size = static_cast<uint32_t>(list->entries.size());
        std::ostringstream body;
        outputFileListAsJson(body, *list, static_cast<int32_t>(list->size));
        sendJson(response, std::string(), LIST_CACHE, body.str());
        return;
    }

    int32_t total = -1;
    if (!ContentAPI::instance()->listFiles(cardInserted, startIndex, maxItems, path, filter, sort, &list, &total)) {
        writeError(response, 500, "Unable to get revisions of files. Call developer");
        return;
    }
    std::ostringstream body;
    outputFileListAsJson(body, *list, total);
    sendJson(response, tag, LIST_CACHE, body.str());
}

void PluginHandleCreateFolder(HttpRequest& request, HttpResponse& response) {
    if (!readOperation(request, response, ContentAPI::OP_CREATE_FOLDER, "Only create-folder is supported")) return;
    std::string path, folderName;
    if (!request.parameter(K::path, 0, &path)) {
        writeError(response, 400, "path is a mandatory parameter");
        return;
    }
    if (!Container::Filesystem::getfileNameFromPath(path).empty()) {
        writeError(response, 400, "File creation not supported (folders must be terminated with /)");
        return;
    }
    if (!request.parameter(K::folderName, 0, &folderName)) {
        writeError(response, 400, "folderName is a mandatory parameter");
        return;
    }
    const std::string folder = path + folderName;
    if (Container::Filesystem::folderExists(folder)) {
        writeError(response, 400, "Folder already exists");
        return;
    }
    if (refuseAppData(response, folder)) return;
    if (!Container::Filesystem::createFolder(folder)) {
        writeError(response, 500, "Unable to create folder");
        return;
    }
    ok(response);
}

void PluginHandleRenameFile(HttpRequest& request, HttpResponse& response) {
    if (!readOperation(request, response, ContentAPI::OP_RENAME_FILE, "Only rename-file is supported")) return;
    std::string source, destination;
    if (!request.parameter(K::source, 0, &source) || !request.parameter(K::destination, 0, &destination)) {
        writeError(response, 400, "source and destination are mandatory parameters");
        return;
    }
    if (!Container::Filesystem::fileExists(source)) {
        writeError(response, 400, "File not found. Please ensure a valid path and filename is passed)");
        return;
    }
    if (refuseAppData(response, source) || refuseAppData(response, destination)) return;
    const ContentAPI::FileType type = fileTypeOf(source);
    if (!ContentAPI::instance()->renameFile(source, destination, type)) {
        writeError(response, 500, "Unable to rename file");
        return;
    }
    ok(response);
}

void PluginHandleDeleteFile(HttpRequest& request, HttpResponse& response) {
    if (!readOperation(request, response, ContentAPI::OP_DELETE_FILE, "Only delete-file is supported")) return;
    std::string path;
    if (!request.parameter(K::path, 0, &path)) {
        writeError(response, 400, "path is a mandatory parameter");
        return;
    }
    if (!Container::Filesystem::fileExists(path)) {
        if (startsWith(path, "/extSdCard")) {
            if (tracing()) logger->trace("Inserting mnt prefix");
            path = "/mnt" + path;
        }
        if (!Container::Filesystem::fileExists(path)) {
            writeError(response, 400, "File not found. Please ensure a valid path and filename is passed)");
            return;
        }
    }
    if (refuseAppData(response, path)) return;
    const ContentAPI::FileType type = fileTypeOf(path);
    // Plain files are deleted here (files only, never a tree); media goes through the media store.
    const bool deleted = type == ContentAPI::FILE_OTHER ? Container::Filesystem::deleteFile(path)
                                                        : ContentAPI::instance()->removeFile(path, type);
    if (!deleted) {
        writeError(response, 500, "Unable to delete file");
        return;
    }
    ok(response);
}

void PluginHandleMimeTypesGetList(HttpRequest& request, HttpResponse& response) {
    static const std::string tag = entityTag(MimeType::allRevision());
    if (ifNoneMatch(request, tag)) {
        notModified(response);
        return;
    }
    int32_t level = 8;  // without an answer, the newer table
    std::string deviceName;
    ContentAPI::instance()->getAPILevel(&level);
    ContentAPI::instance()->getDeviceName(&deviceName);
    MimeType::const_iterator begin, end;
    if (level <= 7) {
        begin = MimeType::supported7Begin();
        end = MimeType::supported7End();
    } else if (deviceName == "RV-N3120") {
        begin = MimeType::supported8FenwicBegin();
        end = MimeType::supported8FenwicEnd();
    } else {
        begin = MimeType::supported8Begin();
        end = MimeType::supported8End();
    }
    SearchQueryFilter filter;
    bool listAny = true;
    std::string queryText;
    if (request.parameter(K::searchQuery, 0, &queryText)) {
        filter.query = queryText;
        listAny = filter.parse();
    }
    std::string accept;
    const bool plain = request.header("Accept", &accept) && accept == "text/plain";
    std::ostringstream body;
    if (!plain) body << "{\"items\":[";
    bool first = true;
    for (MimeType::const_iterator i = begin; listAny && i != end; ++i) {
        const std::string& text = i->second->text();
        bool listed = filter.size(SearchQueryFilter::UNQUALIFIED) == 0;
        for (auto w = filter.begin(SearchQueryFilter::UNQUALIFIED); !listed && w != filter.end(SearchQueryFilter::UNQUALIFIED); ++w)
            listed = text.find(*w) != std::string::npos || *w == "." + i->first;
        if (!listed) continue;
        if (plain) {
            body << i->first << ' ' << text << '\n';
        } else {
            if (!first) body << ',';
            first = false;
            body << '{';
            textMember(body, K::name, text);
            textMember(body, K::fileExtension, i->first, true);
            body << '}';
        }
    }
    if (!plain) body << "]}";
    const std::string text = body.str();
    response.setStatus(200);
    response.setHeader("Content-Type", JSON_TYPE);
    response.setHeader("ETag", tag);
    response.setHeader("Cache-Control", "private, must-revalidate, max-age=30");
    response.setHeader("Content-Length", Container::lexical_cast<std::string>(text.size()));
    response.setHeader("Vary", "Accept");
    response.commitHeaders();
    response.outputStream() << text;
}

void PluginHandleItemsGetList(HttpRequest& request, HttpResponse& response) {
    std::string tag;
    if (!revisionAndTag(request, response, LIST_REVISION_FAILED, &tag)) return;
    std::string value;
    if (!request.parameter(K::groupBy, 0, &value)) {
        writeError(response, 400, "groupBy is a mandatory parameter");
        return;
    }
    std::istringstream in(value);
    ContentAPI::GROUPBY groupBy = ContentAPI::GROUP_DATE_TAKEN;
    in >> groupBy;
    if (in.fail()) {
        writeError(response, 400, "groupBy not valid");
        return;
    }
    std::string query;
    if (!request.parameter(K::searchQuery, 0, &query)) {
        writeError(response, 400, "searchQuery is a mandatory parameter");
        return;
    }
    SearchQueryFilter filter(query);
    if (!filter.parse()) {
        writeError(response, 400, BAD_QUERY);
        return;
    }
    SharedPtr<Container::ItemList> list;
    if (!ContentAPI::instance()->getItemList(filter, groupBy, &list) || !list) {
        writeError(response, 500, INTERNAL_ERROR);
        return;
    }
    sendJson(response, tag, LIST_CACHE, listBody(*list, &outputItemAsJson));
}

void PluginHandleSongsGetList(HttpRequest& request, HttpResponse& response) {
    handleList<Container::SongList>(request, response, &ContentAPI::getSongList, &ContentAPI::getSongListBySearch,
                                    "Unable to search song list. Call developer", &outputSongAsJson);
}

void PluginHandleAlbumsGetList(HttpRequest& request, HttpResponse& response) {
    handleList<Container::AlbumList>(request, response, &ContentAPI::getAlbumList, nullptr, "", &outputAlbumAsJson);
}

void PluginHandleArtistsGetList(HttpRequest& request, HttpResponse& response) {
    handleList<Container::ArtistList>(request, response, &ContentAPI::getArtistList, nullptr, "", &outputArtistAsJson);
}

void PluginHandlePlaylistsGetList(HttpRequest& request, HttpResponse& response) {
    handleList<Container::PlaylistList>(request, response, &ContentAPI::getPlaylistList, nullptr, "", &outputPlaylistAsJson);
}

void PluginHandlePhotosGetList(HttpRequest& request, HttpResponse& response) {
    handleList<Container::PhotoList>(request, response, &ContentAPI::getPhotoList, &ContentAPI::getPhotoListBySearch,
                                     "Unable to search photo list. Call developer", &outputPhotoAsJson);
}

void PluginHandleVideosGetList(HttpRequest& request, HttpResponse& response) {
    handleList<Container::VideoList>(request, response, &ContentAPI::getVideoList, &ContentAPI::getVideoListBySearch,
                                     "Unable to search video list. Call developer", &outputVideoAsJson);
}

void PluginHandleAlbumGet(HttpRequest& request, HttpResponse& response) {
    handleRecordById<Container::Album>(request, response, &ContentAPI::getAlbum, "Album ID cannot be empty", &outputAlbumAsJson);
}

void PluginHandleArtistGet(HttpRequest& request, HttpResponse& response) {
    handleRecordById<Container::Artist>(request, response, &ContentAPI::getArtist, "Artist ID cannot be empty", &outputArtistAsJson);
}

void PluginHandlePlaylistGet(HttpRequest& request, HttpResponse& response) {
    handleRecordById<Container::Playlist>(request, response, &ContentAPI::getPlaylist, "Playlist ID cannot be empty",
                                          &outputPlaylistAsJson);
}

void PluginHandleSongGet(HttpRequest& request, HttpResponse& response) {
    std::string tag;
    if (!revisionAndTag(request, response, RECORD_REVISION_FAILED, &tag)) return;
    const std::string id = idFromPath(request.url().path());
    SharedPtr<Container::Song> song;
    if (!id.empty()) {
        if (!ContentAPI::instance()->getSong(id, &song) || !song) {
            writeError(response, 500, INTERNAL_ERROR);
            return;
        }
    } else {
        std::string query;
        if (!request.parameter(K::searchQuery, 0, &query) || query.empty()) {
            writeError(response, 400, "Invalid request, You must pass an ID or searchQuery path");
            return;
        }
        SearchQueryFilter filter(query);
        if (!filter.parse()) {
            writeError(response, 400, BAD_QUERY);
            return;
        }
        if (!ContentAPI::instance()->getSongBySearchQuery(filter, &song) || !song) {
            writeError(response, 500, INTERNAL_ERROR);
            return;
        }
    }
    sendRecord(response, tag, song, &outputSongAsJson);
}

void PluginHandlePhotoGet(HttpRequest& request, HttpResponse& response) {
    handleRecordBySearch<Container::Photo>(request, response, &ContentAPI::getPhotoBySearchQuery, &outputPhotoAsJson);
}

void PluginHandleVideoGet(HttpRequest& request, HttpResponse& response) {
    handleRecordBySearch<Container::Video>(request, response, &ContentAPI::getVideoBySearchQuery, &outputVideoAsJson);
}

// ---------------------------------------------------------------- routing

namespace {

typedef void (*Handler)(HttpRequest&, HttpResponse&);

struct MethodRoute {
    const char* method;
    Handler handler;
};

struct Route {
    const char* text;
    bool exact;
    MethodRoute methods[4];  // a null method ends the list; a null first method accepts every method
};

const Route routes[] = {
    {"/ws/content/capabilities", false, {{nullptr, &PluginHandleCapabilities}}},
    {"/ws/content/files/",
     false,
     {{"POST", &PluginHandleRunMediaScanner},
      {"PUT", &PluginHandleConsumeFile},
      {"DELETE", &PluginHandleDeleteMedia},
      {"GET", &PluginHandleFilesGetList}}},
    {"/ws/content/albums/", false, {{"GET", &PluginHandleAlbumGet}}},
    {"/ws/content/songs/", false, {{"GET", &PluginHandleSongGet}}},
    {"/ws/content/artists/", false, {{"GET", &PluginHandleArtistGet}}},
    {"/ws/content/playlists/", false, {{"GET", &PluginHandlePlaylistGet}}},
    {"/ws/content/songs", false, {{"GET", &PluginHandleSongsGetList}}},
    {"/ws/content/artists", false, {{"GET", &PluginHandleArtistsGetList}}},
    {"/ws/content/albums", false, {{"GET", &PluginHandleAlbumsGetList}}},
    {"/ws/content/playlists", false, {{"GET", &PluginHandlePlaylistsGetList}}},
    {"/ws/content/mimetypes", true, {{"GET", &PluginHandleMimeTypesGetList}}},
    {"/ws/content/photos/", false, {{"GET", &PluginHandlePhotoGet}}},
    {"/ws/content/photos", false, {{"GET", &PluginHandlePhotosGetList}}},
    {"/ws/content/videos/", false, {{"GET", &PluginHandleVideoGet}}},
    {"/ws/content/videos", false, {{"GET", &PluginHandleVideosGetList}}},
    {"/ws/content/items", false, {{"GET", &PluginHandleItemsGetList}}},
    {"/ws/content/fileoperations",
     false,
     {{"POST", &PluginHandleCreateFolder}, {"PUT", &PluginHandleRenameFile}, {"DELETE", &PluginHandleDeleteFile}}},
};

void notFound(HttpResponse& response) { writeError(response, 404, "Unable to locate URL"); }

}  // namespace

void PluginHandleRequest(HttpRequest& request, HttpResponse& response) {
    const std::string method = request.method();
    const std::string path = request.url().path();
    if (tracing()) {
        logger->trace("Method - %s", method.c_str());
        logger->trace("File - %s", path.c_str());
    }
    if (path.empty()) {
        notFound(response);
        return;
    }
    for (const Route& route : routes) {
        const bool match = route.exact ? path == route.text : startsWith(path, route.text);
        if (!match) continue;
        if (!route.methods[0].method) {
            route.methods[0].handler(request, response);
            return;
        }
        for (const MethodRoute& m : route.methods) {
            if (m.method && method == m.method) {
                m.handler(request, response);
                return;
            }
        }
        notFound(response);
        return;
    }
    notFound(response);
}

namespace {
const PluginDescriptor descriptor = {1, nullptr, nullptr, nullptr, &PluginHandleRequest, nullptr, nullptr, nullptr};
}

extern "C" __attribute__((visibility("default"))) int pluginMainEntry(PluginHost* host, const PluginDescriptor** out) {
    pluginHost = host;
    *out = &descriptor;
    if (tracing()) logger->trace("PluginMainEntry");
    return 0;
}
