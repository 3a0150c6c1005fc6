// Files that clients name: opened without blocking, whatever they are, and written whole through a
// temporary file of a short name of its own, so that any name the file system takes can be written.
#ifndef SVCBASE_CLIENTFILE_H
#define SVCBASE_CLIENTFILE_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "SvcbaseExport.h"
#include "TemporaryFiles.h"

namespace CommonPlugin {

class PathAct;

enum class FileKind { FILE, FOLDER };

// True when the path, resolved already, is a regular file, or a folder for FOLDER; no link is
// followed (see PathAct). It is never opened: a FIFO, socket or device is refused before anything
// could block on it. False with errno set (EINVAL for another kind of entry, ELOOP for a link).
SVCBASE_EXPORT bool isClientFileKind(const std::string& path, FileKind kind, struct stat* st = nullptr);

// The regular file of a resolved path opened for reading, no link followed, or -1 with errno set
// (EINVAL when it is anything else, ELOOP for a link). The open cannot block; the descriptor
// returned blocks as usual. *st is its status as opened.
SVCBASE_EXPORT int openClientFile(const std::string& path, struct stat* st = nullptr);
// The same of an entry opened already.
SVCBASE_EXPORT int openClientFile(const PathAct& entry, struct stat* st = nullptr);

// Writes a file whole and only then puts it in place: a temporary file in the target's folder,
// renamed over the target by commit(), both through the folder's descriptor, opened without
// following a link (see PathAct: ELOOP when one lies in the way; the target is a resolved path). A writer that is not committed removes its temporary file,
// so a write that breaks off leaves what was there before. A target that exists keeps its
// permission bits; one that exists and is not a regular file is refused (EISDIR for a folder,
// EINVAL for other kinds), as is a name longer than the folder's file system takes (ENAMETOOLONG).
//
// A file that grows past WRITE_BEHIND_FROM is written behind: write() copies the bytes into a few
// blocks that a thread of the writer's own writes out meanwhile, so that the caller reads its next
// bytes while the last are written. A failure of those writes is the writer's failure all the
// same, told by the next write() or by commit(); what it was, error() says from then on. Smaller
// files are written at once, as are the first bytes of a larger one. Told the size to expect, the
// write-behind claims the file's room on the storage first, in one piece instead of page by page.
class SVCBASE_EXPORT AtomicFileWriter {
public:
    static constexpr size_t WRITE_BEHIND_FROM = 1024 * 1024;
    // The write-behind's blocks: at most BEHIND_BLOCKS * BEHIND_BLOCK bytes wait to be written.
    static constexpr size_t BEHIND_BLOCK = 512 * 1024;
    static constexpr int BEHIND_BLOCKS = 4;
    // The name of its thread.
    static constexpr const char* THREAD_NAME = "write-behind";

    explicit AtomicFileWriter(const std::string& target);
    // The target an entry names, in the folder that it holds open. Unless `replace`, an existing
    // target is refused (EEXIST), also one that appears before commit().
    AtomicFileWriter(const PathAct& target, bool replace);
    ~AtomicFileWriter();

    bool isOpen() const { return fd >= 0; }
    // The errno of the first failure; 0 while none.
    int error() const { return failure; }
    const std::string& temporaryPath() const { return temporary; }

    // The most the file is expected to hold (a request body's length): room for it is claimed
    // ahead of the writes behind, and what the file did not fill given back at commit. A hint
    // only: a storage that cannot claim room ahead is written all the same.
    void expectSize(unsigned long long bytes) { expected = bytes; }
    // Every byte (or, written behind, every byte taken), or false.
    bool write(const char* bytes, size_t count);
    bool write(const std::string& bytes) { return write(bytes.data(), bytes.size()); }
    // commit() gives the file the permission bits and the access and modification times of `of`
    // (a copy keeps its original's), instead of the target's bits and the time of the write.
    void keepAttributes(const struct stat& of);
    // Closes the temporary file and renames it over the target (or, unless `replace`, to the
    // target's name while no entry has it); false (temporary removed) when anything failed.
    bool commit();
    // Removes the temporary file; the target stays as it was.
    void discard();

private:
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    class WriteBehind;

    void fail(int error);
    void start(const PathAct& entry);
    // Waits for the write-behind's thread, its blocks written (or dropped when `drop`); its failure
    // becomes the writer's.
    void endWriteBehind(bool drop);

    std::string target;
    std::string temporary;
    TemporaryFiles::Entry recorded;
    int fd;
    int failure;
    // The target's folder, opened once without following a link, and the names in it.
    int folder;
    std::string finalName;
    std::string temporaryName;
    bool replace;
    bool keeping;
    struct stat kept;
    // Bytes taken so far and expected in all; the write-behind once started.
    unsigned long long taken;
    unsigned long long expected;
    std::unique_ptr<WriteBehind> behind;
};

// A short text for the writer's failure that a reply can carry ("File name too long", ...).
SVCBASE_EXPORT std::string describeFileError(int error);

// True for the errors of a write that the storage cannot hold: no space left, the user's quota
// or the file system's (or process's) largest file reached. A failure of the phone, not of the
// request: "No space left on the phone's storage".
SVCBASE_EXPORT bool isNoSpaceError(int error);

}  // namespace CommonPlugin

#endif
