// The data folder taken by one process only: refused to a second whatever became of the lock file,
// with nothing of the folder changed.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "InstanceLock.h"
#include "vorla/testing/Testing.h"

namespace {

namespace vt = vorla::testing;

// Another process holding the folder as a running instance does: locked, until it is killed.
class Holder {
public:
    explicit Holder(const std::string& folder) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        pid = fork();
        if (pid == 0) {
            const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            for (;;) pause();
        }
        close(ready[1]);
        char ok = 0;
        locked = pid > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y';
        close(ready[0]);
    }
    ~Holder() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
    bool locked = false;
};

// What a start could have changed in tmp/: each entry's kind and, for a file, its content.
std::string stateOf(vt::TempDir& dir) {
    std::string state;
    for (const char* name : {"data/tmp/instance.lock", "data/tmp/other"}) {
        struct stat st;
        if (lstat(dir.file(name).c_str(), &st) != 0) {
            state += std::string(name) + ": none\n";
        } else {
            state += std::string(name) + ": mode " + std::to_string(st.st_mode) + " inode " + std::to_string(st.st_ino) +
                     (S_ISREG(st.st_mode) ? " " + dir.readFile(name) : std::string()) + "\n";
        }
    }
    return state;
}

// [httphost] a second process on a held data folder is refused with the holder's pid, whether the
// lock file holds it, is gone, or a folder or a link took its name, and the lock file is neither
// made anew nor written; a folder that cannot be opened is refused with the reason. Free again,
// the folder is taken, the pid written, and a second call of the same process is no refusal.
TEST(InstanceLock, AHeldDataFolderIsRefusedWhateverBecameOfItsLockFile) {
    vt::TempDir dir;
    const std::string data = dir.mkdir("data");
    dir.mkdir("data/tmp");
    dir.writeFile("data/tmp/other", "a file of the running instance");
    const std::string lock = dir.file("data/tmp/instance.lock");
    std::unique_ptr<Holder> holder(new Holder(data));
    ASSERT_TRUE(holder->locked);
    const std::string pid = std::to_string(holder->pid);
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"the lock file holding the pid", [&] { dir.writeFile("data/tmp/instance.lock", pid + "\n"); }},
        {"the lock file holding another pid", [&] { dir.writeFile("data/tmp/instance.lock", "1\n"); }},
        {"the lock file removed", [&] { unlink(lock.c_str()); }},
        {"a folder in its place", [&] { unlink(lock.c_str()), dir.mkdir("data/tmp/instance.lock"); }},
        {"a link in its place", [&] { rmdir(lock.c_str()), symlink(dir.file("absent").c_str(), lock.c_str()); }},
    };
    for (const auto& c : cases) {
        c.make();
        const std::string before = stateOf(dir);
        EXPECT_EQ("The data folder " + data + " is in use by the running process " + pid +
                      ": this start is refused and leaves that process and the folder as they are",
                  Container::holdDataFolder(data, lock))
            << c.what;
        EXPECT_EQ(before, stateOf(dir)) << c.what;
    }
    EXPECT_EQ(0, unlink(lock.c_str()));

    const std::string missing = Container::holdDataFolder(dir.file("missing"), dir.file("missing/tmp/instance.lock"));
    EXPECT_EQ(0u, missing.find("The data folder " + dir.file("missing") + " cannot be held for this start (")) << missing;
    EXPECT_FALSE(dir.exists("missing"));

    holder.reset();
    EXPECT_EQ("", Container::holdDataFolder(data, lock));
    EXPECT_EQ(std::to_string(getpid()) + "\n", dir.readFile("data/tmp/instance.lock"));
    EXPECT_EQ("", Container::holdDataFolder(data, lock));
    EXPECT_EQ("a file of the running instance", dir.readFile("data/tmp/other"));
}

}  // namespace
