// Deliverable: e2e. The application (java, the JNI host, lighttpd, the container and the site
// tools) killed with SIGKILL in the middle of uploads (ws_upload_file and julf PUT, large bodies
// sent slowly) and of settings writes, then started again on the same phone folder: the start
// removes every temporary file the killed process left, on the card and in the data folder; every
// file that was answered with success is whole; a temporary file of another live process, still
// being written, stays.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ClientFile.h"
#include "DemoProcess.h"
#include "SlowUpload.h"
#include "TemporaryFiles.h"
#include "vorla/testing/ChildProcess.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/SmallFileSystem.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;
namespace fs = std::filesystem;

namespace {

const size_t ANNOUNCED = 8 * 1024 * 1024;
// More than the upload handler gathers before it writes: its temporary file holds a part.
const size_t SENT = 1024 * 1024;

// Distinct bytes for each file, so that a file holding another's would show.
std::string bytesOf(const std::string& seed, size_t size) {
    std::string bytes;
    for (size_t i = 0; bytes.size() < size; ++i) bytes += seed + ":" + std::to_string(i) + "\n";
    bytes.resize(size);
    return bytes;
}

bool isTemporaryName(const std::string& name) { return name.compare(0, 5, ".tmp-") == 0; }

// Every temporary-named file below the folder.
std::vector<std::string> temporariesBelow(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (isTemporaryName(e.path().filename())) found.push_back(e.path());
    }
    return found;
}

std::string listing(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& p : paths) text += p + "\n";
    return text;
}

class KilledInTheMiddle : public ::testing::Test {
protected:
    void SetUp() override {
        dir.mkdir("phone/data/tmp");
        dir.mkdir("phone/data/www/apps/Tuvolan");
        dir.writeFile("phone/data/www/index.html", "<html>phone</html>\n");
        for (const char* folder : {"Done", "Slow"}) dir.mkdir("phone/card/" + std::string(folder));
        // Bodies reach the handlers as they come, so that the kill finds them in the middle of writes.
        const std::string streaming = e2e::streamingLighttpdConf();
        ASSERT_FALSE(streaming.empty()) << "the shipped configuration no longer takes bodies whole";
        dir.writeFile("phone/data/lighttpd.conf.in", streaming);
        // The host loads lighttpd and the container from the data folder.
        const std::pair<const char*, const char*> links[] = {{"liblighttpd.so", "/liblighttpd.so"},
                                                             {"cgihost.so", "/libcgihost.so"}};
        for (const auto& link : links) {
            ASSERT_EQ(0, symlink((vt::libDir() + link.second).c_str(), (data + "/" + link.first).c_str()));
        }
    }

    // The application on a new port (or the last one again), as the phone starts it, on the phone
    // folder of the test.
    std::unique_ptr<lifecycle::PhoneProcess> start(bool samePort = false) {
        if (!samePort || port == 0) port = vt::freeLoopbackPort();
        const std::string conf = dir.writeFile(
            "phone/app.conf", "APP_DATA_FOLDER=" + data + "\nSERVER_PORT=" + std::to_string(port) +
                                  "\nSERVER_BIND_ADDRESS=127.0.0.1\nPLUGIN_FOLDER=" + vt::libDir() +
                                  "\nDISPATCHER_ROUTES=/ws/fcgiphp/=libsitetoolsplugin.so\nSTORAGE_ROOTS=" + card +
                                  "\nSDCARD_FOLDER=" + card + "\nSECURITY_MANAGER_FILE_PATH=" + data +
                                  "/tmp/security.xml\nMIME_OVERRIDE_FILE=" + dir.file("absent/Contents.xml") +
                                  "\nWORKER_THREAD_COUNT=8\nLOG_LEVEL=info\n");
        return std::unique_ptr<lifecycle::PhoneProcess>(
            new lifecycle::PhoneProcess(lifecycle::applicationArgs(data), {"VORLA_RUNTIME_CONFIG=" + conf},
                                        dir.file("run" + std::to_string(++runs) + ".log"), dir.path()));
    }

