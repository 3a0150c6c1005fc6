// File helpers on real files in temporary folders.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Container.h"
#include "vorla/testing/Testing.h"

namespace fs = Container::Filesystem;

namespace {

// Names come in readdir order, which is unspecified, so sort them before comparing more than one.
// Hidden files are included, so a leftover temporary file shows up even if its name starts with a
// dot. A folder that cannot be opened gives an empty list.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
}

TEST(FilesystemTest, FilesAndFoldersAreTold) {
    vorla::testing::TempDir dir;
    std::string file = dir.writeFile("a.txt", "x");
    std::string folder = dir.mkdir("sub");
    ASSERT_EQ(0, symlink(file.c_str(), dir.file("link").c_str()));
    EXPECT_TRUE(fs::fileExists(file));
    EXPECT_FALSE(fs::folderExists(file));
    EXPECT_FALSE(fs::fileExists(folder));
    EXPECT_TRUE(fs::folderExists(folder));
    // The link is followed: what counts is the file it points to.
    EXPECT_TRUE(fs::fileExists(dir.file("link")));
    EXPECT_FALSE(fs::fileExists(dir.file("missing")));
    EXPECT_FALSE(fs::folderExists(dir.file("missing")));
    EXPECT_FALSE(fs::fileExists(""));
}

TEST(FilesystemTest, CreateFolderMakesParentsAndAcceptsExisting) {
    vorla::testing::TempDir dir;
    std::string deep = dir.file("a/b/c/d");
    EXPECT_TRUE(fs::createFolder(deep));
    EXPECT_TRUE(fs::folderExists(deep));
    EXPECT_TRUE(fs::createFolder(deep)) << "existing folder";
    // A trailing slash must not stop the last folder from being made.
    EXPECT_TRUE(fs::createFolder(dir.file("a/b/e/")));
    EXPECT_TRUE(fs::folderExists(dir.file("a/b/e")));
    std::string file = dir.writeFile("plain", "x");
    EXPECT_FALSE(fs::createFolder(file)) << "a file is in the way";
    // A plain file cannot be a parent, so nothing can be created below it.
    EXPECT_FALSE(fs::createFolder(file + "/below"));
    EXPECT_FALSE(fs::createFolder(""));
}

TEST(FilesystemTest, DeleteFileRefusesFoldersAndNeverFollowsLinks) {
    vorla::testing::TempDir dir;
    std::string folder = dir.mkdir("keep");
    std::string inner = dir.writeFile("keep/inner.txt", "data");
    // The folder holds a file, and the next check makes sure that the refusal has not emptied it.
    EXPECT_FALSE(fs::deleteFile(folder));
    EXPECT_TRUE(fs::fileExists(inner));
    // Links to a folder are the risky case: following the link would hit the folder, while the
    // link itself is no folder and may be removed.
    ASSERT_EQ(0, symlink(folder.c_str(), dir.file("folderlink").c_str()));
    EXPECT_TRUE(fs::deleteFile(dir.file("folderlink"))) << "the link goes, not the folder";
    EXPECT_TRUE(fs::folderExists(folder));
    EXPECT_TRUE(fs::fileExists(inner));
    EXPECT_TRUE(fs::deleteFile(inner));
    EXPECT_FALSE(fs::fileExists(inner));
    EXPECT_FALSE(fs::deleteFile(inner)) << "already gone";
}

// The extension is what follows the last dot of the name, not of the whole path: "folder.d/README"
// has none, and "archive.tar.gz" gives "gz". A path ending in a slash has an empty name, and a
// name ending in a dot an empty extension.
TEST(FilesystemTest, NameAndExtensionOfPaths) {
    struct Case {
        const char* path;
        const char* name;
        const char* extension;
    } cases[] = {
        {"/sdcard/Music/song.mp3", "song.mp3", "mp3"},
        {"/sdcard/archive.tar.gz", "archive.tar.gz", "gz"},
        {"/sdcard/folder.d/README", "README", ""},
        {"/sdcard/folder/", "", ""},
        {"plain.TXT", "plain.TXT", "TXT"},
        {"noext", "noext", ""},
        {"/trailing.", "trailing.", ""},
        {"", "", ""},
        {"/", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.name, fs::getfileNameFromPath(c.path)) << c.path;
        EXPECT_EQ(c.extension, fs::fileExtension(c.path)) << c.path;
    }
}

