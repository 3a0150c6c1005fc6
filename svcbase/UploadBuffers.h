// Where lighttpd keeps request bodies until they are whole, and how much it may keep. A body goes
// first into a hidden folder at a storage root that is a card of its own (not on the internal
// storage that holds the data folder), the roomiest card first; only what no card holds goes into
// the data folder's tmp/, and no more than a share of the internal storage's free room.
#ifndef SVCBASE_UPLOADBUFFERS_H
#define SVCBASE_UPLOADBUFFERS_H

#include <string>
#include <utility>
#include <vector>

#include "SvcbaseExport.h"

namespace CommonPlugin {

// The buffer folder's name at a card's root. Clients never see it: listings and the media store
// skip dot names, and every path through it is refused as the application's own.
SVCBASE_EXPORT extern const char* const UPLOAD_BUFFER_NAME;

// The mount a path lies on (relative to the folder descriptor `at`, or `at` itself with an empty
// path): its device and the mount's identity where the kernel tells it, since a device number is
// given again after an unmount. False when it cannot be examined.
typedef std::pair<unsigned long long, unsigned long long> MountKey;
SVCBASE_EXPORT bool mountKeyOf(int at, const std::string& path, MountKey* key);

// Bodies up to this size stay in lighttpd's memory: they take no room anywhere.
const unsigned long long BODY_IN_MEMORY_BYTES = 64 * 1024;
// lighttpd keeps a body in files of about this size (server.upload-temp-file-size), removing each
// once it has passed it on to the container: a body written to a card while it is passed on never
// takes twice its room there.
const unsigned long long BODY_FILE_BYTES = 256 * 1024;
// The most lighttpd reads of a body at once: a body file may pass BODY_FILE_BYTES by that much.
const unsigned long long BODY_READ_BYTES = 256 * 1024;
// The internal storage keeps at least this much free of bodies, and gives them at most half of
// what it has free beyond.
const unsigned long long INTERNAL_KEPT_FREE_BYTES = 8ULL * 1024 * 1024;

// The internal folder of lighttpd's uploads: VORLA_TMP, else the data folder's tmp/.
SVCBASE_EXPORT std::string internalUploadFolder();

// The buffer folders for lighttpd's configuration: first one for each writable storage root on a
// file system other than the internal folder's (one per file system), made when missing (with a
// ".nomedia" so that no media scanner looks inside), roomiest first; a name there that is not a
// folder of ours (a link, a file) leaves that root out. Then the folder of every other root, not
// made: a card mounted there later gets it when it is first seen (noticeCards); one of ours found
// on the internal storage is removed. The start of a run: bodies older than it are leftovers.
SVCBASE_EXPORT std::vector<std::string> prepareCardBufferFolders(const std::string& internalFolder);

// Looks whether a storage root is another mount than when last looked at (a card mounted since):
// such a card gets its buffer folder now, and the body files in it that are older than the run's
// start (a killed run's) go. Cheap when nothing changed: one look at each root. Called before a
// body is admitted and before a client path is acted on. Nothing is done in a process that prepared
// no folders: no lighttpd of its own keeps bodies there, and a leftover cannot be told from a body
// being kept.
SVCBASE_EXPORT void noticeCards();

// The buffer folders of the storage roots that are cards now, one per file system, made where
// missing (a card mounted since the start).
SVCBASE_EXPORT std::vector<std::string> readyCardBufferFolders(const std::string& internalFolder);

// The cards' buffer folders that exist now, as for a stop.
SVCBASE_EXPORT std::vector<std::string> cardBufferFolders(const std::string& internalFolder);

// Removes the body files ("lighttpd-upload-*", regular files only, never a link) from the folder:
// the number removed. The folder itself is reached through a link only when `throughLink`.
SVCBASE_EXPORT int removeBodyFiles(const std::string& folder, bool throughLink = false);

// Removes the body files and then the folder itself with its ".nomedia" (at a stop).
SVCBASE_EXPORT void removeCardBufferFolder(const std::string& folder);

// The internal storage's share for bodies now: half of its free room beyond
// INTERNAL_KEPT_FREE_BYTES.
SVCBASE_EXPORT unsigned long long internalBodyAllowance(const std::string& internalFolder);

// What a body of `length` bytes takes beyond its length, at most, on the storage that keeps it
// and gets its file: lighttpd's body file being passed on (the part already written again is
// on the storage twice), and a block of the storage for each of lighttpd's files and for the
// stored file and its folder. The largest block of the internal folder and the cards counts.
SVCBASE_EXPORT unsigned long long bodyMargin(unsigned long long length);

// True when a body of `length` bytes can be kept until it is whole: in memory, on the cards'
// free room, or with what spills past them within the internal allowance.
SVCBASE_EXPORT bool roomForBody(unsigned long long length);

// Where a body for the resolved path is written: a storage root's file system. Its room is the
// card's own free room, or the internal share where it is the internal folder's file system
// (`internal`), whatever other cards there are; `keepsBodyFiles` when lighttpd's first body folder
// is on it too, so that what a body has come so far already takes its room there (on the internal
// storage half of it, as the share is half the free room).
struct BodyTarget {
    unsigned long long device = 0;
    unsigned long long room = 0;
    bool internal = false;
    bool keepsBodyFiles = false;
};
// False when the path lies in no storage root or its file system cannot be examined.
SVCBASE_EXPORT bool bodyTarget(const std::string& resolved, BodyTarget* target);

// True when lighttpd writes a body's files first on the internal storage: no card's folder of its
// list exists.
SVCBASE_EXPORT bool bodyFilesOnInternal();

// True when the resolved path is a buffer folder or lies inside one: its name as a component, or
// a storage root's buffer folder in any spelling that the root's file system opens as it (see
// namesFolder), whether it exists or not.
SVCBASE_EXPORT bool isInUploadBuffer(const std::string& resolved);

}  // namespace CommonPlugin

#endif
