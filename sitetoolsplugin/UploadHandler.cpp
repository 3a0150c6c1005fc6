// File upload: "/ws/fcgiphp/ws_upload_file" takes a multipart/form-data form with the field
// "destination" (a folder) and file fields "uploadedfile", writes each file into the folder under
// its own name and answers, as text/html so that a hidden frame can read it, what was written.
#include "UploadHandler.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ClientFile.h"
#include "ClientPath.h"
#include "Container.h"
#include "JsonMembers.h"
#include "MultipartHandler.h"
#include "PathAct.h"
#include "SiteToolsHandlers.h"
#include "SiteToolsHelpers.h"
#include "SiteToolsReply.h"
#include "StrayBytes.h"

namespace {

const size_t WORK_BLOCK = 2048;
// Files are written in blocks of this size: few system calls, bounded memory.
const size_t WRITE_BLOCK = 512 * 1024;
// A header block or a destination longer than these is no form of the web UI's: the header
// block ends the upload, the value is not taken.
const size_t MAX_META = 64 * 1024;
const size_t MAX_FIELD = 16 * 1024;

const char* const FORM_TYPE = "multipart/form-data; boundary=";
const char* const FAILURE = "{\"status\":\"failure\", \"description\":\"error\"}";
const char* const NO_SPACE = "{\"status\":\"failure\", \"description\":\"checkSpace:100\"}";

// A name that stays inside the destination and can be created there: any other byte, control
// characters included, is the file system's to take.
bool acceptableFileName(const char* name) {
    return *name != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && strchr(name, '/') == nullptr;
}
const char* const NOT_A_FILE_NAME = "Not a valid file name";
// A second part for a file the form stored already: only the first is kept.
const char* const NAMED_TWICE = "The form holds this file twice";
// The body ended before its closing boundary, after some files were stored or refused.
const char* const ENDED_EARLY = "The form ended before its closing boundary";

void freeText(char*& text) {
    free(text);
    text = nullptr;
}

}  // namespace

UploadHandler::UploadHandler()
    : name(nullptr),
      filename(nullptr),
      contentType(nullptr),
      destination(nullptr),
      data(nullptr),
      capacity(0),
      openError(0),
      noSpace(false) {}

UploadHandler::~UploadHandler() {
    freeMem();
    freeText(destination);
}

void UploadHandler::freeMem() {
    freeText(name);
    freeText(filename);
    freeText(contentType);
    freeText(data);
    capacity = 0;
}

char* UploadHandler::cpyStr(const char* text) { return text ? strdup(text) : nullptr; }

char* UploadHandler::find(char* text, const char* pattern) {
    if (text == nullptr) return nullptr;
    char* at = strstr(text, pattern);
    return at ? at + strlen(pattern) : nullptr;
}

char* UploadHandler::headerPropertyValue(char* text, char quote) {
    if (text == nullptr) return nullptr;
    while (*text && Container::Ascii::isSpace(*text)) ++text;
    if (*text == quote) ++text;
    char* end = strchr(text, quote);
    if (end) *end = '\0';
    return cpyStr(text);
}

char* UploadHandler::headerValue(char* text) {
    if (text == nullptr) return nullptr;
    while (*text && Container::Ascii::isSpace(*text)) ++text;
    char* end = text;
    while (*end && !Container::Ascii::isSpace(*end)) ++end;
    *end = '\0';
    return cpyStr(text);
}

void UploadHandler::IE7Fix() {
    if (filename == nullptr) return;
    char* cut = strrchr(filename, '/');
    if (cut == nullptr) cut = strrchr(filename, '\\');
    if (cut == nullptr) return;
    memmove(filename, cut + 1, strlen(cut + 1) + 1);
}

char* UploadHandler::decodeFormMeta(char* block) {
    char* disposition = find(block, "Content-Disposition: form-data;");
    if (disposition == nullptr) return nullptr;
    // Every position is found before a value is cut out of the block.
    char* nameAt = find(disposition, "name=");
    char* filenameAt = find(disposition, "filename=");
    char* typeAt = find(disposition, "Content-Type:");
    freeText(name);
    freeText(filename);
    freeText(contentType);
    name = headerPropertyValue(nameAt, '"');
    filename = headerPropertyValue(filenameAt, '"');
    if (filename) IE7Fix();
    contentType = headerValue(typeAt);
    return contentType;
}

