// Deliverable: svcbase. Moving an entry between two real file systems (two tmpfs of the test's own,
// in a mount namespace of its own, as the phone's internal and memory cards): a file is copied
// with its bits and times and then removed, a link is made anew, and a move that cannot be done
// leaves the source as it was and nothing, not even a temporary, at the destination.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "ClientFile.h"
#include "PathAct.h"
#include "TemporaryFiles.h"
#include "vorla/testing/SmallFileSystem.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;
using CommonPlugin::PathAct;

namespace {

const unsigned long INTERNAL_BYTES = 4ul << 20;
const unsigned long CARD_BYTES = 256ul << 10;

std::string contents(const std::string& path) {
    std::string bytes;
    return Container::Filesystem::readFile(path, &bytes) ? bytes : "unreadable";
}

dev_t deviceOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// What lies at a path, for comparing before and after: its kind, bytes or link text, bits, time.
std::string entryAt(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "nothing";
    std::string what;
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        what = "link to " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
        what = "file of " + std::to_string(st.st_size) + " bytes, bits " + std::to_string(st.st_mode & 07777);
    } else {
        what = "entry of mode " + std::to_string(st.st_mode);
    }
    return what + ", modified " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

class PathMoveTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!vt::inOwnMountNamespace(&ranOutside, &why)) {
            if (!ranOutside) GTEST_SKIP() << "no second file system to move across: " << why;
            return;
        }
        internal = dir.mkdir("internal");
        card = dir.mkdir("card");
        outside = dir.mkdir("outside");
        internalFs.reset(new vt::SmallFileSystem(internal, INTERNAL_BYTES));
        cardFs.reset(new vt::SmallFileSystem(card, CARD_BYTES));
        ASSERT_NE(deviceOf(internal), deviceOf(card));
        config.set("APP_DATA_FOLDER", dir.mkdir("data"));
    }
    void TearDown() override {
        cardFs.reset();
        internalFs.reset();
    }

    // A file at the path with the bytes, the bits and a time of its own (seconds and nanoseconds).
    std::string file(const std::string& path, const std::string& bytes, mode_t bits) {
        const std::string written = dir.writeFile(path, bytes);
        EXPECT_EQ(0, chmod(written.c_str(), bits));
        setTime(written);
        return written;
    }
    std::string link(const std::string& path, const std::string& target) {
        const std::string made = dir.file(path);
        EXPECT_EQ(0, symlink(target.c_str(), made.c_str())) << made;
        setTime(made);
        return made;
    }
    static void setTime(const std::string& path) {
        const struct timespec times[2] = {{1000000000, 111}, {1100000000, 123456789}};
        EXPECT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
    }
    // The temporaries still in the record: none once every writer is done.
    static std::set<std::string> recordedTemporaries() {
        std::set<std::string> entries;
        for (const std::string& name : vt::namesIn(CommonPlugin::TemporaryFiles::folder()))
            if (name.find(".lock") == std::string::npos) entries.insert(name);
        return entries;
    }

    vt::TempDir dir{"pathmove"};
    vt::ScopedConfig config;
    bool ranOutside = false;
    std::string internal, card, outside;
    std::unique_ptr<vt::SmallFileSystem> internalFs, cardFs;
};

