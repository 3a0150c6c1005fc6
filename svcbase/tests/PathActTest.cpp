// Deliverable: svcbase. Acting on a checked path without following a link, on real folders, links
// and files, both through the kernel's whole-path resolution and the walk one component at a time.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "ClientFile.h"
#include "PathAct.h"
#include "vorla/testing/FolderNames.h"
#include "vorla/testing/Testing.h"

using CommonPlugin::PathAct;

namespace {

using vorla::testing::namesIn;

bool isLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The same inode as the path names (links followed).
bool sameFile(int fd, const std::string& path) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Every test runs both ways: the kernel's RESOLVE_NO_SYMLINKS and the walk of a kernel without it.
class PathActTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        PathAct::useKernelResolve(GetParam());
        sd = dir.mkdir("sd");
        outside = dir.mkdir("outside");
        dir.writeFile("outside/secret.txt", "secret");
        dir.writeFile("sd/a/b/file.txt", "inside");
        ASSERT_EQ(0, symlink(outside.c_str(), (sd + "/out").c_str()));
        ASSERT_EQ(0, symlink("b", (sd + "/a/bl").c_str()));
        ASSERT_EQ(0, symlink((outside + "/secret.txt").c_str(), (sd + "/a/b/secretLink").c_str()));
    }
    void TearDown() override { PathAct::useKernelResolve(true); }

    vorla::testing::TempDir dir{"pathact"};
    std::string sd, outside;
};

TEST_P(PathActTest, FoldersOpenOnlyWithoutALinkOnTheWay) {
    const struct {
        std::string folder;
        int error;  // 0: opens
    } cases[] = {
        {sd + "/a/b", 0},
        {sd + "/a/b/", 0},
        {"/", 0},
        {sd + "/out", ELOOP},             // the last component a link
        {sd + "/out/", ELOOP},            // also with a slash after it
        {sd + "/a/bl/x", ELOOP},          // a link in the middle, relative
        {sd + "/out/nothing", ELOOP},     // through a link to what does not exist
        {sd + "/a/b/file.txt", ENOTDIR},  // a file is no folder
        {sd + "/a/b/file.txt/x", ENOTDIR},
        {sd + "/missing", ENOENT},
        {sd + "/a/../a/b", EINVAL},  // a checked path holds no ".."
    };
    for (const auto& c : cases) {
        errno = 0;
        const int fd = PathAct::openFolder(c.folder);
        if (c.error == 0) {
            EXPECT_GE(fd, 0) << c.folder << ": " << errno;
            EXPECT_TRUE(sameFile(fd, c.folder)) << c.folder;
            if (fd >= 0) ::close(fd);
        } else {
            EXPECT_EQ(-1, fd) << c.folder;
            EXPECT_EQ(c.error, errno) << c.folder;
            EXPECT_EQ(c.error == ELOOP, PathAct::metLink(errno)) << c.folder;
        }
    }
}

