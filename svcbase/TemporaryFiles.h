// Temporary files that a killed process would leave behind for good: each is recorded in the data
// folder before it is made and forgotten once it is renamed or removed, so that a start can remove
// what ended processes left without looking through the user's storage.
//
// The record is the folder tmp/temporaries of the data folder. Each process that records holds a
// lock file there, "OWNER.lock" (OWNER: its pid and a random number), locked (flock) for as long as
// it lives; the kernel lets go of the lock when the process ends, however it ends, so a pid used
// again by another process is never taken for the one that recorded. Each temporary is one small
// file "OWNER.N" holding its path and a NUL, made whole before the temporary and removed after it:
// the folder holds the temporaries in the making and one lock of each process since the last
// clean-up, nothing more. A file set aside under a temporary name (a move's source) is recorded
// with its identity after the NUL, "file DEV INO SIZE MTIME-SECONDS MTIME-NANOSECONDS" and a NUL,
// so that a clean-up removes that file only, never another one that took its name.
#ifndef SVCBASE_TEMPORARYFILES_H
#define SVCBASE_TEMPORARYFILES_H

#include <sys/stat.h>

#include <string>

#include "SvcbaseExport.h"

namespace CommonPlugin {

class SVCBASE_EXPORT TemporaryFiles {
public:
    struct Owner;

    // One temporary's place in the record, forgotten at the latest when it goes.
    class SVCBASE_EXPORT Entry {
    public:
        Entry() {}
        ~Entry() { forget(); }
        Entry(Entry&& other) noexcept;
        Entry& operator=(Entry&& other) noexcept;

        // True while the temporary is in the record.
        bool recorded() const { return owner != nullptr; }
        // Out of the record: the temporary was renamed or removed.
        void forget();

    private:
        friend class TemporaryFiles;
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        Owner* owner = nullptr;
        std::string name;
    };

    // Records the temporary file about to be made at path (its folder is resolved first). When the
    // data folder cannot hold the record (a warning is logged once) the entry is not recorded and
    // the write goes on: a failed record must not fail what the client asked for.
    // With `identity`, the file is one that exists already and is about to be renamed to path:
    // only a file that still has its device, inode, size and modification time is removed.
    static Entry record(const std::string& path, const struct stat* identity = nullptr);

    // Removes the temporary files recorded by processes that have ended and still there, and their
    // entries; what live processes recorded stays. A path read back is acted on only when it is a
    // temporary name of ours (a ".tmp-" name, or the wallpaper's "outImage-N.png") in a folder in a
    // storage root or the data folder, and is removed through descriptors of its folders opened
    // without following links below that root; a file set aside only while it is the one
    // recorded (a file set aside that an earlier build recorded without identity stays). What is
    // left is logged. The number of files removed.
    static int removeLeftovers();

    // The record's folder (the data folder resolved, then "/tmp/temporaries").
    static std::string folder();
};

}  // namespace CommonPlugin

#endif
