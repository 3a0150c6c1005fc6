// Deliverable: cgihost. Files lent to the web server: the path names the opened file itself, not
// what its name holds later, and each is closed once, and only once, the web server has hung up
// the connection of its request; a peer that still sends keeps it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "LentFiles.h"
#include "vorla/testing/Testing.h"

namespace {

namespace vt = vorla::testing;
using Container::LentFiles::hold;
using Container::LentFiles::pathOf;

std::string readAll(int fd) {
    std::string text;
    char piece[256];
    ssize_t n;
    while ((n = ::read(fd, piece, sizeof piece)) > 0) text.append(piece, static_cast<size_t>(n));
    return text;
}

// Whether the pipe's write end, lent as the "file", has been closed: its read end is at its end.
bool writeEndClosed(int readEnd) {
    pollfd p{readEnd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

TEST(LentFiles, ThePathNamesTheOpenedFileWhateverItsNameHoldsLater) {
    vt::TempDir dir;
    const std::string name = dir.writeFile("song.mp3", "the song checked");
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    dir.writeFile("other", "another file");
    ASSERT_EQ(0, ::rename(dir.file("other").c_str(), name.c_str()));
    const int reopened = ::open(pathOf(fd).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reopened, 0) << pathOf(fd);
    EXPECT_EQ("the song checked", readAll(reopened));
    ::close(reopened);
    ::close(fd);
}

TEST(LentFiles, AFileIsClosedOnlyOnceItsWebServerHungUp) {
    int pipeEnds[2];
    ASSERT_EQ(0, ::pipe2(pipeEnds, O_CLOEXEC));
    int connection[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, connection));
    hold(pipeEnds[1], connection[0]);

    // The web server sends more (an abort record, say) and keeps the connection: the file stays.
    ASSERT_EQ(5, ::send(connection[1], "bytes", 5, MSG_NOSIGNAL));
    ASSERT_TRUE(vt::waitUntil(
        [&] {
            int queued = -1;
            return ::ioctl(connection[1], SIOCOUTQ, &queued) == 0 && queued == 0;
        },
        30))
        << "the bytes were never read";
    EXPECT_FALSE(writeEndClosed(pipeEnds[0]));

    // It hangs up: the file goes, with no request after it.
    ::close(connection[1]);
    char c;
    EXPECT_EQ(0, ::read(pipeEnds[0], &c, 1));
    ::close(pipeEnds[0]);
}

TEST(LentFiles, ManyAtOnceGoEachWithItsOwnConnection) {
    const int COUNT = 40;
    int readEnds[COUNT];
    int peers[COUNT];
    for (int i = 0; i < COUNT; ++i) {
        int pipeEnds[2], connection[2];
        ASSERT_EQ(0, ::pipe2(pipeEnds, O_CLOEXEC));
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, connection));
        hold(pipeEnds[1], connection[0]);
        readEnds[i] = pipeEnds[0];
        peers[i] = connection[1];
    }
    // Every other web server hangs up; the rest keep theirs.
    for (int i = 0; i < COUNT; i += 2) ::close(peers[i]);
    for (int i = 0; i < COUNT; i += 2) {
        char c;
        EXPECT_EQ(0, ::read(readEnds[i], &c, 1)) << i;
    }
    for (int i = 1; i < COUNT; i += 2) EXPECT_FALSE(writeEndClosed(readEnds[i])) << i;
    for (int i = 1; i < COUNT; i += 2) ::shutdown(peers[i], SHUT_RDWR);
    for (int i = 1; i < COUNT; i += 2) {
        char c;
        EXPECT_EQ(0, ::read(readEnds[i], &c, 1)) << i;
        ::close(peers[i]);
    }
    for (int i = 0; i < COUNT; ++i) ::close(readEnds[i]);
    EXPECT_TRUE(vt::waitUntil([] { return Container::LentFiles::held() == 0; }, 30)) << Container::LentFiles::held();
}

}  // namespace
