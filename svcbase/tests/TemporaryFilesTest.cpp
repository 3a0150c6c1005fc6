// Deliverable: svcbase. The record of temporary files and the start's clean-up, on real files: a
// killed process's temporaries go, a live process's stay, final names are never touched, and a
// forged record leads nowhere outside our temporary names (no link followed on the way).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ClientFile.h"
#include "TemporaryFiles.h"
#include "vorla/testing/ChildProcess.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;
using CommonPlugin::AtomicFileWriter;
using CommonPlugin::TemporaryFiles;

namespace {

using vorla::testing::namesIn;

bool present(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// svcbase_temporary_writer as a child process: its atomic writers are in the middle of their
// writes once it has said so; when its input closes it kills itself.
class WriterProcess {
public:
    WriterProcess(const std::string& data, const std::string& root, std::vector<std::string> targets)
        : child(withProgram(data, root, std::move(targets))) {}
    // The paths of its temporary files, read until it is ready (it blocks in its writes until
    // then); empty when it ended first.
    std::vector<std::string> temporaries() {
        std::vector<std::string> paths;
        for (std::string line = child.readLine(); !line.empty(); line = child.readLine()) {
            if (line == "ready") return paths;
            paths.push_back(line);
        }
        return {};
    }
    // Its end: killed by its own SIGKILL once its input closes.
    bool killed() {
        child.closeInput();
        return child.wait() == 128 + SIGKILL;
    }

private:
    static std::vector<std::string> withProgram(const std::string& data, const std::string& root,
                                                std::vector<std::string> targets) {
        targets.insert(targets.begin(), {vt::buildDir() + "/bin/svcbase_temporary_writer", data, root});
        return targets;
    }
    vt::ChildProcess child;
};

class TemporaryFilesTest : public ::testing::Test {
protected:
    // An entry of an ended owner, as a killed process leaves it; body is written as it is.
    void forgeEntry(int number, const std::string& body) const {
        dir.writeFile("data/tmp/temporaries/" + std::string(FORGED) + "." + std::to_string(number), body);
    }
    std::set<std::string> records() const { return namesIn(TemporaryFiles::folder()); }

    static constexpr const char* FORGED = "7fff-0123456789abcdef";
    vt::TempDir dir{"temporaries"};
    const std::string data = dir.mkdir("data");
    const std::string card = dir.mkdir("card");
    const std::string outside = dir.mkdir("outside");
    vt::ScopedConfig config{{"APP_DATA_FOLDER", data}, {"STORAGE_ROOTS", card}};
};

// The record holds what is in the making: a writer's temporary from before its file is made to its
// rename or removal, and nothing once it is done, however often it is used.
TEST_F(TemporaryFilesTest, TheRecordHoldsOnlyWhatIsInTheMaking) {
    for (int round = 0; round < 50; ++round) {
        AtomicFileWriter kept(card + "/kept.txt");
        AtomicFileWriter dropped(card + "/dropped.txt");
        ASSERT_TRUE(kept.isOpen() && dropped.isOpen());
        // This process's lock and the two entries.
        ASSERT_EQ(3u, records().size()) << round;
        ASSERT_TRUE(kept.write("kept") && kept.commit());
        dropped.discard();
        ASSERT_EQ(1u, records().size()) << round;
    }
    EXPECT_EQ("kept", dir.readFile("card/kept.txt"));
    EXPECT_FALSE(present(card + "/dropped.txt"));
    EXPECT_EQ((std::set<std::string>{"kept.txt"}), namesIn(card));
}

// A killed process's temporary files stay while it lives and go at the next clean-up, in the
// storage and the data folder alike; the files under their final names and the temporaries of
// this live process stay; its record goes with them.
TEST_F(TemporaryFilesTest, AKilledProcessesTemporariesGoAndALiveOnesStay) {
    dir.mkdir("card/sub");
    dir.mkdir("data/www");
    dir.writeFile("card/final.txt", "final");
    WriterProcess writer(data, card, {card + "/a.bin", card + "/sub/b.bin", data + "/www/settings.ini",
                                      card + "/final.txt"});
    const std::vector<std::string> theirs = writer.temporaries();
    ASSERT_EQ(4u, theirs.size());
    for (const std::string& path : theirs) ASSERT_TRUE(present(path)) << path;

    EXPECT_EQ(0, TemporaryFiles::removeLeftovers()) << "the writer lives";
    for (const std::string& path : theirs) EXPECT_TRUE(present(path)) << path;

    AtomicFileWriter mine(card + "/mine.bin");
    ASSERT_TRUE(mine.write("mine"));
    ASSERT_TRUE(writer.killed());
    const std::set<std::string> before = records();
    EXPECT_EQ(4, TemporaryFiles::removeLeftovers());
    for (const std::string& path : theirs) EXPECT_FALSE(present(path)) << path;
    EXPECT_EQ("final", dir.readFile("card/final.txt"));
    EXPECT_TRUE(present(mine.temporaryPath()));
    // Only this process's lock and entry are left of the record.
    EXPECT_EQ(2u, records().size());
    EXPECT_EQ(7u, before.size()) << "the writer's lock and entries, this process's lock and entry";
    ASSERT_TRUE(mine.commit());
    EXPECT_EQ((std::set<std::string>{"final.txt", "mine.bin", "sub"}), namesIn(card));
    EXPECT_EQ(std::set<std::string>{}, namesIn(card + "/sub"));
    EXPECT_EQ(std::set<std::string>{}, namesIn(data + "/www"));
    EXPECT_EQ("mine", dir.readFile("card/mine.bin"));
}

// What a forged or broken record names is removed only when it is one of our temporary names in
// a storage root or the data folder, reached without following a link, and a regular file; the
// ended owner's record goes in every case.
TEST_F(TemporaryFilesTest, ForgedRecordsLeadNowhereElse) {
    dir.mkdir("card/folder");
    dir.writeFile("outside/target.txt", "target");
    ASSERT_EQ(0, symlink(outside.c_str(), (card + "/linked").c_str()));
    ASSERT_EQ(0, symlink((outside + "/target.txt").c_str(), (card + "/.tmp-link").c_str()));
    dir.mkdir("card/.tmp-folder");
    const struct {
        const char* what;
        std::string recorded;  // the entry's path
        std::string file;      // made as a regular file first ("": none)
        bool removed;
    } cases[] = {
        {"our name in the card", card + "/folder/.tmp-1a-2", card + "/folder/.tmp-1a-2", true},
        {"our name in the data folder", data + "/.tmp-security.xml.9.0", data + "/.tmp-security.xml.9.0", true},
        {"the wallpaper's name", card + "/outImage-42.png", card + "/outImage-42.png", true},
        {"outside every root", outside + "/.tmp-out", outside + "/.tmp-out", false},
        {"out of the card by ..", card + "/../outside/.tmp-up", outside + "/.tmp-up", false},
        {"a . in the path", card + "/./.tmp-dot", card + "/.tmp-dot", false},
        {"relative", "card/.tmp-rel", card + "/.tmp-rel", false},
        {"a final name", card + "/photo.jpg", card + "/photo.jpg", false},
        {"the prefix alone", card + "/.tmp-", card + "/.tmp-", false},
        {"like the wallpaper's", card + "/outImage-4x.png", card + "/outImage-4x.png", false},
        {"a link in place of a folder", card + "/linked/.tmp-via", outside + "/.tmp-via", false},
        {"a link under our name", card + "/.tmp-link", "", false},
        {"a folder under our name", card + "/.tmp-folder", "", false},
        {"renamed before it was forgotten", card + "/.tmp-gone", "", false},
    };
    int number = 0;
    for (const auto& c : cases) {
        if (!c.file.empty()) {
            const int fd = ::open(c.file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0) << c.what << " " << c.file;
            ::close(fd);
        }
        forgeEntry(number++, c.recorded + std::string(1, '\0'));
    }
    // Cut short by a kill: no NUL at the end.
    dir.writeFile("card/.tmp-cut", "");
    forgeEntry(number++, card + "/.tmp-cut");
    // The very name a live process records and makes.
    dir.writeFile("card/.tmp-shared", "");
    forgeEntry(number++, card + "/.tmp-shared" + std::string(1, '\0'));
    const TemporaryFiles::Entry live = TemporaryFiles::record(card + "/.tmp-shared");
    ASSERT_TRUE(live.recorded());
    // The ended owner's lock, free.
    dir.writeFile("data/tmp/temporaries/" + std::string(FORGED) + ".lock", "");

    int removed = 0;
    for (const auto& c : cases) removed += c.removed ? 1 : 0;
    EXPECT_EQ(removed, TemporaryFiles::removeLeftovers());
    for (const auto& c : cases) {
        if (!c.file.empty()) {
            EXPECT_EQ(!c.removed, present(c.file)) << c.what << ": " << c.file;
        }
    }
    EXPECT_TRUE(present(card + "/.tmp-cut"));
    EXPECT_TRUE(present(card + "/.tmp-shared"));
    EXPECT_EQ("target", dir.readFile("outside/target.txt"));
    EXPECT_TRUE(present(card + "/.tmp-link"));
    EXPECT_TRUE(present(card + "/.tmp-folder"));
    // This process's lock and entry, nothing of the ended owner.
    for (const std::string& name : records()) EXPECT_NE(0u, name.find(FORGED)) << name;
    EXPECT_EQ(2u, records().size());
}

// A file a move set aside is recorded with its identity: a clean-up removes it only while the
// aside's name holds that very file, unchanged; another file there (one that took the source's
// name as it was set aside), or the file resized or written, stays. So does a file set aside that
// a record without identity names (an earlier build's), and one whose identity is cut short.
TEST_F(TemporaryFilesTest, AFileSetAsideGoesOnlyWhileItIsTheOneRecorded) {
    // How an entry is written: as recorded, without identity, or its identity cut short.
    enum class Written { AS_RECORDED, NO_IDENTITY, CUT };
    const auto stamp = [](const std::string& path, long seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
    };
    const struct {
        const char* what;
        std::string name;
        // What becomes of the file once it is recorded; "" when it stays as it was.
        std::function<void(const std::string&)> change;
        Written entry;
        bool removed;
    } cases[] = {
        {"the file recorded", ".tmp-1a-m0", nullptr, Written::AS_RECORDED, true},
        {"another file under its name", ".tmp-1a-m1",
         [&](const std::string& path) {
             dir.writeFile("card/new.bin", "the new file");
             ASSERT_EQ(0, rename(dir.file("card/new.bin").c_str(), path.c_str()));
             ASSERT_TRUE(stamp(path, 1000000000));
         },
         Written::AS_RECORDED, false},
        {"the file resized", ".tmp-1a-m2", [](const std::string& path) { ASSERT_EQ(0, truncate(path.c_str(), 3)); },
         Written::AS_RECORDED, false},
        {"the file given another time", ".tmp-1a-m3", [&](const std::string& path) { ASSERT_TRUE(stamp(path, 1000000007)); },
         Written::AS_RECORDED, false},
        {"a record without identity", ".tmp-1a-m4", nullptr, Written::NO_IDENTITY, false},
        {"its identity cut short", ".tmp-1a-m5", nullptr, Written::CUT, false},
        {"a writer's temporary without identity", ".tmp-1a-5", nullptr, Written::NO_IDENTITY, true},
    };
    int number = 0;
    for (const auto& c : cases) {
        const std::string path = dir.writeFile("card/" + c.name, "the file set aside");
        ASSERT_TRUE(stamp(path, 1000000000)) << c.what;
        struct stat st;
        ASSERT_EQ(0, lstat(path.c_str(), &st)) << c.what;
        // The entry as this process writes it, then handed to an ended owner.
        const std::set<std::string> before = records();
        TemporaryFiles::Entry entry = TemporaryFiles::record(path, &st);
        ASSERT_TRUE(entry.recorded()) << c.what;
        std::string written;
        for (const std::string& name : records()) {
            const bool lock = name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0;
            if (before.count(name) == 0 && !lock) written = dir.readFile("data/tmp/temporaries/" + name);
        }
        entry.forget();
        const size_t end = written.find('\0');
        ASSERT_NE(std::string::npos, end) << c.what;
        ASSERT_GT(written.size(), end + 2) << c.what << ": no identity";
        if (c.entry == Written::NO_IDENTITY) written.resize(end + 1);
        if (c.entry == Written::CUT) written.resize(written.size() - 3);
        forgeEntry(number++, written);
        if (c.change) c.change(path);
    }
    dir.writeFile("data/tmp/temporaries/" + std::string(FORGED) + ".lock", "");

    int removed = 0;
    for (const auto& c : cases) removed += c.removed ? 1 : 0;
    EXPECT_EQ(removed, TemporaryFiles::removeLeftovers());
    for (const auto& c : cases) EXPECT_EQ(!c.removed, present(card + "/" + c.name)) << c.what;
    EXPECT_EQ("the new file", dir.readFile("card/.tmp-1a-m1"));
    // Nothing of the ended owner is left in the record.
    for (const std::string& name : records()) EXPECT_NE(0u, name.find(FORGED)) << name;
}

// A record that cannot be kept never stops a write: no data folder, or a link in place of the
// record's folder (which is neither written through nor read).
TEST_F(TemporaryFilesTest, AWriteGoesOnWithoutARecord) {
    dir.mkdir("outside/records");
    dir.mkdir("data/tmp");
    ASSERT_EQ(0, symlink((outside + "/records").c_str(), (data + "/tmp/temporaries").c_str()));
    dir.writeFile("outside/records/" + std::string(FORGED) + ".0", card + "/.tmp-bait" + std::string(1, '\0'));
    dir.writeFile("card/.tmp-bait", "");
    const struct {
        const char* what;
        std::string data;
    } cases[] = {{"no data folder", dir.file("missing")}, {"a link as the record's folder", data}};
    for (const auto& c : cases) {
        vt::LogCapture log(Container::LOG_WARNING);
        vt::ScopedConfig folder("APP_DATA_FOLDER", c.data);
        AtomicFileWriter file(card + "/written.txt");
        ASSERT_TRUE(file.isOpen()) << c.what;
        EXPECT_TRUE(log.contains("Temporary files are not recorded in ")) << c.what << "\n" << log.dump();
        EXPECT_TRUE(file.write(c.what) && file.commit()) << c.what;
        EXPECT_EQ(c.what, dir.readFile("card/written.txt"));
        EXPECT_EQ(0, TemporaryFiles::removeLeftovers()) << c.what;
    }
    EXPECT_TRUE(present(card + "/.tmp-bait"));
    EXPECT_EQ(std::set<std::string>{std::string(FORGED) + ".0"}, namesIn(outside + "/records"));
    EXPECT_FALSE(present(dir.file("missing")));
}

}  // namespace
