// Deliverable: svcbase. Client files: FIFOs, sockets and devices refused without blocking, and the
// atomic writer with names of every length the file system takes, large files written behind,
// on real files.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClientFile.h"
#include "PathAct.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/SmallFileSystem.h"
#include "vorla/testing/Testing.h"

using CommonPlugin::AtomicFileWriter;
using CommonPlugin::FileKind;
using vorla::testing::namesIn;

namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The writers' threads in this process now.
size_t writerThreads() {
    size_t count = 0;
    for (const std::string& task : namesIn("/proc/self/task")) {
        std::string name = contents("/proc/self/task/" + task + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (name == AtomicFileWriter::THREAD_NAME) ++count;
    }
    return count;
}

long long sizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Bytes that differ from one offset to the next and from one seed to another, so that a block
// written twice, left out or out of order shows.
std::string patternOf(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 16);
    }
    return bytes;
}

// Writes bytes in pieces of `piece`; the offset of the first write that failed, else the size.
size_t writeInPieces(AtomicFileWriter& file, const std::string& bytes, size_t piece) {
    for (size_t at = 0; at < bytes.size(); at += piece) {
        if (!file.write(bytes.data() + at, std::min(piece, bytes.size() - at))) return at;
    }
    return bytes.size();
}

const size_t BEHIND_FROM = AtomicFileWriter::WRITE_BEHIND_FROM;
const size_t BLOCK = AtomicFileWriter::BEHIND_BLOCK;

class ClientFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        plain = dir.writeFile("plain.txt", "plain");
        folder = dir.mkdir("folder");
        fifo = dir.file("pipe");
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        socketPath = dir.file("sock");
        listener = vorla::testing::boundUnixSocket(socketPath);
        ASSERT_GE(listener, 0) << socketPath;
        ASSERT_EQ(0, symlink(fifo.c_str(), dir.file("linkToPipe").c_str()));
    }
    void TearDown() override {
        if (listener >= 0) ::close(listener);
    }

    vorla::testing::TempDir dir{"clientfile"};
    std::string plain, folder, fifo, socketPath;
    int listener = -1;
};

// Nothing but a regular file opens; a FIFO without a writer, a socket and a device are refused at
// once (the test would hang on a FIFO opened the blocking way).
TEST_F(ClientFileTest, OnlyRegularFilesOpen) {
    const struct {
        std::string path;
        bool file, folderKind;
    } cases[] = {
        {plain, true, false},        {folder, false, true},       {fifo, false, false},
        {socketPath, false, false},  {"/dev/zero", false, false}, {dir.file("linkToPipe"), false, false},
        {dir.file("missing"), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.file, CommonPlugin::isClientFileKind(c.path, FileKind::FILE)) << c.path;
        EXPECT_EQ(c.folderKind, CommonPlugin::isClientFileKind(c.path, FileKind::FOLDER)) << c.path;
        struct stat st;
        const int fd = CommonPlugin::openClientFile(c.path, &st);
        EXPECT_EQ(c.file, fd >= 0) << c.path;
        if (fd < 0) continue;
        // The descriptor blocks as usual again, and reads the file.
        EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK) << c.path;
        char bytes[16];
        EXPECT_EQ(5, read(fd, bytes, sizeof bytes));
        EXPECT_EQ(5, st.st_size);
        ::close(fd);
    }
    errno = 0;
    EXPECT_FALSE(CommonPlugin::isClientFileKind(fifo, FileKind::FILE));
    EXPECT_EQ(EINVAL, errno);
}