TEST(FilesystemTest, FileStatsSkipNullOutputs) {
    vorla::testing::TempDir dir;
    std::string file = dir.writeFile("f", std::string(1234, 'q'));
    int32_t mtime = 0;
    uint32_t size = 0;
    EXPECT_TRUE(fs::getFileStats(file, &mtime, &size));
    EXPECT_EQ(1234u, size);
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(static_cast<int32_t>(st.st_mtime), mtime);
    // Either result may be left out; the return value alone then tells whether the file could be
    // examined.
    EXPECT_TRUE(fs::getFileStats(file, nullptr, nullptr));
    EXPECT_FALSE(fs::getFileStats(dir.file("missing"), &mtime, &size));
}

TEST(FilesystemTest, UniqueRevisionChangesWithTheFile) {
    vorla::testing::TempDir dir;
    std::string file = dir.writeFile("r", "one");
    std::string first, again, second, third;
    ASSERT_TRUE(fs::getUniqueRevision(file, &first));
    ASSERT_TRUE(fs::getUniqueRevision(file, &again));
    // The revision must be stable while the file is untouched, or callers comparing it would see
    // changes that never happened.
    EXPECT_EQ(first, again);
    // Same size, same second: only the nanoseconds of the change tell it.
    dir.writeFile("r", "two");
    ASSERT_TRUE(fs::getUniqueRevision(file, &second));
    // The first entry leaves the access time alone; the second sets the modification time to
    // second 1000000000 plus 5 nanoseconds, which makes the expected text predictable.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 5}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
    ASSERT_TRUE(fs::getUniqueRevision(file, &third));
    EXPECT_NE(second, third);
    // Position 0 means the revision starts with this text: seconds, the nanoseconds padded to nine
    // digits, then the size, 3 for "two". The rest is left open because it differs from run to
    // run.
    EXPECT_EQ(0u, third.find("1000000000.000000005-3-")) << third;
    // A replaced file has another inode even with the same time and size.
    std::string other = dir.writeFile("r2", "two");
    // Both files exist at this moment, so their inodes must differ. With time and size made equal,
    // only the inode is left to tell them apart, and rename keeps all three.
    ASSERT_EQ(0, utimensat(AT_FDCWD, other.c_str(), times, 0));
    ASSERT_EQ(0, rename(other.c_str(), file.c_str()));
    std::string fourth;
    ASSERT_TRUE(fs::getUniqueRevision(file, &fourth));
    EXPECT_NE(third, fourth);
    EXPECT_FALSE(fs::getUniqueRevision(dir.file("missing"), &fourth));
}

TEST(FilesystemTest, WriteFileAtomicallyReplacesAndLeavesNoTemporaryFile) {
    vorla::testing::TempDir dir;
    std::string path = dir.file("state.xml");
    ASSERT_TRUE(fs::writeFileAtomically(path, "<a/>"));
    EXPECT_EQ("<a/>", dir.readFile("state.xml"));
    // A replacement made as a new file would get a default mode, so an unusual one is set here to
    // see that it is carried over.
    ASSERT_EQ(0, chmod(path.c_str(), 0600));
    std::string big(300000, 'b');
    ASSERT_TRUE(fs::writeFileAtomically(path, big));
    EXPECT_EQ(big, dir.readFile("state.xml"));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777) << "the file keeps its mode";
    ASSERT_TRUE(fs::writeFileAtomically(path, ""));
    EXPECT_EQ("", dir.readFile("state.xml"));
    // Comparing the whole listing after three writes shows that no temporary file stayed behind.
    EXPECT_EQ(std::vector<std::string>{"state.xml"}, entries(dir.path()));

    EXPECT_FALSE(fs::writeFileAtomically(dir.file("no/such/folder/x"), "x"));
    std::string folder = dir.mkdir("afolder");
    // A folder in the target's place must make the write fail and must survive it.
    EXPECT_FALSE(fs::writeFileAtomically(folder, "x"));
    EXPECT_TRUE(fs::folderExists(folder));
}