// Files and links go across as they were: the same bytes, bits and modification time; a link
// with its own text, never followed. Within one file system the entry is renamed, not copied.
TEST_F(PathMoveTest, MovesFilesAndLinksAcrossFileSystems) {
    if (ranOutside) return;
    dir.writeFile("outside/real.jpg", "what the link names");
    const struct {
        const char* what;
        std::string source, destination;
    } cases[] = {
        {"a file", file("internal/Music/song.mp3", "a tune", 0640), card + "/song.mp3"},
        {"a file of many reads", file("internal/Movies/clip.mp4", std::string(200 * 1024, 'v') + "end", 0600),
         card + "/clip.mp4"},
        {"an empty file", file("internal/empty.txt", "", 0444), card + "/empty.txt"},
        {"a link", link("internal/Music/cover.jpg", outside + "/real.jpg"), card + "/cover.jpg"},
        {"a relative dangling link", link("internal/gone.jpg", "../nowhere/gone.jpg"), card + "/gone.jpg"},
        {"back to the internal card", file("card/back.txt", "back", 0604), internal + "/Music/back.txt"},
    };
    for (const auto& c : cases) {
        const std::string before = entryAt(c.source);
        const PathAct from(c.source), to(c.destination);
        EXPECT_TRUE(from.moveTo(to)) << c.what << ": " << errno;
        EXPECT_EQ("nothing", entryAt(c.source)) << c.what;
        EXPECT_EQ(before, entryAt(c.destination)) << c.what;
    }
    EXPECT_EQ("a tune", dir.readFile("card/song.mp3"));
    EXPECT_EQ(std::string(200 * 1024, 'v') + "end", dir.readFile("card/clip.mp4"));
    EXPECT_EQ("back", dir.readFile("internal/Music/back.txt"));
    EXPECT_EQ("what the link names", dir.readFile("card/cover.jpg"));
    EXPECT_EQ("what the link names", dir.readFile("outside/real.jpg"));
    // No temporary is left beside what was moved, nor in the record.
    EXPECT_EQ((std::set<std::string>{"song.mp3", "clip.mp4", "empty.txt", "cover.jpg", "gone.jpg"}), vt::namesIn(card));
    EXPECT_EQ((std::set<std::string>{"back.txt"}), vt::namesIn(internal + "/Music"));
    EXPECT_EQ(std::set<std::string>(), recordedTemporaries());

    const std::string here = file("internal/here.txt", "here", 0600);
    struct stat was, now;
    ASSERT_EQ(0, stat(here.c_str(), &was));
    EXPECT_TRUE(PathAct(here).moveTo(PathAct(internal + "/Movies/here.txt")));
    ASSERT_EQ(0, stat((internal + "/Movies/here.txt").c_str(), &now));
    EXPECT_EQ(was.st_ino, now.st_ino);
}

// Each move that cannot be done fails with its reason and leaves the source and the destination's
// folder as they were, with no temporary anywhere and the card's space free again.
TEST_F(PathMoveTest, AMoveThatCannotBeDoneLeavesBothAsTheyWere) {
    if (ranOutside) return;
    const std::string large = file("internal/large.mp4", std::string(CARD_BYTES + 64 * 1024, 'x'), 0644);
    const std::string song = file("internal/song.mp3", "a tune", 0644);
    dir.writeFile("card/taken.mp3", "another tune");
    link("card/dangling.mp3", "/nowhere");
    ASSERT_EQ(0, symlink(outside.c_str(), (card + "/Music").c_str()));
    const std::string pipe = dir.file("internal/pipe.mp3");
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0644));
    const struct {
        const char* what;
        std::string source, destination;
        int error;  // 0: one of a full storage's
        std::function<void(bool)> during;  // called with true before the move, false after
    } cases[] = {
        {"an existing file at the destination", song, card + "/taken.mp3", EEXIST, nullptr},
        {"a dangling link at the destination", song, card + "/dangling.mp3", EEXIST, nullptr},
        {"a full destination", large, card + "/large.mp4", 0, nullptr},
        {"a link in place of the destination's folder", song, card + "/Music/song.mp3", ELOOP, nullptr},
        {"a FIFO, which only a rename moves", pipe, card + "/pipe.mp3", EXDEV, nullptr},
        {"a write-protected source card, so the source cannot go", song, card + "/song.mp3", EROFS,
         [this](bool before) { internalFs->setReadOnly(before); }},
    };
    const std::set<std::string> cardBefore = vt::namesIn(card);
    const unsigned long freeBefore = cardFs->freeBlocks();
    for (const auto& c : cases) {
        const std::string before = entryAt(c.source);
        const std::string bytes = c.source == pipe ? "" : contents(c.source);
        if (c.during) c.during(true);
        errno = 0;
        const PathAct from(c.source), to(c.destination);
        EXPECT_FALSE(from.moveTo(to)) << c.what;
        const int error = errno;
        if (c.during) c.during(false);
        if (c.error == 0) {
            EXPECT_TRUE(CommonPlugin::isNoSpaceError(error)) << c.what << ": " << error;
        } else {
            EXPECT_EQ(c.error, error) << c.what;
        }
        EXPECT_EQ(before, entryAt(c.source)) << c.what;
        if (c.source != pipe) {
            EXPECT_EQ(bytes, contents(c.source)) << c.what;
        }
        EXPECT_EQ(cardBefore, vt::namesIn(card)) << c.what;
        EXPECT_EQ(std::set<std::string>(), vt::namesIn(outside)) << c.what;
        EXPECT_EQ(freeBefore, cardFs->freeBlocks()) << c.what;
        EXPECT_EQ(std::set<std::string>(), recordedTemporaries()) << c.what;
    }
    EXPECT_EQ("another tune", dir.readFile("card/taken.mp3"));
    EXPECT_EQ("link to /nowhere, modified 1100000000.123456789", entryAt(card + "/dangling.mp3"));
}

