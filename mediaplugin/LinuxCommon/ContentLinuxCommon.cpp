// The native half of the file browser: folder listings with filters, depth, words, sort orders
// and paging, the picture and video folder summaries, and folder revisions kept fresh by inotify.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "Container.h"
#include "ContentAPI.h"
#include "FileModificationsNotifier.h"
#include "FileResource.h"
#include "MimeType.h"
#include "PathAct.h"
#include "SearchQueryFilter.h"
#include "StatCache.h"

using CommonPlugin::FileResource;
using CommonPlugin::FileResourceList;
using CommonPlugin::SearchQueryFilter;

namespace Container {

namespace {

// Copies of a Record share one FileResource, so changing a field through a listing changes it for
// the other holders too.
typedef SharedPtr<FileResource> Record;
typedef std::vector<std::string> Words;

// Process-wide listing state, made in this order at load and destroyed in the reverse order.
// Everything below is used only while listingMutex is held.
Logger* const logger = Logger::logger("LinuxCommon/ContentLinuxCommon");

FileModificationsNotifier* makeNotifier() {
    try {
        return new FileModificationsNotifier();
    } catch (const std::exception& e) {
        // Without change watching nothing may be cached: every request walks and stats afresh.
        logger->error("%s; folder listings will not be cached", e.what());
        return nullptr;
    }
}

// Null here means change watching failed to start, and caching() reads that as "off". It must
// stand below logger, because makeNotifier writes to it when construction fails.
std::unique_ptr<FileModificationsNotifier> fileNotifier(makeNotifier());
StatCache statCache;
// Folder path to the number of matching files directly in it. The map is ordered by path, so a
// given start index means the same folder until the summary is rebuilt.
std::map<std::string, int32_t> pictureFolderCounts;
std::map<std::string, int32_t> videoFolderCounts;
// Finished revisions under the keys from revisionKey. Entries are not dropped one at a time: a
// single drained batch of inotify events empties the whole map.
std::unordered_map<std::string, std::string, stdstring_hasher_t, stdstring_keyEquality_t> revisionCache;
Mutex listingMutex;

// Sum of the counts in the matching map. Zero doubles as "not built", so a summary that found no
// files is built again on the next request.
int32_t pictureFileTotal = 0;
int32_t videoFileTotal = 0;
// The card state given with the last rebuild, shared by the picture and video summaries.
bool g_SdCardInserted = false;
// What each summary was built from (path and words), so another request rebuilds it.
std::string pictureSummaryKey;
std::string videoSummaryKey;

const uint32_t UNLIMITED_DEPTH = 4294967295u;
// An inotify record takes at most 16 bytes of header plus a 255-byte name and its terminator, 272
// in all, so one buffer has room for at least 120 records.
const size_t EVENT_BUFFER_SIZE = 32768;

bool caching() { return fileNotifier != nullptr; }

std::string sdcardFolder() { return RuntimeConfig::instance()->readString("SDCARD_FOLDER", "/sdcard"); }
std::string extSdcardFolder() { return RuntimeConfig::instance()->readString("EXT_SDCARD_FOLDER", "/mnt/extSdCard"); }

// A gallery application's cache folders, skipped by picture and video walks.
bool isGalleryCache(const std::string& folder) {
    // The comparison is exact and matches just the cache folder itself. That is enough, because
    // the walk turns back there and so does not reach anything below it.
    const std::string sd = sdcardFolder();
    return folder == sd + "/Android/data/com.cooliris.media" || folder == sd + "/sd/Android/data/com.cooliris.media";
}

// An absent or unreadable filter means FILTER_ANY. The value is read into a second variable so
// that whatever a failed extraction leaves behind cannot become the filter.
ContentAPI::Filter readListingFilter(const SearchQueryFilter& query) {
    ContentAPI::Filter filter = ContentAPI::FILTER_ANY;
    if (query.size(SearchQueryFilter::FILTER) == 0) return filter;
    std::istringstream in(*query.begin(SearchQueryFilter::FILTER));
    ContentAPI::Filter read = ContentAPI::FILTER_ANY;
    in >> read;
    if (!in.fail()) filter = read;
    return filter;
}

// No value means no limit. Text that is not a number, a number too large for the type, and the
// unlimited marker itself all give 0, which isMaxDepthValid reports as invalid and Walk::folder
// treats as "open nothing".
uint32_t readMaxDepth(const SearchQueryFilter& query) {
    if (query.size(SearchQueryFilter::MAX_DEPTH) == 0) return UNLIMITED_DEPTH;
    std::istringstream in(*query.begin(SearchQueryFilter::MAX_DEPTH));
    unsigned int depth = 0;
    in >> depth;
    if (in.fail() || depth == UNLIMITED_DEPTH) return 0;
    return depth;
}

Words unqualifiedWords(const SearchQueryFilter& query) {
    return Words(query.begin(SearchQueryFilter::UNQUALIFIED), query.end(SearchQueryFilter::UNQUALIFIED));
}

// One matching word is enough, and no words match everything. Just the name is lowered, so the
// words must already be in lower case: "Beach.JPG" becomes "beach.jpg" and matches "each" but not
// "Each".
bool nameMatches(const std::string& name, const Words& words) {
    if (words.empty()) return true;
    const std::string lower = Container::Ascii::toLower(name);
    for (const std::string& w : words)
        if (lower.find(w) != std::string::npos) return true;
    return false;
}

// The record of one directory entry of the folder open as `at`, through the stat cache. A link is
// described by itself (its own size and date), never by what it points to.
bool statEntry(const std::string& fullPath, const std::string& folderPath, const char* name, bool isFolder, int at, Record* out) {
    // A hit costs no system call, so its freshness rests on processFileModifications having
    // removed the paths that changed.
    if (caching() && statCache.find(fullPath, out)) return true;
    struct stat st;
    // The name is resolved against the open folder, not through the full path, so the result
    // belongs to the folder being read even if that folder is renamed meanwhile. Failure usually
    // means the entry vanished after readdir returned it; the caller then leaves it out.
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (logger->enabled(LOG_WARNING)) logger->warning("The file %s does not exist", fullPath.c_str());
        return false;
    }
    const int32_t mtime = static_cast<int32_t>(st.st_mtime);
    const uint32_t size = static_cast<uint32_t>(st.st_size);
    if (logger->enabled(LOG_TRACE)) logger->trace("%s %d %u", fullPath.c_str(), static_cast<int>(mtime), static_cast<unsigned>(size));
    Record r(new FileResource());
    if (!isFolder) r->mimeType = CommonPlugin::MimeType::parseMimeTypeFromFileName(name).text();
    r->path = fullPath;
    r->size = size;
    r->lastModifiedTimestamp = mtime;
    r->name = name;
    r->folder = folderPath;
    r->isFolder = isFolder;
    r->numItems = 0;
    // Stored just when changes are watched, since otherwise no event would ever remove a stale
    // record.
    if (caching()) statCache.put(r);
    *out = r;
    return true;
}

// Closes the folder in two ways: the destructor covers early exits and exceptions and ignores
// errors, while close() is the normal end of a walk and reports them. close() may run once at
// most, because closedir must not be given null.
struct DirCloser {
    DIR* dir;
    explicit DirCloser(DIR* d) : dir(d) {}
    ~DirCloser() {
        if (dir) closedir(dir);
    }
    void close() {
        DIR* d = dir;
        // Cleared before closedir, so that if raiseError throws, the destructor does not close the
        // same handle a second time.
        dir = nullptr;
        if (closedir(d) != 0) raiseError("Can't closedir errno %d", errno);
    }
};

// A symbolic link counts as a file, even one pointing to a folder, so the walk does not descend
// through links and cannot loop by them. If the type stays unknown because fstatat fails, the
// entry is also taken as a file.
bool entryIsFolder(DIR* dir, const struct dirent* e) {
    if (e->d_type == DT_DIR) return true;
    if (e->d_type != DT_UNKNOWN) return false;
    // The file system does not give the type: ask it, without following a symbolic link.
    struct stat st;
    return fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Looks for a relative path such as "Camera/.nomedia" from the parent's descriptor, before the
// subfolder is opened. Whatever carries that name counts, even a dangling link.
bool holdsNoMedia(DIR* dir, const char* name) {
    std::string marker(name);
    marker += "/.nomedia";
    struct stat st;
    return fstatat(dirfd(dir), marker.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The walk shared by the listing and the revision: onOpen sees every folder opened (and its
// descriptor), visit every entry the listing would show. Every folder below the first is opened
// through its parent's descriptor without following a link; the first too when it is a checked
// client path (`checked`), else by its name (the phone's own card folders).
struct Walk {
    ContentAPI::Filter filter;
    // Held by reference, so the words must outlive the Walk.
    const Words& words;
    bool checked = true;
    std::function<void(const std::string& folder, int fd)> onOpen;
    // Must be set before folder() runs, since visitEntry calls it without a test and an empty
    // std::function throws. onOpen, by contrast, may stay empty.
    std::function<void(const Record& record)> visit;

    Walk(ContentAPI::Filter f, const Words& w) : filter(f), words(w) {}

    void visitEntry(DIR* d, const std::string& folderPath, const char* name, bool isFolder) {
        Record r;
        std::string full;
        full.reserve(folderPath.size() + 1 + std::strlen(name));
        full.append(folderPath).append("/").append(name);
        if (statEntry(full, folderPath, name, isFolder, dirfd(d), &r)) visit(r);
    }

    // Returns null on failure, and the caller logs it and moves on. For a subfolder, O_NOFOLLOW
    // makes the open fail if the entry was replaced by a link after it was read.
    DIR* open(const std::string& folderPath, int at, const char* name) const {
        int fd;
        if (at >= 0) {
            fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } else if (checked) {
            fd = CommonPlugin::PathAct(folderPath).open(O_RDONLY | O_DIRECTORY);
        } else {
            return opendir(folderPath.c_str());
        }
        DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
        // fdopendir takes over the descriptor when it succeeds; when it fails the descriptor is
        // still ours and would leak without this.
        if (!d && fd >= 0) ::close(fd);
        return d;
    }

    // Depth counts the starting folder: 1 reads that folder alone, 2 adds its direct subfolders, 0
    // reads nothing. A parent stays open while its children are walked, because they are opened
    // through its descriptor, so a walk holds one open descriptor per level.
    void folder(const std::string& folderPath, uint32_t depth, int at = -1, const char* name = nullptr) {
        if (depth == 0) return;
        if ((filter == ContentAPI::FILTER_VIDEO || filter == ContentAPI::FILTER_PICTURE) && isGalleryCache(folderPath)) return;
        DIR* d = open(folderPath, at, name);
        if (!d) {
            if (logger->enabled(LOG_WARNING)) logger->warning("The folder %s does not exist", folderPath.c_str());
            return;
        }
        DirCloser closer(d);
        // Runs before the first readdir, so a watch added here already covers changes made while
        // the entries are being read.
        if (onOpen) onOpen(folderPath, dirfd(d));
        while (struct dirent* e = readdir(d)) {
            const char* name = e->d_name;
            // Skips hidden entries, and with them "." and "..", which would otherwise send the
            // recursion back into the same folder or up to its parent.
            if (name[0] == '.') continue;
            const bool isFolder = entryIsFolder(d, e);
            // Tests subfolders as they are met, so a marker in the starting folder itself has no
            // effect. The whole subtree is left out, not just the files beside the marker.
            if (isFolder && filter != ContentAPI::FILTER_ANY && filter != ContentAPI::FILTER_FILE_FOLDER && holdsNoMedia(d, name)) {
                if (logger->enabled(LOG_WARNING)) logger->warning("****  Filter [%d]Skipping Directory", static_cast<int>(filter));
                continue;
            }
            if (std::strcmp(name, "tfsinfo.tif") == 0) continue;
            // This filter lists the direct subfolders and does not recurse, so depths above 1
            // change nothing. Search words are not applied to folder names.
            if (filter == ContentAPI::FILTER_FOLDER) {
                if (isFolder) visitEntry(d, folderPath, name, true);
                continue;
            }
            if (!isFolder) {
                bool qualifies = false;
                switch (filter) {
                    case ContentAPI::FILTER_ANY:
                    case ContentAPI::FILTER_FILE_FOLDER:
                        qualifies = true;
                        break;
                    case ContentAPI::FILTER_PICTURE:
                        qualifies = CommonPlugin::MimeType::parseMimeTypeFromFileName(name).isImage();
                        break;
                    case ContentAPI::FILTER_VIDEO:
                        qualifies = CommonPlugin::MimeType::parseMimeTypeFromFileName(name).isVideo();
                        break;
                    default:
                        break;
                }
                if (qualifies && nameMatches(name, words)) visitEntry(d, folderPath, name, false);
                continue;
            }
            // Folders appear in the result just for this filter, ahead of their contents; with
            // FILTER_ANY their files are listed but the folders themselves are not.
            if (filter == ContentAPI::FILTER_FILE_FOLDER) visitEntry(d, folderPath, name, true);
            // The name points into the entry owned by this DIR. It stays valid during the
            // recursion because readdir is not called on this handle again until the call returns.
            folder(folderPath + "/" + name, depth - 1, dirfd(d), name);
        }
        closer.close();
    }
};

// Gives the entries in the order the file system returns them. A folder that cannot be opened
// yields an empty vector, just as an empty one does.
std::vector<Record> collectFolderEntries(const std::string& path, ContentAPI::Filter filter, const Words& words, uint32_t depth,
                                         bool checked = true) {
    std::vector<Record> entries;
    Walk walk(filter, words);
    walk.checked = checked;
    walk.visit = [&entries](const Record& r) { entries.push_back(r); };
    walk.folder(path, depth);
    return entries;
}

// ---------------------------------------------------------------- sorting

// Byte-wise comparison with ASCII letters lower-cased, without copying.
bool lessIgnoringCase(const std::string& a, const std::string& b) { return Container::Ascii::compareIgnoreCase(a, b) < 0; }

// Pairs a record with its MIME type so that the name is parsed once per record instead of in each
// comparison of the sort.
struct Keyed {
    Record record;
    std::string mime;  // derived from the name, for the MIME type orders
};

// Sorts so that at least the first `needed` positions hold the page in final order.
template <class T, class Less>
void orderPrefix(std::vector<T>& v, size_t needed, Less less) {
    // Positions after the prefix are left in no particular order. A page of 20 starting at index
    // 40 of 1000 entries needs 60, so a partial sort is enough; with needed at 0 nothing is
    // sorted.
    if (needed >= v.size())
        std::sort(v.begin(), v.end(), less);
    else if (needed > 0)
        std::partial_sort(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(needed), v.end(), less);
}

void sortEntries(std::vector<Record>& v, ContentAPI::SORTS sort, size_t needed) {
    const bool warn = logger->enabled(LOG_WARNING);
    auto byMtimeDesc = [](const Record& a, const Record& b) { return a->lastModifiedTimestamp > b->lastModifiedTimestamp; };
    switch (sort) {
        case ContentAPI::SORT_FILE_SIZE_ASCENDING:
            if (warn) logger->warning("SORT_FILE_SIZE_ASCENDING");
            orderPrefix(v, needed, [](const Record& a, const Record& b) { return a->size < b->size; });
            return;
        case ContentAPI::SORT_FILE_SIZE_DESCENDING:
            if (warn) logger->warning("SORT_FILE_SIZE_DESCENDING");
            orderPrefix(v, needed, [](const Record& a, const Record& b) { return a->size > b->size; });
            return;
        case ContentAPI::SORT_FILE_NAME_ASCENDING:
            if (warn) logger->warning("SORT_FILE_NAME_ASCENDING");
            orderPrefix(v, needed, [](const Record& a, const Record& b) { return a->name < b->name; });
            return;
        case ContentAPI::SORT_FILE_NAME_DESCENDING:
            // Ascending, then reversed: equal to descending, since equal names have no order.
            if (warn) logger->warning("SORT_FILE_NAME_DESCENDING");
            orderPrefix(v, needed, [](const Record& a, const Record& b) { return b->name < a->name; });
            return;
        case ContentAPI::SORT_FILE_DATE_ASCENDING:
            if (warn) logger->warning("SORT_FILE_DATE_ASCENDING");
            orderPrefix(v, needed, [](const Record& a, const Record& b) { return a->lastModifiedTimestamp < b->lastModifiedTimestamp; });
            return;
        case ContentAPI::SORT_FILE_DATE_DESCENDING:
            if (warn) logger->warning("SORT_FILE_DATE_DESCENDING");
            orderPrefix(v, needed, byMtimeDesc);
            return;
        case ContentAPI::SORT_FILE_LASTMODIFIED_TIMESTAMP:
            if (warn) logger->warning("SORT_FILE_LASTMODIFIED_TIMESTAMP");
            orderPrefix(v, needed, byMtimeDesc);
            return;
        case ContentAPI::SORT_FILE_ALPHA_FOLDER_THEN_FILE:
            if (warn) logger->warning("SORT_FILE_ALPHA_FOLDER_THEN_FILE");
            orderPrefix(v, needed, [](const Record& a, const Record& b) {
                // Pairs of a folder and a file are settled first, which keeps the ordering
                // consistent. Folders then ascend without regard to case and files descend by
                // bytes: folders "a", "B", then files "z.txt", "m.txt".
                if (a->isFolder != b->isFolder) return a->isFolder;
                if (a->isFolder) return lessIgnoringCase(a->name, b->name);
                return b->name < a->name;
            });
            return;
        case ContentAPI::SORT_FILE_MIMETYPE_ASCENDING:
        case ContentAPI::SORT_FILE_MIMETYPE_DESCENDING:
        case ContentAPI::SORT_FILE_MIMETYPE_FOLDER_THEN_FILE: {
            std::vector<Keyed> k;
            k.reserve(v.size());
            for (const Record& r : v) k.push_back(Keyed{r, CommonPlugin::MimeType::parseMimeTypeFromFileName(r->name).text()});
            if (sort == ContentAPI::SORT_FILE_MIMETYPE_ASCENDING) {
                if (warn) logger->warning("SORT_FILE_MIMETYPE_ASCENDING");
                orderPrefix(k, needed, [](const Keyed& a, const Keyed& b) { return a.mime < b.mime; });
            } else if (sort == ContentAPI::SORT_FILE_MIMETYPE_DESCENDING) {
                if (warn) logger->warning("SORT_FILE_MIMETYPE_DESCENDING");
                orderPrefix(k, needed, [](const Keyed& a, const Keyed& b) { return b.mime < a.mime; });
                if (warn) logger->warning("SORT_FILE_MIMETYPE_DESCENDING - DONE");
            } else {
                if (warn) logger->warning("SORT_FILE_MIMETYPE_FOLDER_THEN_FILE");
                orderPrefix(k, needed, [](const Keyed& a, const Keyed& b) {
                    if (a.record->isFolder != b.record->isFolder) return a.record->isFolder;
                    if (a.record->isFolder) return lessIgnoringCase(a.record->name, b.record->name);
                    return a.mime < b.mime;
                });
            }
            // The full vector is written back, including the part beyond the sorted prefix, so no
            // record is lost or doubled.
            for (size_t i = 0; i < k.size(); ++i) v[i] = k[i].record;
            return;
        }
        default:
            if (warn) logger->warning("DEFAULT");
            orderPrefix(v, needed, byMtimeDesc);
            return;
    }
}

// ---------------------------------------------------------------- media folder summaries

void resetSummaries() {
    pictureFolderCounts.clear();
    videoFolderCounts.clear();
    pictureFileTotal = 0;
    videoFileTotal = 0;
    pictureSummaryKey.clear();
    videoSummaryKey.clear();
}

// Expects kind to be FILTER_PICTURE or FILTER_VIDEO and resetSummaries to have run, because the
// counts are added to what the map already holds. An empty path means the phone's card folders,
// with the external one included just when the card is inserted.
void createMediaFolderHashMapCache(const std::string& path, bool sdCardInserted, ContentAPI::Filter kind, const Words& words) {
    std::vector<Record> entries;
    if (path.empty()) {
        entries = collectFolderEntries(sdcardFolder(), kind, words, UNLIMITED_DEPTH, false);
        if (sdCardInserted) {
            std::vector<Record> ext = collectFolderEntries(extSdcardFolder(), kind, words, UNLIMITED_DEPTH, false);
            entries.insert(entries.end(), ext.begin(), ext.end());
        }
    } else {
        entries = collectFolderEntries(path, kind, words, UNLIMITED_DEPTH);
    }
    std::map<std::string, int32_t>& counts = kind == ContentAPI::FILTER_PICTURE ? pictureFolderCounts : videoFolderCounts;
    int32_t total = 0;
    for (const Record& r : entries) {
        // Two pictures in /sdcard/DCIM and one in /sdcard/Pictures give counts of 2 and 1 and a
        // total of 3. Subfolder files count toward their own folder, not its parents.
        ++counts[r->folder];
        ++total;
    }
    if (logger->enabled(LOG_WARNING)) logger->warning("TotalNumItems == %d", static_cast<int>(total));
    (kind == ContentAPI::FILTER_PICTURE ? pictureFileTotal : videoFileTotal) = total;
}

// "/sdcard/DCIM/Camera" becomes folder "/sdcard/DCIM/" and name "Camera". The folder keeps its
// trailing slash, unlike in records from statEntry, and path is not filled in. A path without a
// slash is refused.
bool makeFolderSummaryEntry(const std::string& folderPath, int32_t count, Record* out) {
    const size_t slash = folderPath.rfind('/');
    if (slash == std::string::npos) return false;
    Record r(new FileResource());
    r->isFolder = true;
    r->folder = folderPath.substr(0, slash + 1);
    r->name = folderPath.substr(slash + 1);
    r->numItems = static_cast<uint32_t>(count);
    r->size = 0;
    r->lastModifiedTimestamp = 0;
    *out = r;
    return true;
}

// Pages through the map and reports two different totals: the list's size is the number of
// folders, totalItems the number of files in them. With 5 folders, start 3 and a maximum of 10,
// positions 3 and 4 are added and size is 5. A maximum of 0 leaves size at 0.
bool listFolders(uint32_t startIndex, uint32_t maxItems, ContentAPI::Filter kind, SharedPtr<FileResourceList>* list,
                 int32_t* totalItems) {
    if (logger->enabled(LOG_WARNING)) logger->warning("listFolders");
    if (!list || !*list) return false;
    FileResourceList& l = **list;
    l.size = 0;
    const std::map<std::string, int32_t>& counts = kind == ContentAPI::FILTER_PICTURE ? pictureFolderCounts : videoFolderCounts;
    uint32_t position = 0;
    bool any = false;
    for (auto i = counts.begin(); maxItems != 0 && i != counts.end(); ++i, ++position) {
        any = true;
        if (position < startIndex) continue;
        Record r;
        if (!makeFolderSummaryEntry(i->first, i->second, &r)) return false;
        l.add(r);
        --maxItems;
    }
    if (any) l.size = static_cast<uint32_t>(counts.size());
    if (totalItems) *totalItems = kind == ContentAPI::FILTER_PICTURE ? pictureFileTotal : videoFileTotal;
    return true;
}

std::string summaryKey(const std::string& path, const Words& words) {
    std::string key = path;
    // A path cannot contain a NUL, so it works as a separator: path "/a" with word "b" stays
    // distinct from path "/ab" with no words.
    for (const std::string& w : words) key.append(1, '\0').append(w);
    return key;
}

// ---------------------------------------------------------------- revisions

// Unambiguous: every variable part is preceded by its length.
std::string revisionKey(ContentAPI::Filter filter, uint32_t depth, const std::string& path, const Words& words) {
    std::ostringstream key;
    // For unlimited depth, path "/sdcard" and the word "cat", the key reads
    // "|4294967295|7:/sdcard|3:cat" after the filter.
    key << filter << '|' << depth << '|' << path.size() << ':' << path;
    for (const std::string& w : words) key << '|' << w.size() << ':' << w;
    return key.str();
}

void dropFolderFacts(const std::string& folder) {
    statCache.remove(folder);
    statCache.removeTree(folder);
}

// Turns pending inotify events into cache removals. It must run before a cached revision is looked
// up, with the lock held.
void processFileModifications() {
    if (!caching() || fileNotifier->size() == 0) return;
    // Aligned because the bytes are read in place as inotify_event structures.
    alignas(struct inotify_event) char buffer[EVENT_BUFFER_SIZE];
    bool drained = false;
    while (fileNotifier->hasEvents()) {
        drained = true;
        const int n = fileNotifier->readEvents(buffer, sizeof(buffer));
        size_t offset = 0;
        while (offset + sizeof(struct inotify_event) <= static_cast<size_t>(n)) {
            const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            // Records vary in length: the header is followed by len bytes of name, padded with
            // NULs. A header of 16 with len 16 moves the offset by 32.
            const size_t recordSize = sizeof(struct inotify_event) + e->len;
            if (offset + recordSize > static_cast<size_t>(n)) break;
            offset += recordSize;
            // Tested first, because an overflow event has no name and no valid watch descriptor
            // and would otherwise fall into the branch for nameless events.
            if (e->mask & IN_Q_OVERFLOW) {
                // Events were lost: nothing cached can be trusted.
                statCache.clear();
                resetSummaries();
                continue;
            }
            std::string folder;
            if (e->len == 0) {
                // The watched folder itself went away, was moved or unmounted: its watch is gone.
                if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    if (fileNotifier->forget(e->wd, &folder)) {
                        // IN_IGNORED says the kernel has already dropped the watch. In the other
                        // cases, such as a moved folder, the watch can still be alive and would go
                        // on reporting under the old path.
                        if (!(e->mask & IN_IGNORED)) inotify_rm_watch(fileNotifier->descriptor(), e->wd);
                        dropFolderFacts(folder);
                        resetSummaries();
                    }
                }
                continue;
            }
            const char* name = e->name;
            if (logger->enabled(LOG_TRACE)) logger->trace("event %d %s", e->wd, name);
            if (name[0] != '\0' && fileNotifier->findPath(e->wd, &folder)) {
                const std::string full = folder + "/" + name;
                statCache.remove(full);
                // When a subfolder is created, deleted or moved, records cached below its path may
                // describe something else, so they go as well.
                if (e->mask & IN_ISDIR) statCache.removeTree(full);
                // The folder's own time changed with its entry list.
                statCache.remove(folder);
                resetSummaries();
            }
        }
    }
    // A revision covers a whole tree and its key does not tell which folders were opened, so the
    // entire cache is dropped after a change.
    if (drained) revisionCache.clear();
}

void raise(int32_t& maximum, int32_t value) {
    if (value > maximum) maximum = value;
}

// The revision is the newest time among the folders opened and the entries shown: a folder at 1000
// with files at 1200 and 900 gives 1200. Folder times are needed because deleting a file leaves no
// entry behind but does update its folder.
void computeFolderRevision(const std::string& folderPath, ContentAPI::Filter filter, int32_t& maximum, const Words& words,
                           uint32_t depth) {
    Walk walk(filter, words);
    walk.onOpen = [&maximum](const std::string& folder, int fd) {
        struct stat st;
        if (fstat(fd, &st) != 0) return;
        const int32_t mtime = static_cast<int32_t>(st.st_mtime);
        // The watch is what later clears the revision cached from this walk.
        if (caching()) fileNotifier->add(folder);
        raise(maximum, mtime);
        if (logger->enabled(LOG_TRACE)) logger->trace("%s %d", folder.c_str(), static_cast<int>(maximum));
    };
    walk.visit = [&maximum](const Record& r) { raise(maximum, r->lastModifiedTimestamp); };
    walk.folder(folderPath, depth);
}

}  // namespace

bool ContentAPI::isMaxDepthValid(const SearchQueryFilter& query) { return readMaxDepth(query) != 0; }

bool ContentAPI::getFilesRevision(const std::string& path, const SearchQueryFilter& query, std::string* revision) {
    ScopedLock lock(listingMutex);
    processFileModifications();
    const Filter filter = readListingFilter(query);
    const uint32_t depth = readMaxDepth(query);
    const Words words = unqualifiedWords(query);
    const std::string key = revisionKey(filter, depth, path, words);
    std::string result;
    auto cached = revisionCache.find(key);
    if (cached != revisionCache.end()) {
        result = cached->second;
    } else {
        int32_t maximum = 0;
        computeFolderRevision(path, filter, maximum, words, depth);
        // Zero is answered but not cached. A folder that does not exist gets no watch, so no event
        // from it could remove a cached zero once it appears.
        if (maximum != 0) {
            result = lexical_cast<std::string>(maximum);
            if (caching()) revisionCache[key] = result;
        } else {
            result = "0";
        }
    }
    if (logger->enabled(LOG_TRACE)) logger->trace("getFilesRevision: %s %s", path.c_str(), result.c_str());
    if (revision) *revision = result;
    return true;
}

bool ContentAPI::listFiles(bool sdCardInserted, uint32_t startIndex, uint32_t maxItems, const std::string& path,
                           const SearchQueryFilter& query, SORTS sort, SharedPtr<FileResourceList>* list, int32_t* totalItems) {
    ScopedLock lock(listingMutex);
    const Filter filter = readListingFilter(query);
    const uint32_t depth = readMaxDepth(query);
    const Words words = unqualifiedWords(query);
    const bool warn = logger->enabled(LOG_WARNING);

    if (filter == FILTER_PIC_FOLDERS) {
        const std::string folders[] = {
            RuntimeConfig::instance()->readString("SYS_ROOT_FOLDER", ""),
            RuntimeConfig::instance()->readString("SYS_DCIM_FOLDER", "/sdcard/DCIM"),
            RuntimeConfig::instance()->readString("SYS_MEDIA_IMAGE_FOLDER", "/sdcard/DCIM/Camera"),
            RuntimeConfig::instance()->readString("SYS_MEDIA_VIDEO_FOLDER", "/sdcard/DCIM/Camera"),
            RuntimeConfig::instance()->readString("SYS_MEDIA_MUSIC_FOLDER", "/sdcard/media"),
        };
        // The summary walk sets no onOpen and so adds no watches of its own; these let a change in
        // the listed folders reset the summary.
        if (caching())
            for (const std::string& f : folders)
                if (!f.empty()) fileNotifier->add(f);
    }
    if (warn) {
        logger->warning(sdCardInserted ? "sdCardInserted == true" : "sdCardInserted == false");
        logger->warning(g_SdCardInserted ? "g_SdCardInserted == true" : "g_SdCardInserted == false");
    }

    if (filter == FILTER_PIC_FOLDERS || filter == FILTER_VID_FOLDERS) {
        const bool pictures = filter == FILTER_PIC_FOLDERS;
        const Filter kind = pictures ? FILTER_PICTURE : FILTER_VIDEO;
        const std::string key = summaryKey(path, words);
        const int32_t total = pictures ? pictureFileTotal : videoFileTotal;
        const std::string& builtFor = pictures ? pictureSummaryKey : videoSummaryKey;
        // An unchanged summary is reused for further pages. It is rebuilt if it is empty, the card
        // state changed, the path or words differ, or changes are not being watched.
        if (total == 0 || g_SdCardInserted != sdCardInserted || builtFor != key || !caching()) {
            if (warn) logger->warning("Recreating hashmap");
            g_SdCardInserted = sdCardInserted;
            statCache.clear();
            // Resets the other kind too, so switching between picture and video summaries rebuilds
            // on each switch.
            resetSummaries();
            if (warn) logger->warning(pictures ? "listFiles - Calling createMediaFolderHashMapCache"
                                               : "listFiles - Calling createMediaFolderHashMapCache 2");
            // The key is stored after this returns. If the walk throws, the total stays 0 and the
            // key empty, so the next request builds again.
            createMediaFolderHashMapCache(path, sdCardInserted, kind, words);
            (pictures ? pictureSummaryKey : videoSummaryKey) = key;
        }
        return listFolders(startIndex, maxItems, kind, list, totalItems);
    }

    std::vector<Record> entries = collectFolderEntries(path, filter, words, depth);
    if (list && *list) {
        const size_t n = entries.size();
        if (n <= startIndex) maxItems = 0;
        // Added in 64 bits, since start 10 plus a maximum of 4294967295 would wrap to 9 in 32
        // bits. With 50 entries, start 40 and maximum 20, end is 50 and ten entries are added. A
        // start at or past the end sorts and adds nothing, yet size still reports the full count.
        const uint64_t end = maxItems == 0 ? 0 : std::min<uint64_t>(n, static_cast<uint64_t>(startIndex) + maxItems);
        sortEntries(entries, sort, static_cast<size_t>(end));
        if (maxItems != 0) {
            if (warn) logger->warning("MAXITEMS");
            for (size_t i = startIndex; i < end; ++i) (*list)->add(entries[i]);
        }
        (*list)->size = static_cast<uint32_t>(n);
    }
    return true;
}

}  // namespace Container
