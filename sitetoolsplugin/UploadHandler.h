// The state of one file upload: the current part's header parameters, the destination folder
// named by the form, and the work buffer; processForm drives the multipart reader over the body
// and writes each uploaded file into the destination.
#ifndef SITETOOLSPLUGIN_UPLOADHANDLER_H
#define SITETOOLSPLUGIN_UPLOADHANDLER_H

#include <sys/types.h>

#include <istream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

class MultipartHandler;

class UploadHandler {
public:
    // The largest body accepted is one byte less.
    static const unsigned MAX_BODY = 104857600;

    UploadHandler();
    ~UploadHandler();

    // A file of the form that was not stored, and why.
    struct Refusal {
        std::string path;
        std::string reason;
    };

    // Parses the body and writes the uploaded files: the number written when every file was, their
    // paths in writtenPaths(); 0 otherwise, with the failure object in `out`. A file is written
    // beside its final name and renamed into place once its content arrived whole. A file that is
    // refused (its name, its path, its creation, a file the form stored already) is skipped and
    // the upload goes on with the next; the failure object then names the files stored (they
    // stay, and stay in writtenPaths()) and those refused with their reasons. When the storage
    // runs out of space, or the body ends before its closing boundary, the upload stops there and
    // the failure object says so, naming the files stored and refused before (a file cut off
    // leaves nothing); a body that ends early before any is the plain failure.
    int processForm(std::istream* input, unsigned length, const char* boundary, std::stringstream& out);
    // The full paths of the files the last processForm wrote, in the order written, as the file
    // system has them (the form's escapes taken as their bytes). Kept as a list: a name may hold
    // any byte but "/" and the zero byte, line breaks too.
    const std::vector<std::string>& writtenPaths() const { return written; }
    // The files the last processForm refused, in the order of the form.
    const std::vector<Refusal>& refusedFiles() const { return refusals; }

    // Fills name, filename and contentType from a part's header block (cut in place); returns
    // contentType, null when the block has no "Content-Disposition: form-data;".
    char* decodeFormMeta(char* block);
    // Cuts filename to its last path component.
    void IE7Fix();
    // New copies of a parameter value (without its quotes), and of the first word; null for null.
    static char* headerPropertyValue(char* text, char quote);
    static char* headerValue(char* text);
    // Just after the first occurrence of pattern in text, or null.
    static char* find(char* text, const char* pattern);
    static char* cpyStr(const char* text);
    void freeMem();

    // The first upload target the client path checks refused ("" when none was): the form asked
    // for a folder outside the phone's storage or inside the application's own data.
    const std::string& refusedPath() const { return refused; }
    // The first upload target whose folder had a link in the way when it was written ("" when
    // none): it was allowed, but acting on it would have led elsewhere, so nothing was written.
    const std::string& changedPath() const { return changed; }
    // The upload stopped for want of room on the storage.
    bool ranOutOfSpace() const { return noSpace; }

    char* name;
    char* filename;
    char* contentType;
    char* destination;
    char* data;

private:
    UploadHandler(const UploadHandler&) = delete;
    UploadHandler& operator=(const UploadHandler&) = delete;

    enum Outcome { PART_DONE, REFUSED, BROKEN, NO_SPACE };
    Outcome writePart(MultipartHandler& reader, const std::string& target);
    // Every file that is not stored goes through here: it is named in the reply with the reason,
    // and the rest of its content is read past. PART_DONE, or BROKEN when the body ended early.
    Outcome refusePart(MultipartHandler& reader, const std::string& path, const std::string& reason);
    Outcome collectPart(MultipartHandler& reader, bool keep);
    bool collectMeta(MultipartHandler& reader, size_t* length);
    bool grow(size_t* capacity, size_t used);
    // Whether the resolved target is a file this form stored already: the same file, or a name
    // its folder takes for the same entry (in another case where the folder folds case, as a FAT
    // card does, whose driver may give each spelling an inode of its own); and noting one stored.
    bool storedBefore(const std::string& target) const;
    void noteStored(const std::string& target);

    size_t capacity;
    std::vector<std::string> written;
    std::vector<Refusal> refusals;
    // Each file stored: its resolved path, device and inode.
    struct Stored {
        std::string path;
        dev_t device;
        ino_t inode;
    };
    std::vector<Stored> stored;
    std::string refused;
    std::string changed;
    // The errno with which the last file's writer failed (0 when it did not).
    int openError;
    bool noSpace;
};

#endif