    std::string settingsText(int n) const { return "{\"theme\":\"run " + std::to_string(n) + "\"}"; }
    vt::HttpReply writeSettings(int n) const {
        return vt::httpGet(port, "/ws/fcgiphp/settingsManager?json=" + vt::percentEncoded(settingsText(n)));
    }

    vt::TempDir dir{"killed"};
    const std::string data = dir.file("phone/data");
    const std::string card = dir.file("phone/card");
    const std::string settings = data + "/www/apps/Tuvolan/TuvolanSettings.ini";
    int port = 0;
    int runs = 0;
};

// A move between two file systems as another process of the phone makes it (svcbase's
// svcbase_temporary_writer --move): stopped once its copy is whole, before it sets the source
// aside, and killed by its own SIGKILL once it has, before it removes what it set aside.
class KilledMove {
public:
    KilledMove(const std::string& data, const std::string& root, const std::string& source, const std::string& destination)
        : child({vt::buildDir() + "/bin/svcbase_temporary_writer", "--move", data, root, source, destination}) {}
    // The name the source is to be set aside under, once the copy is whole; "" when it ended first.
    std::string aside() {
        const std::string line = child.readLine();
        return line.compare(0, 6, "aside ") == 0 ? line.substr(6) : "";
    }
    // Goes on to set the source aside: true once it is killed there.
    bool killedAside() {
        if (!child.write("\n")) return false;
        return child.wait() == 128 + SIGKILL;
    }

private:
    vt::ChildProcess child;
};

