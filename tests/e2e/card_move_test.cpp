// Deliverable: e2e. Files moved between the phone's two cards through lighttpd and the container,
// each card a file system of its own (a tmpfs in a mount namespace of the test's own), as the
// internal card and the memory card of a phone are: the file and its media record move together,
// and a move or delete that cannot be done leaves the file where it was with a record of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PathAct.h"
#include "PhoneFixture.h"
#include "vorla/testing/FormatChecks.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/SmallFileSystem.h"

namespace {

namespace vt = vorla::testing;

const unsigned long INTERNAL_BYTES = 2ul << 20;
const unsigned long MEMORY_CARD_BYTES = 256ul << 10;

class CardMove : public e2e::Phone {
protected:
    void SetUp() override {
        std::string why;
        if (!vt::inOwnMountNamespace(&ranOutside, &why)) {
            if (!ranOutside) GTEST_SKIP() << "no second file system for the memory card: " << why;
            return;
        }
        sd = dir.mkdir("sdcard");
        ext = dir.mkdir("extSdCard");
        sdFs.reset(new vt::SmallFileSystem(sd, INTERNAL_BYTES));
        extFs.reset(new vt::SmallFileSystem(ext, MEMORY_CARD_BYTES));
        dir.mkdir("sdcard/DCIM");
        dir.mkdir("extSdCard/DCIM");
        e2e::Phone::SetUp();
        if (HasFatalFailure()) return;
        // After the start, which empties the media store.
        picture = media("sdcard/DCIM/sunset.jpg", std::string(40 * 1024, 'p'), "photo", "photoId");
        video = media("sdcard/DCIM/harbour.mp4", std::string(MEMORY_CARD_BYTES + 64 * 1024, 'v'), "video", "videoId");
    }
    void TearDown() override {
        e2e::Phone::TearDown();
        extFs.reset();
        sdFs.reset();
    }
    // The site tools' raw PUT writes a new version of a file, as another client would.
    std::string routes() const override { return e2e::Phone::routes() + ",/ws/fcgiphp/=libsitetoolsplugin.so"; }
    void configure() override {
        config.set("SDCARD_FOLDER", sd);
        config.set("EXT_SDCARD_FOLDER", ext);
    }

    // A media file of the card and its record.
    std::string media(const std::string& relpath, const std::string& bytes, const std::string& kind, const std::string& idField) {
        const std::string path = dir.writeFile(relpath, bytes);
        const std::string name = path.substr(path.rfind('/') + 1);
        vt::addMediaRecord(kind, {idField, std::to_string(++records), "title", name, "displayName", name, "path", path, "size",
                                  std::to_string(bytes.size())});
        return path;
    }

    vt::HttpReply send(const std::string& method, const std::string& target) { return vt::httpRequest(port, method, target); }
    vt::HttpReply rename(const std::string& source, const std::string& destination) {
        return send("PUT", "/ws/content/fileoperations?operation=rename-file&source=" + vt::percentEncoded(source) +
                               "&destination=" + vt::percentEncoded(destination));
    }
    // The DCIM folder of a card ("sdcard" or "extSdCard") as its listing shows it: each file's
    // name with its size and time.
    std::map<std::string, std::string> listing(const std::string& card) {
        const vt::HttpReply r = vt::httpGet(port, "/ws/content/files/" + card + "/DCIM?searchQuery=maxDepth:1");
        EXPECT_EQ(200, r.status) << card << "\n" << r.head << r.body;
        std::map<std::string, std::string> files;
        for (auto& item : vt::listedObjects(r.body)) files[item["name"]] = item["size"] + " bytes at " + item["lastModifiedTimestamp"];
        return files;
    }
    // The paths the media store's records of a kind ("photos", "videos") name.
    std::vector<std::string> recordPaths(const std::string& list) {
        const vt::HttpReply r = vt::httpGet(port, "/ws/content/" + list);
        EXPECT_EQ(200, r.status) << list << "\n" << r.head << r.body;
        std::vector<std::string> paths;
        for (auto& item : vt::listedObjects(r.body)) paths.push_back(item["path"]);
        return paths;
    }