bool UploadHandler::grow(size_t* room, size_t used) {
    // Room for the terminating zero byte is always kept.
    if (data != nullptr && used + 1 < *room) return true;
    char* bigger = static_cast<char*>(realloc(data, *room + WORK_BLOCK));
    if (bigger == nullptr) return false;
    data = bigger;
    *room += WORK_BLOCK;
    return true;
}

bool UploadHandler::collectMeta(MultipartHandler& reader, size_t* length) {
    size_t used = 0;
    while (!reader.isMetaEnd()) {
        if (used > MAX_META || !grow(&capacity, used)) return false;
        const int n = reader.readMeta(data, static_cast<int>(used), static_cast<int>(capacity - used - 1));
        used += static_cast<size_t>(n);
        if (n == 0 && !reader.isMetaEnd() && reader.isInputEnd()) return false;
    }
    if (!grow(&capacity, used)) return false;
    data[used] = '\0';
    *length = used;
    return true;
}

UploadHandler::Outcome UploadHandler::collectPart(MultipartHandler& reader, bool keep) {
    size_t used = 0;
    char scratch[WORK_BLOCK];
    while (!reader.isDataEnd()) {
        if (keep && used > MAX_FIELD) keep = false;
        if (keep && !grow(&capacity, used)) return BROKEN;
        const int n = keep ? reader.readData(data, static_cast<int>(used), static_cast<int>(capacity - used - 1))
                           : reader.readData(scratch, 0, static_cast<int>(sizeof(scratch)));
        if (keep) used += static_cast<size_t>(n);
        if (n == 0 && !reader.isDataEnd() && reader.isInputEnd()) return BROKEN;
    }
    // A value with a zero byte would be read as a shorter one: it is no destination.
    if (keep && memchr(data, '\0', used) == nullptr) {
        data[used] = '\0';
        destination = cpyStr(data);
    }
    return PART_DONE;
}

namespace SiteTools {
namespace {

// A path as the file system has it, as a URL names it: the escape form of its stray bytes,
// percent-encoded.
void quotedPath(std::ostream& out, const std::string& path) {
    std::string encoded;
    urlEncode(encoded, CommonPlugin::escapeStrayBytes(path));
    CommonPlugin::quotedText(out, encoded);
}

// The files an upload stored: how many, and their paths percent-encoded (one as a text, several
// as a list).
void writeStoredFiles(std::ostream& body, const std::vector<std::string>& paths) {
    body << "\"size\":\"" << paths.size() << "\",\"destination\":";
    if (paths.size() == 1) {
        quotedPath(body, paths[0]);
        return;
    }
    CommonPlugin::writeArray(body, paths, quotedPath);
}

// The files refused, each with the path it was meant for (percent-encoded) and why: always a list.
void writeRefusedFiles(std::ostream& body, const std::vector<UploadHandler::Refusal>& refusals) {
    body << "\"refused\":";
    CommonPlugin::writeArray(body, refusals, [](std::ostream& o, const UploadHandler::Refusal& refusal) {
        o << "{\"destination\":";
        quotedPath(o, refusal.path);
        o << ",\"description\":";
        CommonPlugin::quotedText(o, refusal.reason);
        o << '}';
    });
}

}  // namespace
}  // namespace SiteTools

bool UploadHandler::storedBefore(const std::string& target) const {
    if (stored.empty()) return false;
    struct stat st;
    const bool exists = CommonPlugin::PathAct(target).status(&st);
    for (const Stored& file : stored) {
        if (exists && file.inode != 0 && file.device == st.st_dev && file.inode == st.st_ino) return true;
        if (CommonPlugin::sameEntry(file.path, target)) return true;
    }
    return false;
}

void UploadHandler::noteStored(const std::string& target) {
    // Known by its name also when it cannot be examined (no file has inode 0).
    struct stat st = {};
    if (!CommonPlugin::PathAct(target).status(&st)) st.st_ino = 0;
    stored.push_back({target, st.st_dev, st.st_ino});
}