// [e2e] after SIGKILL in the middle of uploads and settings writes, the next start leaves no
// temporary file of the killed process, keeps every file answered with success whole, and leaves
// another live process's temporary file alone
TEST_F(KilledInTheMiddle, TheNextStartRemovesWhatItLeftAndNothingElse) {
    std::unique_ptr<lifecycle::PhoneProcess> first = start();
    ASSERT_TRUE(first->awaitServing(90)) << first->output();

    // Answered with success: whole after the kill and the next start.
    std::map<std::string, std::string> answered;
    for (int i = 0; i < 2; ++i) {
        const std::string path = card + "/Done/put-" + std::to_string(i) + ".bin";
        const std::string bytes = bytesOf(path, 300 * 1024);
        const vt::HttpReply r = vt::httpRequest(port, "PUT", "/ws/fcgiphp/julf" + path, bytes);
        ASSERT_TRUE(r.status >= 200 && r.status < 300) << r.head << r.body;
        answered[path] = bytes;

        const std::string name = "form-" + std::to_string(i) + ".bin";
        const std::string formBytes = bytesOf(name, 300 * 1024);
        e2e::SlowUpload form(port, card + "/Done", formBytes.size(), name);
        const vt::HttpReply f = form.answer(formBytes + e2e::SlowUpload::formEnd());
        ASSERT_EQ(200, f.status) << f.head << f.body;
        ASSERT_NE(std::string::npos, f.body.find("\"status\":\"success\"")) << f.body;
        answered[card + "/Done/" + name] = formBytes;
    }
    ASSERT_EQ("{\"status\":\"success\"}", writeSettings(0).body);

    // In the middle of their writes when the kill comes: new files, and files answered before.
    std::vector<std::unique_ptr<e2e::SlowUpload> > slow;
    slow.emplace_back(new e2e::SlowUpload(port, card + "/Slow", ANNOUNCED, "slow-form.bin"));
    slow.emplace_back(new e2e::SlowUpload(port, card + "/Done", ANNOUNCED, "form-0.bin"));
    slow.emplace_back(new e2e::SlowUpload(port, e2e::SlowUpload::putHead(card + "/Slow/slow-put.bin", ANNOUNCED)));
    slow.emplace_back(new e2e::SlowUpload(port, e2e::SlowUpload::putHead(card + "/Done/put-0.bin", ANNOUNCED)));
    for (auto& u : slow) {
        ASSERT_TRUE(u->connected());
        ASSERT_TRUE(u->send(std::string(SENT, 'p')));
    }
    const auto partWritten = [&] {
        size_t written = 0;
        for (const std::string& path : temporariesBelow(card)) {
            std::error_code error;
            written += fs::file_size(path, error) > 0 && !error ? 1 : 0;
        }
        return written == slow.size();
    };
    ASSERT_TRUE(vt::waitUntil(partWritten, 60)) << listing(temporariesBelow(card)) << first->output();

    // Another live process writing a temporary file on the card, recorded in the same data folder.
    vt::ScopedConfig here{{"APP_DATA_FOLDER", data}, {"STORAGE_ROOTS", card}};
    CommonPlugin::AtomicFileWriter other(card + "/Done/other.bin");
    ASSERT_TRUE(other.write("the first half, "));

    // Settings written one after another until the kill comes.
    std::atomic<bool> killed{false};
    std::atomic<int> settingsAnswered{0}, lastAnswered{0}, lastSent{0};
    std::thread writer([&] {
        for (int n = 1; !killed.load(); ++n) {
            lastSent.store(n);
            if (writeSettings(n).body == "{\"status\":\"success\"}") {
                lastAnswered.store(n);
                settingsAnswered.fetch_add(1);
            }
        }
    });
    const bool writing = vt::waitUntil([&] { return settingsAnswered.load() >= 20; }, 60);
    const pid_t firstPid = first->pid();
    const bool sent = kill(-firstPid, SIGKILL) == 0;
    const int status = first->awaitExit(60);
    killed.store(true);
    writer.join();
    ASSERT_TRUE(writing) << first->output();
    ASSERT_TRUE(sent);
    EXPECT_EQ(128 + SIGKILL, status);
    const size_t uploads = slow.size();
    slow.clear();

    // The uploads' temporary files and the other process's are there.
    std::vector<std::string> left = temporariesBelow(card);
    ASSERT_EQ(uploads + 1, left.size()) << listing(left);

    std::unique_ptr<lifecycle::PhoneProcess> second = start();
    ASSERT_TRUE(second->awaitServing(90)) << second->output();
    EXPECT_NE(std::string::npos, second->output().find("temporary files that ended processes left")) << second->output();

    left = temporariesBelow(card);
    EXPECT_EQ(std::vector<std::string>{other.temporaryPath()}, left) << listing(left);
    EXPECT_EQ(std::vector<std::string>{}, temporariesBelow(data)) << listing(temporariesBelow(data));
    for (const auto& file : answered) EXPECT_TRUE(lifecycle::readText(file.first) == file.second) << file.first;
    EXPECT_FALSE(fs::exists(card + "/Slow/slow-form.bin"));
    EXPECT_FALSE(fs::exists(card + "/Slow/slow-put.bin"));
    // The settings are a whole text, the last answered or one sent later.
    const std::string text = lifecycle::readText(settings);
    bool whole = false;
    for (int n = lastAnswered.load(); n <= lastSent.load() && !whole; ++n) whole = text == settingsText(n);
    EXPECT_TRUE(whole) << text << " (last answered " << lastAnswered.load() << ", last sent " << lastSent.load() << ")";
    // Nothing of the killed process is left in the record.
    char owner[32];
    snprintf(owner, sizeof owner, "%lx-", static_cast<unsigned long>(firstPid));
    for (const auto& e : fs::directory_iterator(CommonPlugin::TemporaryFiles::folder())) {
        EXPECT_NE(0u, e.path().filename().string().find(owner)) << e.path();
    }

    // The other process goes on writing, undisturbed.
    ASSERT_TRUE(other.write("the second half") && other.commit());
    EXPECT_EQ("the first half, the second half", lifecycle::readText(card + "/Done/other.bin"));
}

// A file lighttpd makes (mkstemp's six letters) for a part of a body it passes on, and removes
// once it has: it comes and goes with the live upload, whatever a start does.
bool isLighttpdsChunk(const std::string& name) {
    const std::string prefix = "lighttpd-upload-";
    return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

// Every entry below the folder, links not followed, with what a start would change of it: its
// inode, kind and size (its content for small regular files). A temporary file's size is left
// out: its upload's bytes may still be on their way to it; so are lighttpd's own chunks of it.
std::map<std::string, std::string> stateBelow(const std::string& folder) {
    std::map<std::string, std::string> state;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        struct stat st;
        if (isLighttpdsChunk(e.path().filename()) || lstat(e.path().c_str(), &st) != 0) continue;
        std::string text = std::to_string(st.st_ino) + " mode " + std::to_string(st.st_mode);
        if (isTemporaryName(e.path().filename())) {
            state[e.path()] = text;
            continue;
        }
        text += " size " + std::to_string(st.st_size);
        if (S_ISREG(st.st_mode) && st.st_size < 4096) text += " " + lifecycle::readText(e.path());
        state[e.path()] = text;
    }
    return state;
}

