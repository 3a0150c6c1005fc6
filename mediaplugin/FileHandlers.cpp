// /ws/content/files/ (media scanner, media removal, the folder listing) and
// /ws/content/fileoperations (create folder, rename, delete): every client path is resolved and
// checked by the common library before anything acts on it.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "ClientFile.h"
#include "ClientPath.h"
#include "FileResource.h"
#include "HandedFile.h"
#include "MediaHandlers.h"
#include "MediaRequests.h"
#include "MimeType.h"
#include "Parameters.h"
#include "PathAct.h"

using namespace MediaRequests;
using CommonPlugin::FileResource;
using CommonPlugin::FileResourceList;
using CommonPlugin::MimeType;
using CommonPlugin::PathAct;
using CommonPlugin::PathUse;
using CommonPlugin::allowClientPath;
using Container::StringUtility::startsWith;

namespace {

Container::Logger* const logger = Container::Logger::logger("mediaplugin/FileHandlers");

bool tracing() { return logger->enabled(Container::LOG_TRACE); }

const char* const NOT_UTF8_FOR_STORE = "The media store cannot keep a name that is not valid UTF-8";
// A rename's source or a file to delete that is missing, or a folder, whatever its type.
const char* const FILE_NOT_FOUND = "File not found. Please ensure a valid path and filename is passed";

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

// "synchronous": absent or empty is true; false after answering 400.
bool readSynchronous(HttpRequest& request, HttpResponse& response, bool* flag) {
    std::string value;
    *flag = true;
    if (!CommonPlugin::nonEmptyParameter(request, K::synchronous, &value)) return true;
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

// The cards as the root listing names them, on the folders the phone keeps them in.
std::string cardFolderPath(const std::string& path) {
    Container::SharedPtr<Container::RuntimeConfig> config = Container::RuntimeConfig::instance();
    if (startsWith(path, "/extSdCard")) {
        if (tracing()) logger->trace("Inserting mnt prefix");
        return config->readString("EXT_SDCARD_FOLDER", "/mnt/extSdCard") + path.substr(10);
    }
    if (path == "/sdcard" || startsWith(path, "/sdcard/")) return config->readString("SDCARD_FOLDER", "/sdcard") + path.substr(7);
    return path;
}

// The status of the entry a checked path names, a link itself not followed (rename and delete act
// on the link itself, dangling or naming a folder). False after answering 403 when a link lies in
// the way now; st_mode 0 when there is no entry.
bool entryStatus(HttpResponse& response, const std::string& clientPath, const PathAct& entry, struct stat* st) {
    if (!entry.status(st)) {
        if (PathAct::metLink(errno)) {
            CommonPlugin::refuseChangedPath(response, clientPath);
            return false;
        }
        st->st_mode = 0;
    }
    return true;
}

// The media store forgets the file, then the file goes through its folder's descriptor: a link put
// in between is never followed. Gone already (the phone's store may delete it itself) is done.
bool removeMedia(const PathAct& entry, const std::string& path, ContentAPI::FileType type) {
    if (!ContentAPI::instance()->removeFile(path, type)) return false;
    if (entry.remove() || errno == ENOENT) return true;
    // The file stays, so the store is handed it again to record it (it keeps no name that is not
    // UTF-8, so such a file had no record).
    const int error = errno;
    if (CommonPlugin::isValidUtf8(path) && !ContentAPI::instance()->consumeFile(path, true) &&
        logger->enabled(Container::LOG_WARNING))
        logger->warning("%s stays without a record: it could not be removed", path.c_str());
    errno = error;
    return false;
}

}  // namespace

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
    CommonPlugin::sendStatus(response, synchronous ? 200 : 202);
}

void PluginHandleConsumeFile(HttpRequest& request, HttpResponse& response) {
    std::string path;
    if (!getFilePathFromUrl(request.url().path(), &path)) {
        writeError(response, 404, "path not found");
        return;
    }
    if (!allowClientPath(response, path, PathUse::TARGET, &path)) return;
    // The store knows a file by a text: a name that is not UTF-8 would reach it mangled, and it
    // would record nothing or another file.
    if (!CommonPlugin::isValidUtf8(path)) {
        if (logger->enabled(Container::LOG_WARNING)) logger->warning("not handed to the media store, not UTF-8: %s", path.c_str());
        writeError(response, 400, NOT_UTF8_FOR_STORE);
        return;
    }
    // The media store reads what it is handed, by the name it is handed: the entry opened here, so
    // that a link swapped in after the check leads it nowhere else. A FIFO or a device would hold
    // it. A path with nothing there is handed as it is, so that its record goes.
    const CommonPlugin::HandedFile entry(path);
    if (!entry.isOpen() && PathAct::metLink(entry.error())) {
        CommonPlugin::refuseChangedPath(response, path);
        return;
    }
    if (entry.isOpen() && !entry.isFile() && !entry.isFolder()) {
        writeError(response, 400, "not a regular file");
        return;
    }
    bool synchronous;
    if (!readSynchronous(request, response, &synchronous)) return;
    if (tracing()) logger->trace("PluginHandleMediaScanner %s %d", path.c_str(), synchronous ? 1 : 0);
    if (!ContentAPI::instance()->consumeFile(entry.isOpen() ? entry.path() : path, synchronous)) {
        writeError(response, 500, "internal error consuming file");
        return;
    }
    CommonPlugin::sendStatus(response, synchronous ? 200 : 202);
}