// The move goes from the folder the source's act opened to the one the destination's opened, also
// when links take the place of both folders meanwhile: nothing is read or made through a link.
TEST_F(PathMoveTest, MovesBetweenTheFoldersItOpened) {
    if (ranOutside) return;
    file("internal/Music/song.mp3", "the tune", 0600);
    dir.mkdir("card/Music");
    dir.writeFile("outside/song.mp3", "not this one");
    const PathAct from(internal + "/Music/song.mp3"), to(card + "/Music/song.mp3");
    ASSERT_TRUE(from.isOpen() && to.isOpen());
    for (const std::string& folder : {internal + "/Music", card + "/Music"}) {
        ASSERT_EQ(0, rename(folder.c_str(), (folder + "-moved").c_str()));
        ASSERT_EQ(0, symlink(outside.c_str(), folder.c_str()));
    }
    EXPECT_TRUE(from.moveTo(to)) << errno;
    EXPECT_EQ("the tune", dir.readFile("card/Music-moved/song.mp3"));
    EXPECT_EQ(std::set<std::string>(), vt::namesIn(internal + "/Music-moved"));
    EXPECT_EQ(std::set<std::string>{"song.mp3"}, vt::namesIn(outside));
    EXPECT_EQ("not this one", dir.readFile("outside/song.mp3"));
}

}  // namespace

namespace {

// What the hook does to the source once its copy is whole.
std::function<void(const std::string&)>* onCopied = nullptr;
void copied(const std::string& path) {
    if (onCopied) (*onCopied)(path);
}

// The hook is cleared whatever the test's end: once the copy is whole, or once it has read its
// first block (`during`).
struct CopiedHook {
    explicit CopiedHook(std::function<void(const std::string&)>* act, bool during = false) : during(during) {
        onCopied = act;
        (during ? PathAct::setCopyingHook : PathAct::setCopiedHook)(&copied);
    }
    ~CopiedHook() {
        (during ? PathAct::setCopyingHook : PathAct::setCopiedHook)(nullptr);
        onCopied = nullptr;
    }
    bool during;
};

}  // namespace

