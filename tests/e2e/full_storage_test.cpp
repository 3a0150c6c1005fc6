// Deliverable: e2e. Writes onto a full card through lighttpd and the container: a card of the
// test's own (a small tmpfs in a mount namespace of its own) that runs out of space or of entries
// while raw file access or an upload writes. The client is told the phone's storage is full, what
// was stored stays whole, and nothing partial is left under any name.
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PhoneFixture.h"
#include "vorla/testing/Testing.h"
#include "vorla/testing/FormatChecks.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/SmallFileSystem.h"

namespace {

namespace vt = vorla::testing;

const char* const NO_SPACE = "{\"status\":\"failure\", \"description\":\"No space left on the phone's storage\",";
const unsigned long CARD_BYTES = 256 * 1024;

using vorla::testing::namesIn;

class FullStorage : public e2e::Phone {
protected:
    void SetUp() override {
        std::string why;
        if (!vt::inOwnMountNamespace(&ranOutside, &why)) {
            if (!ranOutside) GTEST_SKIP() << why;
            return;
        }
        card = dir.mkdir("card");
        cardFs.reset(new vt::SmallFileSystem(card, CARD_BYTES));
        e2e::Phone::SetUp();
    }
    void TearDown() override {
        e2e::Phone::TearDown();
        cardFs.reset();
    }
    std::string routes() const override {
        return "/ws/e2e/=libvorla_e2e_plugin.so,/ws/fcgiphp/=libsitetoolsplugin.so,/ws/content/=libmediaplugin.so";
    }

    vt::HttpReply put(const std::string& path, const std::string& body) {
        return vt::httpRequest(port, "PUT", "/ws/fcgiphp/julf" + vt::percentEncoded(path, "-._/"), body);
    }
    vt::HttpReply upload(const std::vector<std::pair<std::string, std::string> >& files, const std::string& to = "") {
        return vt::uploadFiles(port, to.empty() ? card : to, files);
    }