TEST(FilesystemTest, FailedWriteOrCopyKeepsTheOldFileAndNoTemporary) {
    vorla::testing::TempDir dir;
    std::string path = dir.writeFile("state", "old");
    std::string source = dir.writeFile("source", std::string(5000, 's'));
    // A file size limit makes the writes fail half-way, also for root.
    struct sigaction ignore, previous;
    memset(&ignore, 0, sizeof ignore);
    // By default SIGXFSZ kills the process. With the signal ignored, a write beyond the limit
    // fails with EFBIG instead, which the helpers can report.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGXFSZ, &ignore, &previous));
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again afterwards. Both 5000-byte writes
    // run into it after 1000 bytes.
    small.rlim_cur = 1000;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    // Results are only stored here and checked once the limit and the signal action are restored;
    // otherwise a failing check could leave the limit in force for later tests, or its own output
    // could hit it.
    bool written = fs::writeFileAtomically(path, std::string(5000, 'n'));
    bool copied = fs::copyFile(source, path);
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(written);
    EXPECT_FALSE(copied);
    EXPECT_EQ("old", dir.readFile("state"));
    std::vector<std::string> names = entries(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"source", "state"}), names);
}

TEST(FilesystemTest, CopyFileCopiesOrReportsFailure) {
    vorla::testing::TempDir dir;
    std::string data;
    // 7 and 256 have no common factor, so each run of 256 bytes holds every byte value once, zero
    // bytes and line ends included.
    for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7);
    std::string from = dir.writeFile("from.bin", data);
    ASSERT_EQ(0, chmod(from.c_str(), 0640));
    ASSERT_TRUE(fs::copyFile(from, dir.file("to.bin")));
    EXPECT_EQ(data, dir.readFile("to.bin"));
    struct stat st;
    ASSERT_EQ(0, stat(dir.file("to.bin").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
    dir.writeFile("existing", "old text that is longer than the copy");
    std::string shortFile = dir.writeFile("short", "new");
    // The target is longer than the source, so a copy that did not cut the old content off would
    // leave its tail behind "new".
    ASSERT_TRUE(fs::copyFile(shortFile, dir.file("existing")));
    EXPECT_EQ("new", dir.readFile("existing"));

    EXPECT_FALSE(fs::copyFile(dir.file("missing"), dir.file("x")));
    // A failed copy must not leave an empty target.
    EXPECT_FALSE(dir.exists("x"));
    EXPECT_FALSE(fs::copyFile(dir.path(), dir.file("folder-copy"))) << "a folder is not copied";
    EXPECT_FALSE(fs::copyFile(from, dir.file("no/such/folder/to")));
    std::string folder = dir.mkdir("target-folder");
    EXPECT_FALSE(fs::copyFile(from, folder));
    EXPECT_TRUE(fs::folderExists(folder));
}

TEST(FilesystemTest, ReadFileGivesTheBytes) {
    vorla::testing::TempDir dir;
    // The explicit length is needed: without it the string would end at the zero byte, after "a".
    std::string bytes("a\0b\xff", 4);
    std::string path = dir.writeFile("bin", bytes);
    std::string got = "previous";
    ASSERT_TRUE(fs::readFile(path, &got));
    EXPECT_EQ(bytes, got);
    got = "previous";
    EXPECT_FALSE(fs::readFile(dir.file("missing"), &got));
    // On Linux a folder can be opened for reading and fails only at the read, so that error has to
    // be reported as well.
    EXPECT_FALSE(fs::readFile(dir.path(), &got));
    // Both failures must leave the caller's string as it was.
    EXPECT_EQ("previous", got);
}

}  // namespace