void PluginHandleDeleteMedia(HttpRequest& request, HttpResponse& response) {
    std::string path;
    if (!getFilePathFromUrl(request.url().path(), &path)) {
        writeError(response, 404, "path not found");
        return;
    }
    const ContentAPI::FileType type = fileTypeOf(path);
    if (type == ContentAPI::FILE_OTHER) {
        CommonPlugin::sendStatus(response);
        return;
    }
    const std::string clientPath = path;
    if (!allowClientPath(response, path, PathUse::ENTRY, &path)) return;
    if (tracing()) logger->trace("PluginHandleDeleteMedia %s", path.c_str());
    const PathAct entry(path);
    if (!entry.isOpen() && PathAct::metLink(entry.error())) {
        CommonPlugin::refuseChangedPath(response, clientPath);
        return;
    }
    if (!removeMedia(entry, path, type)) {
        writeError(response, 500, "internal error removing file");
        return;
    }
    CommonPlugin::sendStatus(response);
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
    path = cardFolderPath(path);
    // The empty path is the root listing, made here or from the phone's media folders.
    const std::string clientPath = path;
    if (!path.empty() && !allowClientPath(response, path, PathUse::TARGET, &path)) return;
    if (!path.empty()) {
        struct stat st;
        const bool exists = PathAct(path).status(&st);
        if ((!exists && PathAct::metLink(errno)) || (exists && S_ISLNK(st.st_mode))) {
            CommonPlugin::refuseChangedPath(response, clientPath);
            return;
        }
        if (!exists && tracing()) logger->trace("Does not exist %s", path.c_str());
    }

    if (!filter.parse()) {
        if (tracing()) logger->trace("searchQuery.parse failed");
        MediaJson::outputFileListAsJson(CommonPlugin::Reply(response, 200).json().cache("no-cache").stream(), *list, -1);
        return;
    }

    std::string revision;
    if (!ContentAPI::instance()->getFilesRevision(path, filter, &revision)) {
        writeError(response, 500, "Unable to get revisions of files. Call developer");
        return;
    }
    const std::string tag = CommonPlugin::entityTag(revision);
    // "0" says nothing was found to date the listing by, so it can never prove a copy current.
    const long long revisionNumber = std::strtoll(revision.c_str(), nullptr, 10);
    if (revision != "0" && revisionNumber <= static_cast<long long>(Container::currentTime())) {
        std::string clientTag;
        if (request.header("If-None-Match", &clientTag) && clientTag == tag) {
            if (tracing()) logger->trace("mods - clientRevision %s", clientTag.c_str());
            CommonPlugin::notModified(response);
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
        MediaJson::outputFileListAsJson(body, *list, static_cast<int32_t>(list->size));
        sendJson(response, std::string(), CommonPlugin::LIST_CACHE_CONTROL, body.str());
        return;
    }

    int32_t total = -1;
    if (!ContentAPI::instance()->listFiles(cardInserted, startIndex, maxItems, path, filter, sort, &list, &total)) {
        writeError(response, 500, "Unable to get revisions of files. Call developer");
        return;
    }
    std::ostringstream body;
    MediaJson::outputFileListAsJson(body, *list, total);
    sendJson(response, tag, CommonPlugin::LIST_CACHE_CONTROL, body.str());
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
    std::string folder;
    if (!allowClientPath(response, path + folderName, PathUse::TARGET, &folder)) return;
    if (!CommonPlugin::newNamesAreUtf8(folder)) {
        CommonPlugin::refuseNonUtf8Name(response, path + folderName);
        return;
    }
    struct stat st;
    const bool exists = PathAct(folder).status(&st);
    if (exists && S_ISDIR(st.st_mode)) {
        writeError(response, 400, "Folder already exists");
        return;
    }
    int made = -1, error = EEXIST;
    if (exists) {
        if (S_ISLNK(st.st_mode)) error = ELOOP;
    } else if (PathAct::metLink(errno)) {
        error = ELOOP;
    } else {
        // Made one by one below the storage root, each under the descriptor of the one before.
        made = CommonPlugin::makeClientFolders(folder);
        error = errno;
    }
    if (made < 0) {
        if (PathAct::metLink(error)) {
            CommonPlugin::refuseChangedPath(response, path + folderName);
        } else if (CommonPlugin::isNoSpaceError(error)) {
            // A full storage is the phone's failure, and says so.
            writeError(response, 507, CommonPlugin::describeFileError(error));
        } else {
            writeError(response, 500, "Unable to create folder");
        }
        return;
    }
    ::close(made);
    CommonPlugin::sendStatus(response);
}

void PluginHandleRenameFile(HttpRequest& request, HttpResponse& response) {
    if (!readOperation(request, response, ContentAPI::OP_RENAME_FILE, "Only rename-file is supported")) return;
    std::string source, destination;
    if (!request.parameter(K::source, 0, &source) || !request.parameter(K::destination, 0, &destination)) {
        writeError(response, 400, "source and destination are mandatory parameters");
        return;
    }
    // rename acts on the entries themselves: a link is moved or replaced, never followed.
    const std::string clientSource = source, clientDestination = destination;
    if (!allowClientPath(response, source, PathUse::ENTRY, &source) ||
        !allowClientPath(response, destination, PathUse::ENTRY, &destination))
        return;
    if (!CommonPlugin::newNamesAreUtf8(destination)) {
        CommonPlugin::refuseNonUtf8Name(response, clientDestination);
        return;
    }
    const PathAct from(source), to(destination);
    for (const PathAct* entry : {&from, &to}) {
        if (!entry->isOpen() && PathAct::metLink(entry->error())) {
            CommonPlugin::refuseChangedPath(response, entry == &from ? clientSource : clientDestination);
            return;
        }
    }
    struct stat st;
    if (!entryStatus(response, clientSource, from, &st)) return;
    if (st.st_mode == 0 || S_ISDIR(st.st_mode)) {
        writeError(response, 400, FILE_NOT_FOUND);
        return;
    }
    const ContentAPI::FileType type = fileTypeOf(source);
    // The media store moves its records, then the entry moves through the folders' descriptors,
    // never over an existing one, copied where the two cards are file systems of their own.
    // Moved already (the phone's store may move it itself) is done.
    if (!ContentAPI::instance()->renameFile(source, destination, type)) {
        writeError(response, 500, "Unable to rename file");
        return;
    }
    if (from.moveTo(to)) {
        CommonPlugin::sendStatus(response);
        return;
    }
    const int error = errno;
    if (error == ENOENT && to.status(&st)) {
        CommonPlugin::sendStatus(response);
        return;
    }
    // The file stays (a source that changed during the copy too, and its copy is gone), so its
    // records go back to it.
    if (!ContentAPI::instance()->renameFile(destination, source, type) && logger->enabled(Container::LOG_WARNING))
        logger->warning("the records of %s name %s: the file could not move", source.c_str(), destination.c_str());
    if (error == PathAct::SOURCE_CHANGED) {
        writeError(response, 409, "The source changed during the move: it stays, and nothing is left at the destination");
    } else if (PathAct::metLink(error)) {
        CommonPlugin::refuseChangedPath(response, clientSource);
    } else if (CommonPlugin::isNoSpaceError(error)) {
        writeError(response, 507, CommonPlugin::describeFileError(error));
    } else {
        writeError(response, 500, "Unable to rename file");
    }
}

void PluginHandleDeleteFile(HttpRequest& request, HttpResponse& response) {
    if (!readOperation(request, response, ContentAPI::OP_DELETE_FILE, "Only delete-file is supported")) return;
    std::string path;
    if (!request.parameter(K::path, 0, &path)) {
        writeError(response, 400, "path is a mandatory parameter");
        return;
    }
    if (!Container::Filesystem::fileExists(path) && startsWith(path, "/extSdCard")) path = cardFolderPath(path);
    // unlink acts on the entry itself: a link is removed, never its target.
    const std::string clientPath = path;
    if (!allowClientPath(response, path, PathUse::ENTRY, &path)) return;
    const PathAct entry(path);
    struct stat st;
    if (!entry.isOpen() && PathAct::metLink(entry.error())) {
        CommonPlugin::refuseChangedPath(response, clientPath);
        return;
    }
    if (!entryStatus(response, clientPath, entry, &st)) return;
    if (st.st_mode == 0 || S_ISDIR(st.st_mode)) {
        writeError(response, 400, FILE_NOT_FOUND);
        return;
    }
    const ContentAPI::FileType type = fileTypeOf(path);
    // Plain files are deleted here (files only, never a tree); media goes through the media store.
    const bool deleted = type == ContentAPI::FILE_OTHER ? entry.remove() : removeMedia(entry, path, type);
    if (!deleted) {
        writeError(response, 500, "Unable to delete file");
        return;
    }
    CommonPlugin::sendStatus(response);
}