// Names of every length up to the file system's limit are written, ASCII and UTF-8 alike; the
// temporary file has a short name of its own and is gone afterwards; a longer name is refused
// before anything is written.
TEST_F(ClientFileTest, NamesOfEveryLengthTheFileSystemTakes) {
    const std::string cjk = "\xE6\x96\x87";  // three bytes
    for (size_t length : {1u, 200u, 243u, 244u, 254u, 255u, 256u, 300u}) {
        for (bool utf8 : {false, true}) {
            std::string name;
            while (name.size() + (utf8 ? 3 : 1) <= length) name += utf8 ? cjk : "n";
            while (name.size() < length) name += 'a';
            const std::string target = dir.file("folder/" + name);
            const std::string what = std::to_string(length) + (utf8 ? " utf-8" : " ascii");
            AtomicFileWriter file(target);
            if (length > 255) {
                EXPECT_FALSE(file.isOpen()) << what;
                EXPECT_EQ(ENAMETOOLONG, file.error()) << what;
                EXPECT_EQ("File name too long", CommonPlugin::describeFileError(file.error()));
                continue;
            }
            ASSERT_TRUE(file.isOpen()) << what << ": " << file.error();
            const std::string temporary = file.temporaryPath();
            EXPECT_EQ(0u, temporary.find(folder + "/")) << what;
            EXPECT_LT(temporary.size() - folder.size(), 40u) << what;
            EXPECT_TRUE(file.write("content " + what));
            EXPECT_TRUE(file.commit()) << what << ": " << file.error();
            EXPECT_EQ("content " + what, contents(target)) << what;
            EXPECT_NE(0, access(temporary.c_str(), F_OK)) << what;
            ::unlink(target.c_str());
        }
    }
}