std::string listing(const std::map<std::string, std::string>& state) {
    std::string text;
    for (const auto& e : state) text += e.first + ": " + e.second + "\n";
    return text;
}

// [e2e] a second start on the data folder of a running instance, on its port, refuses at once,
// naming the folder and the running process, and changes nothing of it: the first serves on with
// its socket, its body files and its temporaries as they were. So it is whatever became of the
// lock file meanwhile (a clean-up of tmp/ removed it, a folder or a link took its name). Once the
// first is killed, the next start cleans up as ever.
TEST_F(KilledInTheMiddle, ASecondStartOnAFolderInUseRefusesAndChangesNothing) {
    std::unique_ptr<lifecycle::PhoneProcess> first = start();
    ASSERT_TRUE(first->awaitServing(90)) << first->output();
    const std::string socket = data + "/tmp/cgihost.socket", lock = data + "/tmp/instance.lock";
    struct stat st;
    ASSERT_EQ(0, lstat(socket.c_str(), &st));
    ASSERT_TRUE(S_ISSOCK(st.st_mode));
    // A body lighttpd holds while it arrives (a start removes those a killed lighttpd left), and
    // an upload in the middle of its write, with its temporary file recorded.
    const std::string body = dir.writeFile("phone/data/tmp/lighttpd-upload-inflight", "a body on its way");
    e2e::SlowUpload slow(port, card + "/Slow", SENT * 2, "slow.bin");
    ASSERT_TRUE(slow.connected());
    ASSERT_TRUE(slow.send(std::string(SENT, 's')));
    const auto partWritten = [&] {
        const std::vector<std::string> temporaries = temporariesBelow(card);
        std::error_code error;
        return temporaries.size() == 1 && fs::file_size(temporaries[0], error) > 0 && !error;
    };
    ASSERT_TRUE(vt::waitUntil(partWritten, 60)) << listing(temporariesBelow(card)) << first->output();
    ASSERT_EQ("{\"status\":\"success\"}", writeSettings(1).body);

    const struct {
        const char* what;
        // What becomes of the lock file (removed before, but for the first case).
        std::function<void()> make;
    } cases[] = {
        {"the lock file as the first wrote it", [] {}},
        {"the lock file removed", [&] { fs::remove(lock); }},
        {"a folder in its place", [&] { fs::remove(lock), fs::create_directory(lock); }},
        {"a link in its place", [&] { fs::remove(lock), fs::create_symlink(dir.file("absent/instance.lock"), lock); }},
    };
    int written = 1;
    for (const auto& c : cases) {
        c.make();
        const std::map<std::string, std::string> before = stateBelow(data), cardBefore = stateBelow(card);

        std::unique_ptr<lifecycle::PhoneProcess> second = start(true);
        const int status = second->awaitExit(90);
        const std::string output = second->output();
        EXPECT_NE(0, status) << c.what << "\n" << output;
        EXPECT_NE(-1, status) << c.what << "\n" << output;
        EXPECT_NE(std::string::npos, output.find("The data folder " + data + " is in use by the running process " +
                                                 std::to_string(first->pid())))
            << c.what << "\n" << output;
        EXPECT_EQ(std::string::npos, output.find("Serving ")) << c.what << "\n" << output;

        // Nothing of the first was touched, and it serves on.
        EXPECT_EQ(listing(before), listing(stateBelow(data))) << c.what;
        EXPECT_EQ(listing(cardBefore), listing(stateBelow(card))) << c.what;
        ++written;
        EXPECT_EQ("{\"status\":\"success\"}", writeSettings(written).body) << c.what;
        EXPECT_EQ(settingsText(written), lifecycle::readText(settings)) << c.what;
        EXPECT_EQ("a body on its way", lifecycle::readText(body)) << c.what;
    }
    fs::remove(lock);

    // The upload goes on to its end, undisturbed.
    const std::string rest(SENT, 't');
    const vt::HttpReply finished = slow.answer(rest + e2e::SlowUpload::formEnd());
    EXPECT_EQ(200, finished.status) << finished.head << finished.body;
    EXPECT_NE(std::string::npos, finished.body.find("\"status\":\"success\"")) << finished.body;
    EXPECT_EQ(std::string(SENT, 's') + rest, lifecycle::readText(card + "/Slow/slow.bin"));

    // Killed, the first lets go of the folder: the next start takes it and cleans up.
    ASSERT_EQ(0, kill(-first->pid(), SIGKILL));
    EXPECT_EQ(128 + SIGKILL, first->awaitExit(60));
    // On a port of its own: the first's lighttpd ends only once it sees its parent gone.
    std::unique_ptr<lifecycle::PhoneProcess> third = start();
    ASSERT_TRUE(third->awaitServing(90)) << third->output();
    EXPECT_FALSE(fs::exists(body));
    EXPECT_EQ("{\"status\":\"success\"}", writeSettings(6).body);
    EXPECT_EQ(std::to_string(third->pid()) + "\n", lifecycle::readText(data + "/tmp/instance.lock"));
}