UploadHandler::Outcome UploadHandler::refusePart(MultipartHandler& reader, const std::string& path,
                                                 const std::string& reason) {
    refusals.push_back({path, reason});
    return collectPart(reader, false);
}

UploadHandler::Outcome UploadHandler::writePart(MultipartHandler& reader, const std::string& target) {
    // Written under a name of its own beside the target and renamed over it once whole: an upload
    // that breaks off leaves the file that was there before.
    CommonPlugin::AtomicFileWriter file(target);
    openError = file.error();
    if (!file.isOpen()) return CommonPlugin::isNoSpaceError(file.error()) ? NO_SPACE : REFUSED;
    file.expectSize(reader.bytesLeft());
    // The reader's pieces are gathered into few large writes.
    WorkBlock staged(WRITE_BLOCK);
    size_t used = 0;
    bool written = true;
    while (!reader.isDataEnd() && written) {
        const int n = reader.readData(staged.data(), static_cast<int>(used), static_cast<int>(staged.size() - used));
        used += static_cast<size_t>(n);
        if (used == staged.size() || (reader.isDataEnd() && used > 0)) {
            written = file.write(staged.data(), used);
            used = 0;
        }
        if (n == 0 && !reader.isDataEnd() && reader.isInputEnd()) break;
    }
    if (!written) {
        // The storage ran out: what is left of the body is not read. Any other failure refuses
        // this file only.
        openError = file.error();
        return CommonPlugin::isNoSpaceError(file.error()) ? NO_SPACE : REFUSED;
    }
    if (!reader.isDataEnd()) return BROKEN;
    if (!file.commit()) {
        openError = file.error();
        return CommonPlugin::isNoSpaceError(file.error()) ? NO_SPACE : REFUSED;
    }
    return PART_DONE;
}

int UploadHandler::processForm(std::istream* input, unsigned length, const char* boundary, std::stringstream& out) {
    MultipartHandler reader(input, length, boundary);
    bool broken = false;
    noSpace = false;
    written.clear();
    stored.clear();
    refusals.clear();
    refused.clear();
    changed.clear();
    while (!reader.isFormEnd()) {
        if (reader.next() != 1) {
            // Without the closing boundary the body ended early, or never was a form.
            broken = !reader.isFormEnd();
            break;
        }
        freeMem();
        size_t metaLength = 0;
        if (!collectMeta(reader, &metaLength)) {
            broken = true;
            break;
        }
        // A header block with a zero byte in it names nothing: its texts would end early.
        const bool usable = memchr(data, '\0', metaLength) == nullptr;
        if (usable) decodeFormMeta(data);
        freeText(data);
        capacity = 0;

        Outcome outcome;
        if (usable && destination && filename && name && strcmp(name, "uploadedfile") == 0) {
            // The form's path is checked (escapes taken as their bytes, as in a URL); the reply names
            // the file by its bytes, so that it is given back in the one escape form.
            const std::string clientPath = std::string(destination) + "/" + filename;
            const std::string path = CommonPlugin::unescapeStrayBytes(destination) + "/" + filename;
            std::string target;
            CommonPlugin::PathVerdict verdict = CommonPlugin::PathVerdict::ALLOWED;
            if (!acceptableFileName(filename)) {
                outcome = refusePart(reader, path, NOT_A_FILE_NAME);
            } else if (strlen(filename) > NAME_MAX) {
                // No file system takes it; the path checks would not even resolve it.
                outcome = refusePart(reader, path, CommonPlugin::describeFileError(ENAMETOOLONG));
            } else if (!CommonPlugin::isValidUtf8(filename)) {
                // No URL could name it afterwards.
                outcome = refusePart(reader, path, CommonPlugin::describeFileError(EILSEQ));
            } else if ((verdict = CommonPlugin::checkClientPath(clientPath, CommonPlugin::PathUse::TARGET, &target)) !=
                       CommonPlugin::PathVerdict::ALLOWED) {
                if (refused.empty()) refused = clientPath;
                outcome = refusePart(reader, path, CommonPlugin::describeVerdict(clientPath, verdict));
            } else if (storedBefore(target)) {
                // Written again, it would replace the file this reply names as stored.
                outcome = refusePart(reader, path, NAMED_TWICE);
            } else {
                outcome = writePart(reader, target);
                if (outcome == PART_DONE) {
                    written.push_back(path);
                    noteStored(target);
                } else if (outcome == REFUSED && CommonPlugin::PathAct::metLink(openError)) {
                    // Allowed, but a link was put in the way meanwhile: acting would have led elsewhere.
                    if (changed.empty()) changed = clientPath;
                    outcome = refusePart(reader, path,
                                         CommonPlugin::describeVerdict(path, CommonPlugin::PathVerdict::UNRESOLVABLE));
                } else if (outcome == REFUSED) {
                    outcome = refusePart(reader, path, CommonPlugin::describeFileError(openError));
                }
            }
        } else {
            const bool keep = usable && destination == nullptr && name != nullptr && strcmp(name, "destination") == 0;
            outcome = collectPart(reader, keep);
        }
        freeText(data);
        capacity = 0;
        if (outcome == NO_SPACE) {
            noSpace = true;
            break;
        }
        if (outcome == BROKEN) {
            broken = true;
            break;
        }
    }
    out.str("");
    out.clear();
    if (noSpace || !refusals.empty() || (broken && !written.empty())) {
        // The files stored stay: each is whole, and may have replaced an older one that removing it
        // would not bring back. The client learns which arrived, and which did not and why; a file
        // cut off by the body's end left nothing.
        out << "{\"status\":\"failure\", \"description\":";
        CommonPlugin::quotedText(out, noSpace  ? CommonPlugin::describeFileError(ENOSPC)
                                      : broken ? std::string(ENDED_EARLY)
                                               : refusals.front().reason);
        out << ',';
        SiteTools::writeStoredFiles(out, written);
        if (!refusals.empty()) {
            out << ',';
            SiteTools::writeRefusedFiles(out, refusals);
        }
        out << '}';
        return 0;
    }
    if (broken || written.empty()) {
        out << FAILURE;
        return 0;
    }
    return static_cast<int>(written.size());
}

