// Deliverable: svcbase. Client files: FIFOs, sockets and devices refused without blocking, and the
// atomic writer with names of every length the file system takes, on real files.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ClientFile.h"
#include "PathAct.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/SmallFileSystem.h"
#include "vorla/testing/Testing.h"

using CommonPlugin::AtomicFileWriter;
using CommonPlugin::FileKind;

namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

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

}  // namespace