// Each act on an entry below a link fails with ELOOP and leaves what the link names as it was;
// the entry itself may be a link, which is acted on and never followed.
TEST_P(PathActTest, EntriesBelowALinkAreNeverReached) {
    const std::string through = sd + "/out/secret.txt";
    const PathAct entry(through);
    EXPECT_FALSE(entry.isOpen());
    EXPECT_EQ(ELOOP, entry.error());
    struct stat st;
    EXPECT_FALSE(entry.status(&st));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_EQ(-1, entry.open(O_RDONLY));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_EQ(-1, PathAct(sd + "/out/new.txt").open(O_WRONLY | O_CREAT | O_EXCL, 0600));
    EXPECT_FALSE(PathAct(sd + "/out/made").makeFolder());
    EXPECT_EQ(ELOOP, errno);
    EXPECT_FALSE(entry.remove());
    EXPECT_FALSE(PathAct(sd + "/a/b/file.txt").renameTo(PathAct(sd + "/out/moved.txt"), false));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_FALSE(PathAct(sd + "/out/secret.txt").renameTo(PathAct(sd + "/taken.txt"), false));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_EQ((std::set<std::string>{"secret.txt"}), namesIn(outside));
    EXPECT_EQ("secret", dir.readFile("outside/secret.txt"));
    EXPECT_EQ("inside", dir.readFile("sd/a/b/file.txt"));

    // The entry itself a link: read as the link, not opened through it, removed as the link.
    const PathAct link(sd + "/a/b/secretLink");
    ASSERT_TRUE(link.isOpen());
    ASSERT_TRUE(link.status(&st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(-1, link.open(O_RDONLY));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_EQ(-1, link.open(O_PATH));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_TRUE(link.renameTo(PathAct(sd + "/a/moved"), false));
    EXPECT_TRUE(isLink(sd + "/a/moved"));
    EXPECT_TRUE(PathAct(sd + "/a/moved").remove());
    EXPECT_EQ("secret", dir.readFile("outside/secret.txt"));
}

TEST_P(PathActTest, ActsOnPlainEntries) {
    const PathAct file(sd + "/a/b/file.txt");
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ("file.txt", file.name());
    struct stat st;
    ASSERT_TRUE(file.status(&st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const int fd = file.open(O_RDONLY);
    ASSERT_GE(fd, 0);
    char bytes[6];
    EXPECT_EQ(6, read(fd, bytes, sizeof bytes));
    ::close(fd);
    EXPECT_EQ("inside", std::string(bytes, 6));

    EXPECT_TRUE(PathAct(sd + "/a/new").makeFolder());
    EXPECT_FALSE(PathAct(sd + "/a/new").makeFolder());
    EXPECT_EQ(EEXIST, errno);
    // Never over an existing entry unless asked to.
    dir.writeFile("sd/a/taken.txt", "taken");
    EXPECT_FALSE(file.renameTo(PathAct(sd + "/a/taken.txt"), false));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ("taken", dir.readFile("sd/a/taken.txt"));
    EXPECT_TRUE(file.renameTo(PathAct(sd + "/a/new/file.txt"), false));
    EXPECT_EQ("inside", dir.readFile("sd/a/new/file.txt"));
    EXPECT_TRUE(PathAct(sd + "/a/new/file.txt").renameTo(PathAct(sd + "/a/taken.txt"), true));
    EXPECT_EQ("inside", dir.readFile("sd/a/taken.txt"));
    EXPECT_FALSE(PathAct(sd + "/a/new").remove());  // a folder only as a folder
    EXPECT_TRUE(PathAct(sd + "/a/new").remove(true));
    EXPECT_FALSE(dir.exists("sd/a/new"));
    // The root is "." of itself.
    const PathAct root("/");
    EXPECT_TRUE(root.isOpen());
    EXPECT_EQ(".", root.name());
    ASSERT_TRUE(root.status(&st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_P(PathActTest, MakesMissingFoldersOneByOneBelowTheBase) {
    const std::string deep = sd + "/new/x/y/z";
    const int fd = PathAct::makeFolders(deep, sd);
    ASSERT_GE(fd, 0) << errno;
    EXPECT_TRUE(sameFile(fd, deep));
    ::close(fd);
    // Existing already: opened as it is.
    const int again = PathAct::makeFolders(deep, sd);
    EXPECT_GE(again, 0);
    if (again >= 0) ::close(again);
    const struct {
        std::string folder, base;
        int error;
        std::string notMade;  // below the test folder
    } refused[] = {
        {sd + "/out/made/deeper", sd, ELOOP, "outside/made"},
        {sd + "/a/bl/made", sd, ELOOP, "sd/a/b/made"},
        {sd + "/a/b/file.txt/made", sd, ENOTDIR, "sd/a/b/file.txt"},
        {dir.path() + "/nobase/made", dir.path() + "/nobase", ENOENT, "nobase"},  // the base is never made
        {dir.path() + "/other/made", sd, EACCES, "other"},
        {sd, sd + "/a", EACCES, ""},
    };
    for (const auto& c : refused) {
        errno = 0;
        EXPECT_EQ(-1, PathAct::makeFolders(c.folder, c.base)) << c.folder;
        EXPECT_EQ(c.error, errno) << c.folder;
        if (!c.notMade.empty() && c.error != ENOTDIR) {
            EXPECT_FALSE(dir.exists(c.notMade)) << c.folder;
        }
    }
    EXPECT_EQ((std::set<std::string>{"secret.txt"}), namesIn(outside));
}

// The client file calls and the atomic writer take a link in the way as ELOOP: nothing is read,
// made or replaced through it.
TEST_P(PathActTest, ClientFilesAndTheWriterRefuseALinkInTheWay) {
    struct stat st;
    for (const std::string& path : {sd + "/out/secret.txt", sd + "/a/b/secretLink"}) {
        errno = 0;
        EXPECT_FALSE(CommonPlugin::isClientFileKind(path, CommonPlugin::FileKind::FILE, &st)) << path;
        EXPECT_EQ(ELOOP, errno) << path;
        EXPECT_EQ(-1, CommonPlugin::openClientFile(path)) << path;
        EXPECT_EQ(ELOOP, errno) << path;
        CommonPlugin::AtomicFileWriter writer(path);
        EXPECT_FALSE(writer.isOpen()) << path;
        EXPECT_EQ(ELOOP, writer.error()) << path;
        EXPECT_FALSE(writer.commit()) << path;
    }
    CommonPlugin::AtomicFileWriter fresh(sd + "/out/fresh.txt");
    EXPECT_EQ(ELOOP, fresh.error());
    EXPECT_EQ((std::set<std::string>{"secret.txt"}), namesIn(outside));
    EXPECT_EQ("secret", dir.readFile("outside/secret.txt"));
    EXPECT_TRUE(isLink(sd + "/a/b/secretLink"));

    // The writer's temporary file and its rename stay in the folder it opened, whatever becomes of
    // the folder's path meanwhile.
    CommonPlugin::AtomicFileWriter writer(sd + "/a/b/written.txt");
    ASSERT_TRUE(writer.isOpen());
    ASSERT_TRUE(writer.write("kept"));
    ASSERT_EQ(0, rename((sd + "/a/b").c_str(), (sd + "/a/moved").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (sd + "/a/b").c_str()));
    EXPECT_TRUE(writer.commit());
    EXPECT_EQ("kept", dir.readFile("sd/a/moved/written.txt"));
    EXPECT_EQ((std::set<std::string>{"secret.txt"}), namesIn(outside));
}

INSTANTIATE_TEST_SUITE_P(Resolution, PathActTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Kernel" : "Walk"; });

}  // namespace
