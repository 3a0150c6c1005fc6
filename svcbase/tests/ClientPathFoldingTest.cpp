// Deliverable: svcbase. The phone's own places in every spelling a file system opens as them: on a
// FAT card (fusefat, in a mount namespace of the test's own) names fold case, on the test's tmpfs
// they do not, and a folder bound elsewhere is the same folder under another path.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ClientPath.h"
#include "UploadBuffers.h"
#include "vorla/testing/SmallFileSystem.h"
#include "vorla/testing/Testing.h"

using CommonPlugin::PathUse;
using CommonPlugin::PathVerdict;

namespace {

namespace vt = vorla::testing;

class ClientPathFoldingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = vt::FatCard::unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        if (!vt::inOwnMountNamespace(&ranOutside, &why)) {
            if (!ranOutside) GTEST_SKIP() << why;
            return;
        }
        plain = dir.mkdir("plain");
        plainFs.reset(new vt::SmallFileSystem(plain, 4 * 1024 * 1024));
        fat = dir.mkdir("fat");
        fatCard.reset(new vt::FatCard(dir.file("fat.img"), fat, 16 * 1024 * 1024));
        // The data folder on the folding card, as on the phone's emulated storage.
        data = fat + "/Android/data/app/files";
        ASSERT_EQ(0, system(("mkdir -p '" + data + "'").c_str()));
        config.set("STORAGE_ROOTS", fat + "," + plain);
        config.set("APP_DATA_FOLDER", data);
    }
    void TearDown() override {
        alias.reset();
        fatCard.reset();
        plainFs.reset();
    }

    bool ranOutside = false;
    vt::TempDir dir;
    vt::ScopedConfig config;
    std::string plain, fat, data;
    std::unique_ptr<vt::SmallFileSystem> plainFs;
    std::unique_ptr<vt::FatCard> fatCard;
    struct Bound {
        explicit Bound(const std::string& from, const std::string& onto) : onto(onto) {
            if (mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) throw std::runtime_error("cannot bind " + onto);
        }
        ~Bound() { umount2(onto.c_str(), MNT_DETACH); }
        std::string onto;
    };
    std::unique_ptr<Bound> alias;
};

TEST_F(ClientPathFoldingTest, TheFoldingCardIsToldFromThePlainOne) {
    if (ranOutside) return;
    // An empty FAT card has no entry to ask: its kind tells.
    EXPECT_TRUE(CommonPlugin::foldsCase(fat + "/Android/data"));
    EXPECT_TRUE(CommonPlugin::foldsCase(fat));
    dir.writeFile("plain/Notes.txt", "x");
    EXPECT_FALSE(CommonPlugin::foldsCase(plain));
    EXPECT_FALSE(CommonPlugin::foldsCase(plain + "/absent"));
}

// The buffer (made or not), the data folder and a temporary name: refused in every case on the FAT
// card, only as written on the plain one, where another case is another name.
TEST_F(ClientPathFoldingTest, OwnPlacesAreRefusedInEverySpellingTheCardOpens) {
    if (ranOutside) return;
    const std::string buffer = std::string("/") + CommonPlugin::UPLOAD_BUFFER_NAME;
    ASSERT_EQ(0, mkdir((plain + buffer).c_str(), 0700));
    ASSERT_EQ(0, mkdir((plain + "/.VORLA-Upload-Buffer").c_str(), 0700));
    ASSERT_EQ(0, mkdir((fat + "/Pictures").c_str(), 0700));
    const struct {
        std::string path;
        PathVerdict verdict;
    } cases[] = {
        // The FAT card's buffer is not made: a folder of that name in any case would become it.
        {fat + buffer + "/x", PathVerdict::IN_APP_DATA},
        {fat + "/.VORLA-Upload-Buffer", PathVerdict::IN_APP_DATA},
        {fat + "/.vorla-UPLOAD-buffer/lighttpd-upload-1", PathVerdict::IN_APP_DATA},
        {fat + "/Pictures/.vorla-upload-buffe", PathVerdict::ALLOWED},
        {data + "/security.xml", PathVerdict::IN_APP_DATA},
        {fat + "/ANDROID/Data/APP/Files/security.xml", PathVerdict::IN_APP_DATA},
        {fat + "/android/data/app/FILES", PathVerdict::IN_APP_DATA},
        {fat + "/android/data/app/files2", PathVerdict::ALLOWED},
        {fat + "/Android/data/app", PathVerdict::ALLOWED},
        {fat + "/Pictures/.tmp-1a-2", PathVerdict::IN_APP_DATA},
        {fat + "/Pictures/.TMP-1A-M2", PathVerdict::IN_APP_DATA},
        {fat + "/Pictures/.Tmp-list.txt.77.1", PathVerdict::IN_APP_DATA},
        {fat + "/Pictures/.tmp-notes", PathVerdict::ALLOWED},
        {plain + buffer + "/lighttpd-upload-1", PathVerdict::IN_APP_DATA},
        {plain + "/.VORLA-Upload-Buffer/mine.txt", PathVerdict::ALLOWED},
        {plain + "/.tmp-1a-2", PathVerdict::IN_APP_DATA},
        {plain + "/.TMP-1A-2", PathVerdict::ALLOWED},
        {plain + "/.tmp-1a-2x", PathVerdict::ALLOWED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.verdict, CommonPlugin::checkClientPath(c.path, PathUse::TARGET)) << c.path;
        EXPECT_EQ(c.verdict, CommonPlugin::checkClientPath(c.path, PathUse::ENTRY)) << c.path;
    }
}

// The data folder and a buffer reached through another path to the very folder: refused by what
// the file system opens.
TEST_F(ClientPathFoldingTest, AFolderBoundElsewhereIsTheSameFolder) {
    if (ranOutside) return;
    const std::string buffer = plain + "/" + CommonPlugin::UPLOAD_BUFFER_NAME;
    ASSERT_EQ(0, mkdir(buffer.c_str(), 0700));
    dir.writeFile("plain/" + std::string(CommonPlugin::UPLOAD_BUFFER_NAME) + "/lighttpd-upload-1", "a body");
    const std::string other = plain + "/other";
    ASSERT_EQ(0, mkdir(other.c_str(), 0700));
    EXPECT_EQ(PathVerdict::ALLOWED, CommonPlugin::checkClientPath(other + "/lighttpd-upload-1", PathUse::TARGET));
    alias.reset(new Bound(buffer, other));
    EXPECT_EQ(PathVerdict::IN_APP_DATA, CommonPlugin::checkClientPath(other + "/lighttpd-upload-1", PathUse::TARGET));
    EXPECT_EQ(PathVerdict::IN_APP_DATA, CommonPlugin::checkClientPath(other, PathUse::TARGET));
    alias.reset(new Bound(data, other));
    EXPECT_EQ(PathVerdict::IN_APP_DATA, CommonPlugin::checkClientPath(other + "/security.xml", PathUse::ENTRY));
}

}  // namespace