// A writer that is not committed leaves the old file; a replaced file keeps its permission bits;
// a folder, FIFO or socket is never replaced.
TEST_F(ClientFileTest, ReplacesOnlyRegularFilesAndOnlyOnCommit) {
    ASSERT_EQ(0, chmod(plain.c_str(), 0640));
    {
        AtomicFileWriter file(plain);
        ASSERT_TRUE(file.isOpen());
        EXPECT_TRUE(file.write("half"));
    }
    EXPECT_EQ("plain", contents(plain));
    {
        AtomicFileWriter file(plain);
        EXPECT_TRUE(file.write("new"));
        EXPECT_TRUE(file.commit());
    }
    EXPECT_EQ("new", contents(plain));
    struct stat st;
    ASSERT_EQ(0, stat(plain.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    const struct {
        std::string path;
        int error;
    } refused[] = {{folder, EISDIR}, {fifo, EINVAL}, {socketPath, EINVAL}, {dir.file("folder/"), EISDIR}};
    for (const auto& r : refused) {
        AtomicFileWriter file(r.path);
        EXPECT_FALSE(file.isOpen()) << r.path;
        EXPECT_EQ(r.error, file.error()) << r.path;
        EXPECT_FALSE(file.commit()) << r.path;
    }
    ASSERT_EQ(0, lstat(fifo.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A writer that must not replace refuses a target that is there, or that comes before its commit:
// the target stays as it was and the temporary goes. Without one in the way it puts the file in
// place.
TEST_F(ClientFileTest, AWriterThatMustNotReplaceLeavesAnEntryInItsPlace) {
    const std::string target = dir.file("folder/new.txt");
    {
        AtomicFileWriter existing(CommonPlugin::PathAct(plain), false);
        EXPECT_FALSE(existing.isOpen());
        EXPECT_EQ(EEXIST, existing.error());
    }
    for (const bool comes : {true, false}) {
        AtomicFileWriter file(CommonPlugin::PathAct(target), false);
        ASSERT_TRUE(file.isOpen()) << file.error();
        const std::string temporary = file.temporaryPath();
        EXPECT_TRUE(file.write("written"));
        if (comes) dir.writeFile("folder/new.txt", "came first");
        EXPECT_EQ(!comes, file.commit()) << comes;
        EXPECT_EQ(comes ? EEXIST : 0, file.error()) << comes;
        EXPECT_EQ(comes ? "came first" : "written", contents(target)) << comes;
        EXPECT_NE(0, access(temporary.c_str(), F_OK)) << comes;
        ::unlink(target.c_str());
    }
    EXPECT_EQ("plain", contents(plain));
}

// A write the storage has no room for (here, past a file-size limit) fails with the error that
// says so, and leaves the target as it was and no temporary; the errors of a full storage are
// told apart from the others.
TEST_F(ClientFileTest, AWriteWithoutRoomLeavesTheOldFile) {
    {
        vorla::testing::FileSizeLimit room(4096);
        AtomicFileWriter file(plain);
        ASSERT_TRUE(file.isOpen());
        const std::string temporary = file.temporaryPath();
        EXPECT_FALSE(file.write(std::string(8192, 'x')));
        EXPECT_EQ(EFBIG, file.error());
        EXPECT_FALSE(file.commit());
        EXPECT_NE(0, access(temporary.c_str(), F_OK));
    }
    EXPECT_EQ("plain", contents(plain));
    const struct {
        int error;
        bool noSpace;
    } errors[] = {{ENOSPC, true}, {EDQUOT, true}, {EFBIG, true}, {EACCES, false}, {EIO, false}, {ENAMETOOLONG, false}};
    for (const auto& e : errors) {
        EXPECT_EQ(e.noSpace, CommonPlugin::isNoSpaceError(e.error)) << e.error;
        EXPECT_EQ(e.noSpace, CommonPlugin::describeFileError(e.error) == "No space left on the phone's storage") << e.error;
    }
}

// Files of every size around the start of the write-behind, in pieces of several sizes, with and
// without the size to expect (exact, larger or smaller), are whole once committed and hold no room
// beyond their end. Below the start each write is on the file when it returns and no thread runs;
// past it one thread runs, gone once committed.
TEST_F(ClientFileTest, LargeFilesAreWrittenBehindWhole) {
    const size_t MORE = 16 * BEHIND_FROM;
    const struct {
        size_t size, piece, expected;
    } cases[] = {
        {BEHIND_FROM, 64 * 1024, 0},
        {BEHIND_FROM, 64 * 1024, MORE},
        {BEHIND_FROM + 1, 64 * 1024, 0},
        {BEHIND_FROM + 1, BEHIND_FROM + 1, BEHIND_FROM + 1},
        {BEHIND_FROM + 3 * BLOCK + 17, 1000, MORE},
        {9 * BEHIND_FROM + 5, BLOCK + 3, 0},
        {9 * BEHIND_FROM + 5, BLOCK + 3, 9 * BEHIND_FROM + 5},
        {9 * BEHIND_FROM + 5, BLOCK + 3, 2 * BEHIND_FROM},
        {9 * BEHIND_FROM, 8 * BEHIND_FROM, MORE},
    };
    unsigned seed = 0;
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.size) + " in " + std::to_string(c.piece) + " of " + std::to_string(c.expected);
        const std::string bytes = patternOf(c.size, ++seed);
        {
            AtomicFileWriter file(plain);
            ASSERT_TRUE(file.isOpen()) << what;
            file.expectSize(c.expected);
            for (size_t at = 0; at < c.size; at += c.piece) {
                const size_t n = std::min(c.piece, c.size - at);
                ASSERT_TRUE(file.write(bytes.data() + at, n)) << what << " at " << at << ": " << file.error();
                if (at + n <= BEHIND_FROM) {
                    EXPECT_EQ(static_cast<long long>(at + n), sizeOf(file.temporaryPath())) << what << " at " << at;
                    EXPECT_EQ(0u, writerThreads()) << what << " at " << at;
                } else {
                    EXPECT_EQ(1u, writerThreads()) << what << " at " << at;
                }
            }
            ASSERT_TRUE(file.commit()) << what << ": " << file.error();
            EXPECT_EQ(0u, writerThreads()) << what;
        }
        EXPECT_TRUE(bytes == contents(plain)) << what;
        struct stat st;
        ASSERT_EQ(0, stat(plain.c_str(), &st));
        EXPECT_LT(static_cast<size_t>(st.st_blocks) * 512, c.size + BEHIND_FROM) << what;
        EXPECT_EQ((std::set<std::string>{"plain.txt", "folder", "pipe", "sock", "linkToPipe"}), namesIn(dir.path())) << what;
    }
}

// A failure of the writes (here, past a file-size limit) is the writer's wherever it happens: at
// once below the start of the write-behind; behind it, told by a later write when more bytes
// follow than its blocks hold (it takes no block before the one written BEHIND_BLOCKS blocks
// earlier comes back), or by commit when the failure lies in the last block. error() says EFBIG from then on; the old file stays, no
// temporary and no thread is left.
TEST_F(ClientFileTest, AFailureOfTheWritesBehindIsTheWritersFailure) {
    const size_t PIECE = 64 * 1024;
    const struct {
        size_t room, size;
        bool toldByWrite;
    } cases[] = {
        {64 * 1024, 8 * BEHIND_FROM, true},
        {2 * BEHIND_FROM, 8 * BEHIND_FROM, true},
        {2 * BEHIND_FROM + 100, 6 * BEHIND_FROM, true},
        {BEHIND_FROM + PIECE / 2, BEHIND_FROM + PIECE + 100, false},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.room) + " of " + std::to_string(c.size);
        {
            vorla::testing::FileSizeLimit room(c.room);
            AtomicFileWriter file(plain);
            ASSERT_TRUE(file.isOpen()) << what;
            const std::string bytes = patternOf(c.size, 7);
            const size_t failedAt = writeInPieces(file, bytes, PIECE);
            if (c.toldByWrite) {
                EXPECT_LT(failedAt, c.room + AtomicFileWriter::BEHIND_BLOCKS * BLOCK + 2 * BLOCK) << what;
                EXPECT_EQ(EFBIG, file.error()) << what;
                // Nothing more is taken.
                EXPECT_FALSE(file.write("x", 1)) << what;
            } else {
                EXPECT_EQ(c.size, failedAt) << what;
                EXPECT_EQ(0, file.error()) << what;
            }
            EXPECT_FALSE(file.commit()) << what;
            EXPECT_EQ(EFBIG, file.error()) << what;
            EXPECT_TRUE(CommonPlugin::isNoSpaceError(file.error())) << what;
            EXPECT_EQ(0u, writerThreads()) << what;
        }
        EXPECT_EQ("plain", contents(plain)) << what;
        EXPECT_EQ((std::set<std::string>{"plain.txt", "folder", "pipe", "sock", "linkToPipe"}), namesIn(dir.path())) << what;
    }
}

// A full file system of the test's own behind the writes: ENOSPC, the old file as it was, the
// room taken by the temporary free again; a size to expect beyond the room changes nothing of
// it, nor keeps a file that fits from being written whole.
TEST_F(ClientFileTest, AFullFileSystemBehindTheWritesIsNoSpace) {
    std::string why;
    switch (vorla::testing::enterMountNamespace(&why)) {
        case vorla::testing::MountNamespace::INSIDE:
            break;
        case vorla::testing::MountNamespace::RAN_OUTSIDE:
            return;
        case vorla::testing::MountNamespace::UNAVAILABLE:
            GTEST_SKIP() << why;
    }
    const std::string card = dir.mkdir("card");
    vorla::testing::SmallFileSystem cardFs(card, 3 * BEHIND_FROM);
    const std::string kept = dir.writeFile("card/kept.bin", "the old file");
    const unsigned long freeBefore = cardFs.freeBlocks();
    const struct {
        size_t size, expected;
    } tooLarge[] = {
        {4 * BEHIND_FROM, 0},
        {4 * BEHIND_FROM, 4 * BEHIND_FROM},
        {16 * BEHIND_FROM, 0},
        {16 * BEHIND_FROM, 64 * BEHIND_FROM},
    };
    for (const auto& c : tooLarge) {
        const std::string what = std::to_string(c.size) + " of " + std::to_string(c.expected);
        AtomicFileWriter file(kept);
        ASSERT_TRUE(file.isOpen());
        file.expectSize(c.expected);
        const size_t failedAt = writeInPieces(file, patternOf(c.size, 3), 100 * 1000);
        // Just beyond the room, the writer may take every byte before the failure: commit tells it.
        if (c.size > 8 * BEHIND_FROM) {
            EXPECT_LT(failedAt, c.size) << what;
        }
        EXPECT_FALSE(file.commit()) << what;
        EXPECT_EQ(ENOSPC, file.error()) << what;
        EXPECT_EQ("the old file", contents(kept)) << what;
        EXPECT_EQ(std::set<std::string>{"kept.bin"}, namesIn(card)) << what;
        EXPECT_EQ(freeBefore, cardFs.freeBlocks()) << what;
    }
    const std::string fits = patternOf(2 * BEHIND_FROM, 4);
    AtomicFileWriter file(kept);
    file.expectSize(64 * BEHIND_FROM);
    EXPECT_EQ(fits.size(), writeInPieces(file, fits, 100 * 1000));
    ASSERT_TRUE(file.commit()) << file.error();
    EXPECT_TRUE(fits == contents(kept));
    EXPECT_EQ(std::set<std::string>{"kept.bin"}, namesIn(card));
    // The room claimed beyond the file is free again (the old file's page went with it).
    EXPECT_NEAR(static_cast<double>(freeBefore - fits.size() / 4096), static_cast<double>(cardFs.freeBlocks()), 2.0);
}

// A writer dropped while its blocks are being written, by discard() or by going: it waits for
// its thread, the target stays as it was (or is still absent) and the temporary is gone.
TEST_F(ClientFileTest, ADiscardWhileWritingBehindLeavesTheOldFile) {
    const std::string bytes = patternOf(6 * BEHIND_FROM, 5);
    for (bool exists : {true, false}) {
        for (bool byDiscard : {true, false}) {
            const std::string target = exists ? plain : dir.file("folder/new.bin");
            const std::string what = target + (byDiscard ? " discarded" : " gone");
            std::string temporary;
            {
                AtomicFileWriter file(target);
                temporary = file.temporaryPath();
                ASSERT_EQ(bytes.size(), writeInPieces(file, bytes, 256 * 1024)) << what;
                EXPECT_EQ(1u, writerThreads()) << what;
                if (byDiscard) {
                    file.discard();
                    EXPECT_EQ(0u, writerThreads()) << what;
                    EXPECT_NE(0, access(temporary.c_str(), F_OK)) << what;
                    EXPECT_FALSE(file.write("x", 1)) << what;
                    EXPECT_FALSE(file.commit()) << what;
                }
            }
            EXPECT_EQ(0u, writerThreads()) << what;
            EXPECT_NE(0, access(temporary.c_str(), F_OK)) << what;
            if (exists) {
                EXPECT_EQ("plain", contents(plain)) << what;
            } else {
                EXPECT_NE(0, access(target.c_str(), F_OK)) << what;
            }
            EXPECT_EQ(std::set<std::string>(), namesIn(folder)) << what;
        }
    }
}

// Writers on threads of their own at once, large and small, two of them on one target: each file
// is whole, the shared one the whole file of one of its writers, and no temporary is left.
TEST_F(ClientFileTest, ManyWritersAtOnce) {
    const int WRITERS = 8;
    std::vector<std::string> bytes, targets;
    for (int i = 0; i < WRITERS; ++i) {
        bytes.push_back(patternOf(i < 5 ? 3 * BEHIND_FROM + 1000 * static_cast<size_t>(i) : 1000u + static_cast<size_t>(i), 100 + static_cast<unsigned>(i)));
        targets.push_back(dir.file("folder/" + (i < 2 ? std::string("shared.bin") : "f" + std::to_string(i))));
    }
    std::atomic<int> committed(0);
    std::vector<std::thread> writers;
    for (int i = 0; i < WRITERS; ++i) {
        writers.emplace_back([&, i] {
            AtomicFileWriter file(targets[i]);
            if (writeInPieces(file, bytes[i], 100 * 1000 + static_cast<size_t>(i)) == bytes[i].size() && file.commit()) ++committed;
        });
    }
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(WRITERS, committed.load());
    EXPECT_EQ(0u, writerThreads());
    const std::string shared = contents(targets[0]);
    EXPECT_TRUE(shared == bytes[0] || shared == bytes[1]);
    std::set<std::string> names = {"shared.bin"};
    for (int i = 2; i < WRITERS; ++i) {
        EXPECT_TRUE(bytes[i] == contents(targets[i])) << targets[i];
        names.insert("f" + std::to_string(i));
    }
    EXPECT_EQ(names, namesIn(folder));
}

}  // namespace