// A source that another writer replaces, rewrites, truncates, removes or turns into a link while
// it is copied, or once its copy is whole, is never removed: what its name holds now stays as it
// is, nothing is left at the destination, and the move says the source changed. Untouched, the
// same move removes the source.
TEST_F(PathMoveTest, ASourceChangedDuringItsCopyStays) {
    if (ranOutside) return;
    const std::string source = internal + "/victim.bin", destination = card + "/victim.bin";
    // More than one block of the copy's reads.
    const std::string old = std::string(100 * 1024, 'o');
    const auto writeAt = [](const std::string& path, off_t at, const std::string& bytes, int flags) {
        const int fd = open(path.c_str(), O_WRONLY | flags);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), pwrite(fd, bytes.data(), bytes.size(), at));
        close(fd);
    };
    // Written in place over what was read and what was not: a copy would mix the two.
    const std::string overwritten = std::string(old.size(), 'n');
    const struct {
        const char* what;
        bool during;  // the change comes while the copy reads, else once it is whole
        std::function<void(const std::string&)> change;
        std::string after;  // what the source's name holds then
    } cases[] = {
        {"replaced by a new file under its name", false,
         [this](const std::string& path) {
             dir.writeFile("internal/new.bin", "the new version");
             ASSERT_EQ(0, rename(dir.file("internal/new.bin").c_str(), path.c_str()));
         },
         "file holding the new version"},
        {"rewritten in place", false, [&](const std::string& path) { writeAt(path, 0, "new", O_TRUNC); }, "file holding new"},
        {"replaced by a link", false,
         [this](const std::string& path) {
             ASSERT_EQ(0, unlink(path.c_str()));
             ASSERT_EQ(0, symlink(dir.file("outside/real.bin").c_str(), path.c_str()));
         },
         "link to " + dir.file("outside/real.bin")},
        {"removed", false, [](const std::string& path) { ASSERT_EQ(0, unlink(path.c_str())); }, "nothing"},
        {"truncated while it is read", true, [](const std::string& path) { ASSERT_EQ(0, truncate(path.c_str(), 70 * 1024)); },
         "file holding " + old.substr(0, 70 * 1024)},
        {"written in place while it is read, its size kept", true,
         [&](const std::string& path) { writeAt(path, 0, overwritten, 0); }, "file holding " + overwritten},
        {"replaced while it is read", true,
         [this](const std::string& path) {
             dir.writeFile("internal/new.bin", "the new version");
             ASSERT_EQ(0, rename(dir.file("internal/new.bin").c_str(), path.c_str()));
         },
         "file holding the new version"},
        {"left alone", false, [](const std::string&) {}, "nothing"},
    };
    for (const auto& c : cases) {
        file("internal/victim.bin", old, 0600);
        std::function<void(const std::string&)> act = [&](const std::string& path) {
            EXPECT_EQ(source, path);
            // The copy is whole at the destination once it is read, and not under its name before.
            if (c.during) {
                EXPECT_EQ(0u, vt::namesIn(card).count("victim.bin")) << c.what;
            } else {
                EXPECT_EQ(old, contents(destination)) << c.what;
            }
            c.change(path);
        };
        bool moved;
        int error;
        {
            CopiedHook hook(&act, c.during);
            errno = 0;
            moved = PathAct(source).moveTo(PathAct(destination));
            error = errno;
        }
        const bool leftAlone = std::string(c.what) == "left alone";
        EXPECT_EQ(leftAlone, moved) << c.what;
        if (!leftAlone) {
            EXPECT_EQ(PathAct::SOURCE_CHANGED, error) << c.what;
        }
        // The destination holds the bytes copied once the source is gone, and nothing else ever.
        if (leftAlone) {
            EXPECT_EQ(old, contents(destination)) << c.what;
        }
        const std::string now = entryAt(source);
        EXPECT_EQ(c.after, now.compare(0, 5, "file ") == 0 ? "file holding " + contents(source) : now.substr(0, now.find(", modified")))
            << c.what;
        // Nothing is left beside them, nor in the record.
        EXPECT_EQ(leftAlone ? std::set<std::string>{"victim.bin"} : std::set<std::string>(), vt::namesIn(card)) << c.what;
        EXPECT_EQ(c.after == "nothing" ? std::set<std::string>() : std::set<std::string>{"victim.bin"}, vt::namesIn(internal))
            << c.what;
        EXPECT_EQ(std::set<std::string>(), recordedTemporaries()) << c.what;
        unlink(destination.c_str());
        unlink(source.c_str());
    }
}