    bool ranOutside = false;
    std::string card;
    std::unique_ptr<vt::SmallFileSystem> cardFs;
};

// A body larger than the card, as a new file in a folder to be made and over a file that is
// there: 507 before any of it is read (the folder not made either), the old file as it was, no
// part of the new one anywhere, the space free again; a body that fits is then stored. A card without a free entry refuses even the folder, also the
// media service's.
TEST_F(FullStorage, RawFileAccessAnswersInsufficientStorage) {
    if (ranOutside) return;
    const std::string tooLarge(CARD_BYTES + 64 * 1024, 'x');
    dir.writeFile("card/kept.txt", "the old text");
    const unsigned long freeBefore = cardFs->freeBlocks();
    const struct {
        const char* path;
        std::set<std::string> cardAfter;
    } cases[] = {
        {"/Documents/big.bin", {"kept.txt"}},
        {"/kept.txt", {"kept.txt"}},
    };
    for (const auto& c : cases) {
        const vt::HttpReply r = put(card + c.path, tooLarge);
        EXPECT_EQ(507, r.status) << c.path << "\n" << r.head << r.body;
        EXPECT_EQ(c.cardAfter, namesIn(card)) << c.path;
        EXPECT_EQ(std::set<std::string>(), namesIn(card + "/Documents")) << c.path;
        EXPECT_EQ("the old text", dir.readFile("card/kept.txt")) << c.path;
        // Only the folder's entry may remain of the write.
        EXPECT_GE(cardFs->freeBlocks() + 1, freeBefore) << c.path;
    }
    EXPECT_EQ(200, put(card + "/Documents/small.txt", "fits").status);
    EXPECT_EQ("fits", dir.readFile("card/Documents/small.txt"));

    // A card with every entry taken: neither the folder nor the file's temporary can be made.
    const std::string few = dir.mkdir("few");
    vt::SmallFileSystem fewFs(few, CARD_BYTES, 4);
    for (int i = 0; fewFs.freeFiles() > 0; ++i) dir.writeFile("few/e" + std::to_string(i), "");
    const std::set<std::string> taken = namesIn(few);
    for (const char* path : {"/NewFolder/a.txt", "/a.txt", "/e0"}) {
        const vt::HttpReply r = put(few + path, "tiny");
        EXPECT_EQ(507, r.status) << path << "\n" << r.head << r.body;
        EXPECT_EQ(taken, namesIn(few)) << path;
    }
    EXPECT_EQ("", dir.readFile("few/e0"));
    const vt::HttpReply folder = vt::httpRequest(
        port, "POST", "/ws/content/fileoperations?operation=create-folder&path=" + vt::percentEncoded(few + "/") + "&folderName=Trips");
    EXPECT_EQ(507, folder.status) << folder.head << folder.body;
    EXPECT_EQ("No space left on the phone's storage", folder.body);
    EXPECT_EQ(taken, namesIn(few));
}

// An upload whose second file does not fit: the failure names the first, which is stored whole,
// and nothing of the second or the third is left. One that stores nothing names nothing.
TEST_F(FullStorage, UploadSaysTheStorageIsFullAndNamesWhatItStored) {
    if (ranOutside) return;
    const std::string first = std::string(40 * 1024, 'a') + "end of the first";
    const vt::HttpReply r = upload({{"first.txt", first}, {"second.bin", std::string(CARD_BYTES, 'b')}, {"third.txt", "c"}});
    EXPECT_EQ(200, r.status) << r.head << r.body;
    EXPECT_EQ(0u, r.body.find(NO_SPACE)) << r.body;
    EXPECT_NE(std::string::npos, r.body.find("\"size\":\"1\"")) << r.body;
    EXPECT_EQ(std::vector<std::string>{card + "/first.txt"}, vt::uploadedPaths(r.body)) << r.body;
    EXPECT_TRUE(vt::JsonCheck(r.body).valid()) << r.body;
    EXPECT_EQ(first, dir.readFile("card/first.txt"));
    EXPECT_EQ(std::set<std::string>{"first.txt"}, namesIn(card));

    const vt::HttpReply none = upload({{"only.bin", std::string(CARD_BYTES, 'o')}});
    EXPECT_EQ(std::string(NO_SPACE) + "\"size\":\"0\",\"destination\":[]}", none.body) << none.head;
    EXPECT_EQ(std::set<std::string>{"first.txt"}, namesIn(card));

    // With room again, the same files go.
    ASSERT_EQ(0, unlink((card + "/first.txt").c_str()));
    const vt::HttpReply after = upload({{"second.bin", std::string(100 * 1024, 'b')}, {"third.txt", "c"}});
    EXPECT_EQ(0u, after.body.find("{\"status\":\"success\",\"size\":\"2\"")) << after.body;
    EXPECT_EQ((std::set<std::string>{"second.bin", "third.txt"}), namesIn(card));
}

// Files large enough to be written behind, on a card of a few megabytes: a PUT and an upload
// larger than the room answer as a full storage and leave the old file, the room free again; in
// an upload, the file that fits before such a one is stored whole and named; a file that fits is
// stored afterwards.
TEST_F(FullStorage, LargeFilesBeyondTheRoomLeft) {
    if (ranOutside) return;
    const unsigned long MB = 1024 * 1024;
    const std::string large = dir.mkdir("large");
    vt::SmallFileSystem largeFs(large, 4 * MB);
    dir.writeFile("large/kept.bin", "the old file");
    const unsigned long freeBefore = largeFs.freeBlocks();
    std::string tooLarge(6 * MB, 'x'), fits(MB + MB / 2, 'f');
    for (size_t i = 0; i < tooLarge.size(); i += 4093) tooLarge[i] = static_cast<char>('a' + i % 26);
    for (size_t i = 0; i < fits.size(); i += 4099) fits[i] = static_cast<char>('A' + i % 26);

    for (const char* path : {"/kept.bin", "/new.bin"}) {
        const vt::HttpReply r = put(large + path, tooLarge);
        EXPECT_EQ(507, r.status) << path << "\n" << r.head << r.body;
        EXPECT_EQ("the old file", dir.readFile("large/kept.bin")) << path;
        EXPECT_EQ(std::set<std::string>{"kept.bin"}, namesIn(large)) << path;
        EXPECT_EQ(freeBefore, largeFs.freeBlocks()) << path;
    }

    const vt::HttpReply r = upload({{"fits.bin", fits}, {"kept.bin", tooLarge}}, large);
    EXPECT_EQ(200, r.status) << r.head << r.body;
    EXPECT_EQ(0u, r.body.find(NO_SPACE)) << r.body;
    EXPECT_EQ(std::vector<std::string>{large + "/fits.bin"}, vt::uploadedPaths(r.body)) << r.body;
    EXPECT_TRUE(fits == dir.readFile("large/fits.bin"));
    EXPECT_EQ("the old file", dir.readFile("large/kept.bin"));
    EXPECT_EQ((std::set<std::string>{"fits.bin", "kept.bin"}), namesIn(large));

    ASSERT_EQ(0, unlink((large + "/fits.bin").c_str()));
    EXPECT_EQ(freeBefore, largeFs.freeBlocks());
    EXPECT_EQ(200, put(large + "/kept.bin", fits).status);
    EXPECT_TRUE(fits == dir.readFile("large/kept.bin"));
}

}  // namespace
