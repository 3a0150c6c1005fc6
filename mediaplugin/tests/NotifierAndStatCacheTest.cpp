// Deliverable: mediaplugin. The inotify watch list and the stat cache on their own.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "FileModificationsNotifier.h"
#include "FileResource.h"
#include "StatCache.h"
#include "vorla/testing/Testing.h"

namespace {

using Container::FileModificationsNotifier;
using Container::SharedPtr;
using Container::StatCache;
using CommonPlugin::FileResource;

// Exercises the folder watch list and the stat cache directly, without loading the plugin or a
// Java store. The notifier tests work on real temporary folders and real inotify events, following
// a watch descriptor from an event back to its folder. The cache tests need no files: this helper
// builds records with just a path and a size, and the size tells apart records whose paths look
// alike.
SharedPtr<FileResource> record(const std::string& path, uint32_t size) {
    SharedPtr<FileResource> r(new FileResource());
    r->path = path;
    r->size = size;
    return r;
}

TEST(FileModificationsNotifier, WatchesEachFolderOnce) {
    vorla::testing::TempDir dir;
    FileModificationsNotifier n;
    vorla::testing::LogCapture log;
    n.add(dir.path());
    n.add(dir.path());
    EXPECT_EQ(1u, n.size());
    EXPECT_EQ(1, log.count("added watch list"));
    // A folder that does not exist and an empty path are both turned down without changing the
    // list.
    n.add(dir.file("missing"));
    n.add("");
    EXPECT_EQ(1u, n.size());
    EXPECT_TRUE(n.isWatched(dir.path()));
}

TEST(FileModificationsNotifier, ReportsEventsWithoutWaiting) {
    vorla::testing::TempDir dir;
    FileModificationsNotifier n;
    n.add(dir.path());
    // Must return at once when nothing has happened; a blocking check would hang the test here.
    EXPECT_FALSE(n.hasEvents());
    dir.writeFile("new.txt", "x");
    ASSERT_TRUE(vorla::testing::waitUntil([&] { return n.hasEvents(); }, 2));
    // The buffer is read as inotify_event structures below, so it needs their alignment.
    alignas(struct inotify_event) char buffer[4096];
    const int bytes = n.readEvents(buffer, sizeof(buffer));
    ASSERT_GE(bytes, static_cast<int>(sizeof(struct inotify_event)));
    const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(buffer);
    std::string path;
    // An event carries a descriptor and a name relative to the folder; findPath supplies the
    // folder, and the two together identify the file.
    ASSERT_TRUE(n.findPath(e->wd, &path));
    EXPECT_EQ(dir.path(), path);
    EXPECT_STREQ("new.txt", e->name);
}

TEST(FileModificationsNotifier, RemoveForgetAndClear) {
    vorla::testing::TempDir dir;
    const std::string a = dir.mkdir("a"), b = dir.mkdir("b");
    FileModificationsNotifier n;
    n.add(a);
    n.add(b);
    ASSERT_EQ(2u, n.size());
    // An unknown descriptor is reported as false, and the caller may pass null when the path is of
    // no interest.
    EXPECT_FALSE(n.remove(987654, nullptr));
    std::string removed;
    int wdA = -1;
    // add does not hand back the descriptor used here, so it is found by trying small numbers,
    // which is where inotify starts counting.
    for (int wd = 0; wd < 100 && wdA < 0; ++wd) {
        std::string p;
        if (n.findPath(wd, &p) && p == a) wdA = wd;
    }
    ASSERT_GE(wdA, 0);
    EXPECT_TRUE(n.remove(wdA, &removed));
    EXPECT_EQ(a, removed);
    EXPECT_FALSE(n.isWatched(a));
    n.clear();
    EXPECT_EQ(0u, n.size());
    EXPECT_FALSE(n.isWatched(b));
    // clear leaves the notifier usable: the same folder can be watched again afterwards.
    n.add(b);
    EXPECT_TRUE(n.isWatched(b));
}

TEST(StatCache, OneRecordPerPath) {
    StatCache cache;
    SharedPtr<FileResource> first = record("/a/b", 1);
    cache.put(first);
    // The first record for a path stays and this one is discarded. Case and a trailing slash make
    // a different path, so four puts leave three records.
    cache.put(record("/a/b", 2));
    cache.put(record("/a/B", 3));
    cache.put(record("/a/b/", 4));
    EXPECT_EQ(3u, cache.size());
    SharedPtr<FileResource> found;
    ASSERT_TRUE(cache.find("/a/b", &found));
    EXPECT_EQ(first.get(), found.get());
    EXPECT_TRUE(cache.find("/a/B", &found));
    EXPECT_EQ(3u, found->size);
    // A miss must leave the caller's pointer as it was.
    SharedPtr<FileResource> untouched = record("/keep", 9);
    EXPECT_FALSE(cache.find("/none", &untouched));
    EXPECT_EQ("/keep", untouched->path);
}

TEST(StatCache, RemoveTreeAndClear) {
    StatCache cache;
    for (const char* p : {"/d", "/d/x", "/d/sub/y", "/dd/z", "/e"}) cache.put(record(p, 0));
    cache.remove("/e");
    EXPECT_FALSE(cache.find("/e", nullptr));
    // Removes what lies below /d but keeps /d itself. /dd/z shares the leading characters yet is
    // not below it, so the match has to respect the slash.
    cache.removeTree("/d");
    EXPECT_TRUE(cache.find("/d", nullptr));
    EXPECT_FALSE(cache.find("/d/x", nullptr));
    EXPECT_FALSE(cache.find("/d/sub/y", nullptr));
    EXPECT_TRUE(cache.find("/dd/z", nullptr));
    // The shared pointer keeps the record alive after the cache has dropped its own.
    SharedPtr<FileResource> held;
    cache.find("/dd/z", &held);
    cache.clear();
    EXPECT_EQ(0u, cache.size());
    EXPECT_EQ("/dd/z", held->path);  // still valid for whoever holds it
}

}  // namespace
