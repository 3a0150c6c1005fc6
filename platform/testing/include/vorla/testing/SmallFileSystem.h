// A file system of a test's own, small enough to fill: a tmpfs mounted in a mount namespace that
// only the test's process (and the lighttpd it starts) sees. The test runs once more inside such
// a namespace, made with unshare(1); outside, only that run's verdict counts. Where a test has
// no namespace, a file-size limit plays a card with that much room left.
#ifndef VORLA_TESTING_SMALLFILESYSTEM_H
#define VORLA_TESTING_SMALLFILESYSTEM_H

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorla/testing/Testing.h"

namespace vorla {
namespace testing {

enum class MountNamespace { INSIDE, RAN_OUTSIDE, UNAVAILABLE };

// The mount namespace's identity: its inode in /proc.
inline std::string mountNamespaceId() {
    struct stat st;
    return stat("/proc/self/ns/mnt", &st) == 0 ? std::to_string(st.st_ino) : std::string();
}

// Inside a namespace made for this test: INSIDE. Outside: runs the current test again in a new
// mount namespace (as a mapped root when not root), checks that it passed there and answers
// RAN_OUTSIDE; UNAVAILABLE with the reason where no namespace can be made.
inline MountNamespace enterMountNamespace(std::string* why) {
    static const char* const OUTER = "VORLA_OUTER_MOUNT_NAMESPACE";
    if (const char* outer = getenv(OUTER)) {
        if (mountNamespaceId() == outer) throw std::runtime_error("not inside a mount namespace of the test's own");
        return MountNamespace::INSIDE;
    }
    std::vector<std::string> unshare = {"unshare", "--mount"};
    if (geteuid() != 0) unshare.push_back("--map-root-user");
    std::vector<std::string> probe = unshare;
    probe.push_back("true");
    const ProcessResult tried = runProcess(probe, {}, 20);
    if (tried.exitCode != 0) {
        *why = "no mount namespace can be made here for a file system of the test's own (unshare: " + tried.output + ")";
        return MountNamespace::UNAVAILABLE;
    }
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) throw std::runtime_error("cannot find the test binary");
    exe[n] = '\0';
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> argv = unshare;
    argv.push_back(exe);
    argv.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());
    const ProcessResult inner = runProcess(argv, {std::string(OUTER) + "=" + mountNamespaceId()}, 240);
    EXPECT_FALSE(inner.timedOut) << inner.output;
    EXPECT_EQ(0, inner.exitCode) << inner.output;
    EXPECT_NE(std::string::npos, inner.output.find("[  PASSED  ] 1 test")) << inner.output;
    return MountNamespace::RAN_OUTSIDE;
}

// enterMountNamespace for a fixture's SetUp: true inside, where the test goes on; false outside,
// with *ranOutside set once the run inside has given the verdict, else with the reason in *why:
// no namespace can be made, and the test is to be skipped.
inline bool inOwnMountNamespace(bool* ranOutside, std::string* why) {
    switch (enterMountNamespace(why)) {
        case MountNamespace::INSIDE:
            return true;
        case MountNamespace::RAN_OUTSIDE:
            *ranOutside = true;
            return false;
        case MountNamespace::UNAVAILABLE:
            break;
    }
    return false;
}