namespace SiteTools {

namespace {

std::string successBody(const std::vector<std::string>& paths) {
    std::ostringstream body;
    body << "{\"status\":\"success\",";
    writeStoredFiles(body, paths);
    body << '}';
    return body.str();
}

}  // namespace

void ws_upload_file(HttpRequest& request, HttpResponse& response) {
    const unsigned length = request.contentLength();
    int status = 200;
    std::string body;
    std::string type;
    if (length >= UploadHandler::MAX_BODY) {
        body = NO_SPACE;
    } else if (!request.header("Content-Type", &type) || !Container::StringUtility::startsWith(type, FORM_TYPE)) {
        body = FAILURE;
    } else {
        const std::string boundary = "--" + type.substr(strlen(FORM_TYPE));
        if (boundary.size() > static_cast<size_t>(MultipartHandler::MAX_BOUNDARY_LENGTH)) {
            // No boundary line of that length fits the reader's ring.
            status = 400;
            body = FAILURE;
        } else {
            UploadHandler handler;
            std::stringstream out;
            const int count = handler.processForm(&request.inputStream(), length, boundary.c_str(), out);
            // Nothing stored and a path refused: the path checks' own answer.
            const bool nothingStored = count <= 0 && handler.writtenPaths().empty() && !handler.ranOutOfSpace();
            if (nothingStored && !handler.changedPath().empty()) {
                CommonPlugin::refuseChangedPath(response, handler.changedPath());
                return;
            }
            if (nothingStored && !handler.refusedPath().empty() &&
                !CommonPlugin::allowClientPath(response, handler.refusedPath(), CommonPlugin::PathUse::TARGET)) {
                return;
            }
            body = count > 0 ? successBody(handler.writtenPaths()) : out.str();
        }
    }
    sendReply(response, status, {cacheControl(NO_STORE), contentType(HTML), EXPIRES, PRAGMA, BODY_LENGTH}, body);
}

}  // namespace SiteTools