// [e2e] a move to another file system killed once it has set its source aside, before it removes
// it: when another program had put a new file at the source's name as it was set aside, the next
// start leaves that file (under the name aside) and says so; the source itself, set aside
// unchanged, it removes, and its copy stays whole at the destination.
TEST_F(KilledInTheMiddle, AKillWhileAMoveSetsItsSourceAsideLosesNoOtherFile) {
    bool ranOutside = false;
    std::string why;
    if (!vt::inOwnMountNamespace(&ranOutside, &why)) {
        if (!ranOutside) GTEST_SKIP() << "no second file system to move to: " << why;
        return;
    }
    const std::string other = dir.mkdir("phone/other");
    vt::SmallFileSystem otherFs(other, 4ul << 20);
    const struct {
        const char* what;
        std::string name;
        bool replaced;  // a new file put at the source's name before it is set aside
    } cases[] = {
        {"a new file put at the source's name", "taken.bin", true},
        {"the source left alone", "alone.bin", false},
    };
    std::map<std::string, std::string> asides;
    for (const auto& c : cases) {
        const std::string source = card + "/Done/" + c.name, old = bytesOf(source, 200 * 1024);
        dir.writeFile("phone/card/Done/" + c.name, old);
        KilledMove move(data, card, source, other + "/" + c.name);
        const std::string aside = move.aside();
        ASSERT_FALSE(aside.empty()) << c.what;
        if (c.replaced) {
            dir.writeFile("phone/card/Done/new.part", "the new file");
            ASSERT_EQ(0, rename((card + "/Done/new.part").c_str(), source.c_str())) << c.what;
        }
        ASSERT_TRUE(move.killedAside()) << c.what;
        EXPECT_FALSE(fs::exists(source)) << c.what;
        EXPECT_TRUE(lifecycle::readText(aside) == (c.replaced ? "the new file" : old)) << c.what;
        EXPECT_TRUE(lifecycle::readText(other + "/" + c.name) == old) << c.what;
        asides[c.name] = aside;
    }

    std::unique_ptr<lifecycle::PhoneProcess> phone = start();
    ASSERT_TRUE(phone->awaitServing(90)) << phone->output();
    const std::string output = phone->output();
    EXPECT_NE(std::string::npos, output.find(asides["taken.bin"] + " is not the file a move set aside there")) << output;
    for (const auto& c : cases) {
        EXPECT_EQ(c.replaced, fs::exists(asides[c.name])) << c.what << "\n" << output;
        if (c.replaced) {
            EXPECT_EQ("the new file", lifecycle::readText(asides[c.name])) << c.what;
        }
        EXPECT_TRUE(lifecycle::readText(other + "/" + c.name) == bytesOf(card + "/Done/" + c.name, 200 * 1024)) << c.what;
    }
}

}  // namespace