// A tmpfs of `bytes` (and at most `files` entries, 0 for the kernel's default) mounted on the
// folder while the object lives. Only inside a namespace of the test's own.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& folder, unsigned long bytes, unsigned long files = 0) : _folder(folder) {
        std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
        if (files > 0) options += ",nr_inodes=" + std::to_string(files);
        if (mount("vorla-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            throw std::runtime_error("cannot mount a tmpfs on " + folder);
    }
    ~SmallFileSystem() { umount2(_folder.c_str(), MNT_DETACH); }

    // Read-only, as a write-protected card, or writable again.
    void setReadOnly(bool readOnly) {
        const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
        if (mount(nullptr, _folder.c_str(), nullptr, flags, nullptr) != 0)
            throw std::runtime_error("cannot remount the tmpfs on " + _folder);
    }

    // Blocks and entries still free.
    unsigned long freeBlocks() const { return stats().f_bfree; }
    unsigned long freeFiles() const { return stats().f_ffree; }

    // Takes up every free block with the file of that name (in the folder), as a full internal
    // storage or card is; removing the file gives the room back.
    void fill(const std::string& name) const {
        const int fd = open((_folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot make " + name + " on " + _folder);
        const std::string block(64 * 1024, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
        if (freeBlocks() != 0) throw std::runtime_error("room is left on " + _folder);
    }
    // Takes up every free entry with empty files named PREFIX0, PREFIX1 and so on.
    void fillEntries(const std::string& prefix) const {
        for (int i = 0; freeFiles() > 0; ++i) {
            const int fd = open((_folder + "/" + prefix + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) break;
            ::close(fd);
        }
        if (freeFiles() != 0) throw std::runtime_error("entries are left on " + _folder);
    }

private:
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    struct statvfs stats() const {
        struct statvfs fs = {};
        if (statvfs(_folder.c_str(), &fs) != 0) throw std::runtime_error("cannot read the file system of " + _folder);
        return fs;
    }

    std::string _folder;
};

// A FAT memory card, as real cards are: an image made by mkfs.vfat and mounted through fusefat
// while the object lives (its names fold case). Only inside a mount namespace of the test's own.
class FatCard {
public:
    static constexpr unsigned long FUSE_MAGIC = 0x65735546;

    // Why no FAT card can be had here; "" when one can.
    static std::string unavailable() {
        const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) return "no FAT card: /dev/fuse cannot be opened here (FUSE is needed for fusefat)";
        ::close(fuse);
        const ProcessResult tools = runProcess({"sh", "-c", "PATH=$PATH:/usr/sbin:/sbin; command -v fusefat && command -v mkfs.vfat"});
        if (tools.exitCode != 0) return "no FAT card: fusefat and mkfs.vfat (packages fusefat, dosfstools) are not installed";
        return "";
    }

    // Uncached: every read and write goes to fusefat, whose files read through the kernel's cache
    // may show a size or bytes of before their last writes (lighttpd then fails to pass on a body
    // file it has just written); a FAT driver of the kernel has no such fault.
    FatCard(const std::string& image, const std::string& folder, unsigned long long bytes, bool uncached = false)
        : _folder(folder) {
        std::ofstream(image, std::ios::binary | std::ios::trunc).flush();
        if (truncate(image.c_str(), static_cast<off_t>(bytes)) != 0) throw std::runtime_error("cannot size " + image);
        const ProcessResult made = runProcess({"sh", "-c", "PATH=$PATH:/usr/sbin:/sbin; exec mkfs.vfat \"$0\"", image});
        if (made.exitCode != 0) throw std::runtime_error("mkfs.vfat failed: " + made.output);
        // One request at a time: fusefat is not known to bear concurrent ones. A file deleted while
        // open (lighttpd deletes its body files so) is deleted at once, as a kernel's FAT driver
        // does, not renamed .fuse_hidden* until its close: fusefat now and then keeps such a
        // renamed file in its image after the close, unlisted, and its room is lost.
        const ProcessResult mounted = runProcess(
            {"fusefat", "-s", "-o", uncached ? "rw+,direct_io,hard_remove" : "rw+,hard_remove", image, folder});
        if (mounted.exitCode != 0) throw std::runtime_error("fusefat failed: " + mounted.output);
        if (!waitUntil([&] { return mountedAt(folder); }, 20.0)) throw std::runtime_error("fusefat mounted nothing on " + folder);
    }
    ~FatCard() {
        if (umount2(_folder.c_str(), 0) != 0) umount2(_folder.c_str(), MNT_DETACH);
    }

    static bool mountedAt(const std::string& folder) {
        struct statfs fs;
        return statfs(folder.c_str(), &fs) == 0 && static_cast<unsigned long>(fs.f_type) == FUSE_MAGIC;
    }

private:
    FatCard(const FatCard&) = delete;
    FatCard& operator=(const FatCard&) = delete;
    std::string _folder;
};

// A limit on the size of every file this process writes while the object lives: a write past it
// fails with EFBIG, as a card with that much room left would refuse it. SIGXFSZ, which would end
// the process, is ignored meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        if (getrlimit(RLIMIT_FSIZE, &_before) != 0) throw std::runtime_error("cannot read the file-size limit");
        _handler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = _before;
        limit.rlim_cur = bytes;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("cannot set a file-size limit");
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &_before);
        signal(SIGXFSZ, _handler);
    }

private:
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    struct rlimit _before;
    sighandler_t _handler;
};

}  // namespace testing
}  // namespace vorla

#endif