    bool ranOutside = false;
    std::string sd, ext, picture, video;
    int records = 0;
    std::unique_ptr<vt::SmallFileSystem> sdFs, extFs;
};

// A picture goes to the memory card and back, its record with it. A video larger than the memory
// card's room, a picture on a write-protected card (copied, but it cannot leave) and a name taken
// on the other card stay where they are, their records too, and nothing is left on the other card.
TEST_F(CardMove, AFileAndItsRecordMoveToTheOtherCardOrStay) {
    if (ranOutside) return;
    const std::string taken = dir.writeFile("extSdCard/DCIM/taken.jpg", "another picture");
    const struct {
        const char* what;
        std::string source, destination, list;
        int status;
        const char* body;
        bool writeProtected;
    } cases[] = {
        {"to the memory card", picture, ext + "/DCIM/sunset.jpg", "photos", 200, "", false},
        {"back to the internal card", ext + "/DCIM/sunset.jpg", picture, "photos", 200, "", false},
        {"larger than the memory card's room", video, ext + "/DCIM/harbour.mp4", "videos", 507,
         "No space left on the phone's storage", false},
        {"from a write-protected card", picture, ext + "/DCIM/sunset.jpg", "photos", 500, "Unable to rename file", true},
        {"to a name taken on the other card", picture, taken, "photos", 500, "Unable to rename file", false},
    };
    for (const auto& c : cases) {
        const std::string sourceCard = c.source.compare(0, sd.size() + 1, sd + "/") == 0 ? "sdcard" : "extSdCard";
        const std::string otherCard = sourceCard == "sdcard" ? "extSdCard" : "sdcard";
        const std::string name = c.source.substr(c.source.rfind('/') + 1);
        const std::string bytes = dir.readFile(c.source.substr(dir.path().size() + 1));
        std::map<std::string, std::string> from = listing(sourceCard), to = listing(otherCard);
        const std::set<std::string> otherNames = vt::namesIn(sourceCard == "sdcard" ? ext + "/DCIM" : sd + "/DCIM");
        if (c.writeProtected) sdFs->setReadOnly(true);
        const vt::HttpReply r = rename(c.source, c.destination);
        if (c.writeProtected) sdFs->setReadOnly(false);
        EXPECT_EQ(c.status, r.status) << c.what << "\n" << r.head << r.body;
        EXPECT_EQ(c.body, r.body) << c.what;
        const bool moved = c.status == 200;
        const std::string at = moved ? c.destination : c.source;
        EXPECT_EQ(bytes, dir.readFile(at.substr(dir.path().size() + 1))) << c.what;
        EXPECT_EQ(std::vector<std::string>{at}, recordPaths(c.list)) << c.what;
        if (moved) {
            // The file keeps its size and time on the other card.
            to[name] = from[name];
            from.erase(name);
        } else {
            EXPECT_EQ(otherNames, vt::namesIn(sourceCard == "sdcard" ? ext + "/DCIM" : sd + "/DCIM")) << c.what;
        }
        EXPECT_EQ(from, listing(sourceCard)) << c.what;
        EXPECT_EQ(to, listing(otherCard)) << c.what;
    }
    EXPECT_EQ("another picture", dir.readFile("extSdCard/DCIM/taken.jpg"));
}

// A file that a write-protected card keeps is not deleted, and keeps a record; once the card can
// be written again, the same delete removes both.
TEST_F(CardMove, ADeleteThatCannotRemoveTheFileKeepsItAndARecordOfIt) {
    if (ranOutside) return;
    const struct {
        const char* what;
        std::string method, target;
        int status;
        const char* body;
    } cases[] = {
        {"the file operation", "DELETE", "/ws/content/fileoperations?operation=delete-file&path=" + vt::percentEncoded(picture), 500,
         "Unable to delete file"},
        {"forgetting the media file", "DELETE", "/ws/content/files" + vt::percentEncoded(picture, "-._~/"), 500,
         "internal error removing file"},
    };
    for (const auto& c : cases) {
        sdFs->setReadOnly(true);
        const vt::HttpReply refused = send(c.method, c.target);
        sdFs->setReadOnly(false);
        EXPECT_EQ(c.status, refused.status) << c.what << "\n" << refused.head << refused.body;
        EXPECT_EQ(c.body, refused.body) << c.what;
        EXPECT_EQ(std::string(40 * 1024, 'p'), dir.readFile("sdcard/DCIM/sunset.jpg")) << c.what;
        EXPECT_EQ(std::vector<std::string>{picture}, recordPaths("photos")) << c.what;
        EXPECT_EQ(1u, listing("sdcard").count("sunset.jpg")) << c.what;
    }
    const vt::HttpReply deleted = send(cases[0].method, cases[0].target);
    EXPECT_EQ(200, deleted.status) << deleted.head << deleted.body;
    EXPECT_EQ(std::vector<std::string>{}, recordPaths("photos"));
    EXPECT_EQ(0u, listing("sdcard").count("sunset.jpg"));
}

// What the move's hooks do (while the copy reads, or once it is whole, before the source goes);
// set before the hook is, so that the worker that calls it sees it whole.
std::atomic<std::function<void(const std::string&)>*> duringCopy{nullptr};
void copied(const std::string& path) {
    if (auto* act = duringCopy.load()) (*act)(path);
}

// A picture changed by another client or program while the move copies it: PUT anew once the copy
// is whole, truncated, or written in place (its size kept) while the copy reads it. The picture
// stays as it is now at the source's name, which its record names, nothing is left on the memory
// card, and the move answers 409. Left alone, the same move removes the source and answers 200.
TEST_F(CardMove, ASourceChangedDuringItsCopyStays) {
    if (ranOutside) return;
    const std::string destination = ext + "/DCIM/pier.jpg", newVersion = "the picture taken again";
    // More than one block of the copy's reads, less than the memory card's room.
    const std::string old = std::string(100 * 1024, 'o') + std::string(100 * 1024, 'p');
    const int at = port;
    // Run by a worker of the container: it touches only what it holds and the atomic count.
    std::atomic<int> changes{0};
    const struct {
        const char* what;
        bool whileRead;  // else once the copy is whole
        std::function<void(const std::string&)> change;
        std::string after;
    } cases[] = {
        {"PUT anew by another client", false,
         [at, newVersion, &changes](const std::string& path) {
             ++changes;
             const vt::HttpReply put = vt::httpRequest(at, "PUT", "/ws/fcgiphp/julf" + vt::percentEncoded(path, "-._~/"), newVersion);
             EXPECT_EQ(200, put.status) << put.head << put.body;
         },
         newVersion},
        {"truncated", true,
         [&changes](const std::string& path) {
             ++changes;
             EXPECT_EQ(0, truncate(path.c_str(), 50 * 1024));
         },
         old.substr(0, 50 * 1024)},
        {"written in place", true,
         [&changes](const std::string& path) {
             ++changes;
             const int fd = open(path.c_str(), O_WRONLY);
             const std::string bytes(200 * 1024, 'n');
             EXPECT_EQ(static_cast<ssize_t>(bytes.size()), pwrite(fd, bytes.data(), bytes.size(), 0));
             close(fd);
         },
         std::string(200 * 1024, 'n')},
    };
    const auto photos = [this] {
        const std::vector<std::string> paths = recordPaths("photos");
        return std::set<std::string>(paths.begin(), paths.end());
    };
    for (const auto& c : cases) {
        const std::string source = media("sdcard/DCIM/pier.jpg", old, "photo", "photoId");
        const int before = changes;
        std::function<void(const std::string&)> act = [&](const std::string& path) {
            EXPECT_EQ(source, path) << c.what;
            c.change(path);
        };
        duringCopy = &act;
        (c.whileRead ? CommonPlugin::PathAct::setCopyingHook : CommonPlugin::PathAct::setCopiedHook)(&copied);
        const vt::HttpReply raced = rename(source, destination);
        (c.whileRead ? CommonPlugin::PathAct::setCopyingHook : CommonPlugin::PathAct::setCopiedHook)(nullptr);
        duringCopy = nullptr;
        EXPECT_EQ(before + 1, changes) << c.what;
        EXPECT_EQ(409, raced.status) << c.what << "\n" << raced.head << raced.body;
        EXPECT_EQ("The source changed during the move: it stays, and nothing is left at the destination", raced.body)
            << c.what;
        EXPECT_TRUE(c.after == dir.readFile("sdcard/DCIM/pier.jpg")) << c.what;
        EXPECT_EQ((std::set<std::string>{picture, source}), photos()) << c.what;
        // Nothing else is left on either card.
        EXPECT_EQ((std::set<std::string>{"sunset.jpg", "harbour.mp4", "pier.jpg"}), vt::namesIn(sd + "/DCIM")) << c.what;
        EXPECT_EQ(std::set<std::string>(), vt::namesIn(ext + "/DCIM")) << c.what;
        const std::string listed = listing("sdcard")["pier.jpg"];
        EXPECT_EQ(std::to_string(c.after.size()) + " bytes", listed.substr(0, listed.find(" at"))) << c.what << ": " << listed;

        // The new version, left alone, moves, its record with it.
        const vt::HttpReply moved = rename(source, destination);
        EXPECT_EQ(200, moved.status) << c.what << "\n" << moved.head << moved.body;
        EXPECT_TRUE(c.after == dir.readFile("extSdCard/DCIM/pier.jpg")) << c.what;
        EXPECT_EQ((std::set<std::string>{"sunset.jpg", "harbour.mp4"}), vt::namesIn(sd + "/DCIM")) << c.what;
        EXPECT_EQ((std::set<std::string>{picture, destination}), photos()) << c.what;
        const vt::HttpReply removed =
            send("DELETE", "/ws/content/files" + vt::percentEncoded(destination, "-._~/"));
        ASSERT_EQ(200, removed.status) << c.what << "\n" << removed.head << removed.body;
        ASSERT_EQ(std::set<std::string>(), vt::namesIn(ext + "/DCIM")) << c.what;
    }
}

}  // namespace
