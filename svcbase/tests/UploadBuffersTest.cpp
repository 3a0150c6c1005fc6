// Deliverable: svcbase. Where request bodies wait: the cards' hidden buffer folders (one per file
// system, never through a link, never on the internal storage), their cleaning, the paths they
// refuse and the room a body is admitted with, on real folders.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "UploadBuffers.h"
#include "vorla/testing/Testing.h"

namespace {

namespace vt = vorla::testing;

// /proc is a file system of its own with no room: an internal storage that is none of the cards'.
const char* const ELSEWHERE = "/proc";

bool isLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class UploadBuffersTest : public ::testing::Test {
protected:
    std::string buffer(const std::string& root) const { return root + "/" + CommonPlugin::UPLOAD_BUFFER_NAME; }

    vt::TempDir dir;
    vt::ScopedConfig config;
};

// One folder per file system, at the first root of it, with its ".nomedia"; none on the internal
// storage's file system; none through a link put in its place, whose target stays untouched.
TEST_F(UploadBuffersTest, OneHiddenFolderPerCardNeverThroughALink) {
    const std::string card = dir.mkdir("card"), second = dir.mkdir("second"), linked = dir.mkdir("linked");
    const std::string data = dir.mkdir("data");
    ASSERT_EQ(0, symlink(data.c_str(), buffer(linked).c_str()));

    const struct {
        const char* name;
        std::string roots;
        std::string internal;
        std::vector<std::string> made;
        // lighttpd's list: the folders made, then those a card mounted later would get.
        std::vector<std::string> listed;
    } cases[] = {
        {"cards", card + "," + second, ELSEWHERE, {buffer(card)}, {buffer(card), buffer(second)}},
        {"link in the way", linked, ELSEWHERE, {}, {}},
        {"on the internal storage", second, dir.path(), {}, {buffer(second)}},
    };
    for (const auto& c : cases) {
        config.set("STORAGE_ROOTS", c.roots);
        EXPECT_EQ(c.listed, CommonPlugin::prepareCardBufferFolders(c.internal)) << c.name;
        EXPECT_EQ(c.made, CommonPlugin::cardBufferFolders(c.internal)) << c.name;
        for (const std::string& folder : c.made) {
            EXPECT_EQ(std::set<std::string>{".nomedia"}, vt::namesIn(folder)) << c.name;
            struct stat st;
            ASSERT_EQ(0, lstat(folder.c_str(), &st));
            EXPECT_EQ(0700u, st.st_mode & 0777u) << c.name;
        }
    }
    EXPECT_FALSE(exists(buffer(second)));
    EXPECT_TRUE(isLink(buffer(linked)));
    EXPECT_EQ(std::set<std::string>(), vt::namesIn(data));
    // A second start finds the folder made and uses it again.
    config.set("STORAGE_ROOTS", card);
    EXPECT_EQ(std::vector<std::string>{buffer(card)}, CommonPlugin::prepareCardBufferFolders(ELSEWHERE));
}

// Only lighttpd's body files go, never what a link names nor a folder; the folder itself goes at
// a stop unless something not ours is in it; through a link to a card's folder nothing is removed.
TEST_F(UploadBuffersTest, CleaningRemovesBodyFilesOnly) {
    const std::string card = dir.mkdir("card");
    config.set("STORAGE_ROOTS", card);
    ASSERT_EQ(std::vector<std::string>{buffer(card)}, CommonPlugin::prepareCardBufferFolders(ELSEWHERE));
    const std::string b = std::string("card/") + CommonPlugin::UPLOAD_BUFFER_NAME;
    dir.writeFile(b + "/lighttpd-upload-AAAAAA", "body");
    dir.writeFile(b + "/lighttpd-upload-BBBBBB", "body");
    dir.writeFile("elsewhere/kept.txt", "kept");
    ASSERT_EQ(0, symlink(dir.file("elsewhere/kept.txt").c_str(), dir.file(b + "/lighttpd-upload-link").c_str()));
    dir.mkdir(b + "/lighttpd-upload-folder");
    ASSERT_EQ(0, symlink(buffer(card).c_str(), dir.file("bufferlink").c_str()));

    EXPECT_EQ(0, CommonPlugin::removeBodyFiles(dir.file("bufferlink")));
    EXPECT_EQ(2, CommonPlugin::removeBodyFiles(buffer(card)));
    EXPECT_EQ((std::set<std::string>{".nomedia", "lighttpd-upload-link", "lighttpd-upload-folder"}), vt::namesIn(buffer(card)));
    EXPECT_EQ("kept", dir.readFile("elsewhere/kept.txt"));
    // The internal folder is cleaned through a link to it, as it always was.
    dir.writeFile(b + "/lighttpd-upload-DDDDDD", "body");
    EXPECT_EQ(1, CommonPlugin::removeBodyFiles(dir.file("bufferlink"), true));

    CommonPlugin::removeCardBufferFolder(buffer(card));
    EXPECT_EQ((std::set<std::string>{"lighttpd-upload-link", "lighttpd-upload-folder"}), vt::namesIn(buffer(card)));
    ASSERT_EQ(0, unlink(dir.file(b + "/lighttpd-upload-link").c_str()));
    ASSERT_EQ(0, rmdir(dir.file(b + "/lighttpd-upload-folder").c_str()));
    dir.writeFile(b + "/lighttpd-upload-CCCCCC", "body");
    CommonPlugin::removeCardBufferFolder(buffer(card));
    EXPECT_FALSE(exists(buffer(card)));
    EXPECT_EQ(std::vector<std::string>(), CommonPlugin::cardBufferFolders(ELSEWHERE));
}

// The buffer's name as a whole component, anywhere in a resolved path.
TEST_F(UploadBuffersTest, PathsThroughABufferAreKnown) {
    const std::string n = CommonPlugin::UPLOAD_BUFFER_NAME;
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {"/sd/" + n, true},          {"/sd/" + n + "/", true},         {"/sd/" + n + "/lighttpd-upload-x", true},
        {"/sd/a/" + n + "/b", true}, {"/sd/" + n + "x", false},        {"/sd/x" + n, false},
        {"/sd/" + n + "x/" + n.substr(1), false}, {"/sd/a.txt", false}, {"/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.inside, CommonPlugin::isInUploadBuffer(c.path)) << c.path;
}

// A body is admitted when memory, the cards and the internal storage's share hold it: half of the
// internal storage's room beyond 8 MB; with no card and no internal room only what stays in memory.
TEST_F(UploadBuffersTest, ABodyIsAdmittedWithinTheCardsAndTheInternalShare) {
    const char* before = getenv("VORLA_TMP");
    const std::string saved = before ? before : "";
    struct statvfs fs;
    ASSERT_EQ(0, statvfs(dir.path().c_str(), &fs));
    const unsigned long long free = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    const unsigned long long share = CommonPlugin::internalBodyAllowance(dir.path());
    EXPECT_LE(share, free / 2);
    EXPECT_GE(share + 64ULL * 1024 * 1024, (free - CommonPlugin::INTERNAL_KEPT_FREE_BYTES) / 2);
    EXPECT_EQ(0u, CommonPlugin::internalBodyAllowance(ELSEWHERE));
    ASSERT_GT(share, 64ULL * 1024 * 1024) << "the test's disk is nearly full";

    const std::string card = dir.mkdir("card");
    config.set("STORAGE_ROOTS", card);
    const struct {
        const char* name;
        std::string internal;
        bool card;
        unsigned long long length;
        bool admitted;
    } cases[] = {
        {"in memory, no room anywhere", ELSEWHERE, false, CommonPlugin::BODY_IN_MEMORY_BYTES, true},
        {"past memory, no room anywhere", ELSEWHERE, false, CommonPlugin::BODY_IN_MEMORY_BYTES + 1, false},
        // Other processes write on the same disk meanwhile: lengths far from the edges.
        {"on the card", ELSEWHERE, true, 1024 * 1024, true},
        {"past the card", ELSEWHERE, true, free * 4, false},
        {"within the internal share", dir.path(), false, 1024 * 1024, true},
        {"past the internal share", dir.path(), false, free * 2, false},
    };
    for (const auto& c : cases) {
        setenv("VORLA_TMP", c.internal.c_str(), 1);
        // Without a card, the only root is a folder that does not exist.
        config.set("STORAGE_ROOTS", c.card ? card : dir.file("no-card"));
        CommonPlugin::removeCardBufferFolder(buffer(card));
        EXPECT_EQ(c.admitted, CommonPlugin::roomForBody(c.length)) << c.name;
        // The card's folder is made as a body comes, as for a card mounted since the start.
        EXPECT_EQ(c.card && c.length > CommonPlugin::BODY_IN_MEMORY_BYTES, exists(buffer(card))) << c.name;
    }
    if (before)
        setenv("VORLA_TMP", saved.c_str(), 1);
    else
        unsetenv("VORLA_TMP");
}

// A body's target is the file system its path lies on, from the nearest part that exists: on the
// internal storage it has the share, on another file system that one's free room, outside the
// storage roots none.
TEST_F(UploadBuffersTest, ABodysTargetIsTheFileSystemItIsWrittenTo) {
    const char* before = getenv("VORLA_TMP");
    const std::string saved = before ? before : "";
    setenv("VORLA_TMP", dir.path().c_str(), 1);
    const std::string card = dir.mkdir("card");
    config.set("STORAGE_ROOTS", card + "," + ELSEWHERE);
    struct stat internal, other;
    ASSERT_EQ(0, stat(dir.path().c_str(), &internal));
    ASSERT_EQ(0, stat(ELSEWHERE, &other));

    CommonPlugin::BodyTarget target;
    ASSERT_TRUE(CommonPlugin::bodyTarget(card + "/new/folder/file.bin", &target));
    EXPECT_EQ(static_cast<unsigned long long>(internal.st_dev), target.device);
    // Other processes write on the same disk meanwhile.
    const unsigned long long share = CommonPlugin::internalBodyAllowance(dir.path());
    EXPECT_LE(target.room, share + 64ULL * 1024 * 1024);
    EXPECT_GE(target.room + 64ULL * 1024 * 1024, share);
    EXPECT_TRUE(target.internal);
    // No lighttpd of this process keeps bodies on a card: they go to the internal folder.
    EXPECT_TRUE(target.keepsBodyFiles);

    ASSERT_TRUE(CommonPlugin::bodyTarget(std::string(ELSEWHERE) + "/no-such-entry/file.bin", &target));
    EXPECT_EQ(static_cast<unsigned long long>(other.st_dev), target.device);
    EXPECT_EQ(0u, target.room);
    EXPECT_FALSE(target.internal);
    EXPECT_FALSE(target.keepsBodyFiles);

    EXPECT_FALSE(CommonPlugin::bodyTarget(dir.file("outside.bin"), &target));
    if (before)
        setenv("VORLA_TMP", saved.c_str(), 1);
    else
        unsetenv("VORLA_TMP");
}

}  // namespace
