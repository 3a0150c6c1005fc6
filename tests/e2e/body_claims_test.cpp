// Deliverable: e2e. What a body in progress claims of the room, through lighttpd and the
// container: what it may still write, so that bodies side by side are admitted exactly when their
// remaining bytes fit, and a body is admitted against the room of the file system it is written
// to (a card's own, or the internal storage's share), whatever other room there is.
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "BodyFiles.h"
#include "BodyRoom.h"

namespace e2e {
namespace {

// What lighttpd has written of the bodies in the folder.
unsigned long long bodyBytesIn(const std::string& folder) {
    unsigned long long bytes = 0;
    for (const std::string& name : bodyFilesIn(folder)) {
        struct stat st;
        if (stat((folder + "/" + name).c_str(), &st) == 0) bytes += static_cast<unsigned long long>(st.st_size);
    }
    return bytes;
}

// The client has an answer to read (or lighttpd closed its connection).
bool answered(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

bool sendBytes(int fd, unsigned long long count) {
    const std::string block(BLOCK, 'b');
    bool whole = true;
    for (unsigned long long at = 0; whole && at < count; at += BLOCK)
        whole = vt::sendAll(fd, block.substr(0, static_cast<size_t>(std::min<unsigned long long>(BLOCK, count - at))));
    return whole;
}

unsigned long long sizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
}

// An 8 MB card and no share of the internal storage: two bodies of 3,460,300 bytes with their
// margins need 8,100,248 bytes of its 8,388,608.
class ClaimsOnACard : public BodyRoom {
protected:
    unsigned long long cardBytes() const override { return 8 * MB; }
    static constexpr unsigned long long PAIR = 3460300;
};

// A client announces a body, sends a part of it and stalls; another PUTs a body as large, whole.
// What the first wrote is on the card already and counts once: the second is stored, and so is
// the first once it sends the rest, however much it had sent.
TEST_F(ClaimsOnACard, AStalledBodyClaimsOnlyWhatItMayStillWrite) {
    if (ranOutside) return;
    // A body past lighttpd's memory is in its files from its first byte: 2 bytes sent are a file.
    const unsigned long long sentFirst[] = {0, 2, MB, 3 * MB, PAIR - 1};
    int n = 0;
    for (const unsigned long long sent : sentFirst) {
        const std::string stalled = card + "/stalled" + std::to_string(n) + ".bin";
        const std::string second = card + "/second" + std::to_string(n++) + ".bin";
        const int fd = vt::connectLoopback(port);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(vt::sendAll(fd, headOf("PUT", julf(stalled), PAIR)));
        EXPECT_TRUE(sendBytes(fd, sent));
        // Admitted, and all it sent is in lighttpd's files.
        if (sent > 0) {
            EXPECT_TRUE(vt::waitUntil([&] { return bodyBytesIn(buffer()) == sent; }, 20.0)) << sent;
        }
        const vt::HttpReply reply = put(second, PAIR);
        EXPECT_EQ(200, reply.status) << "the first sent " << sent << "\n" << reply.head;
        EXPECT_EQ(PAIR, sizeOf(second)) << sent;
        EXPECT_TRUE(sendBytes(fd, PAIR - sent));
        EXPECT_EQ(200, vt::readHttpReply(fd).status) << sent;
        ::close(fd);
        EXPECT_EQ(PAIR, sizeOf(stalled)) << sent;
        ASSERT_EQ(0, unlink(stalled.c_str()));
        ASSERT_EQ(0, unlink(second.c_str()));
        EXPECT_TRUE(vt::waitUntil([&] { return bodyFilesIn(buffer()).empty() && freeBytes(card) > 2 * PAIR; }, 20.0));
    }
}

// Bodies sent together, each head coming once those before have sent their first megabyte, then
// their rest: as many as fit with their margins are stored whole, the others refused before a
// byte of them is kept; each round again.
TEST_F(ClaimsOnACard, BodiesSentTogetherAreAdmittedAsTheirRestFits) {
    if (ranOutside) return;
    const unsigned long long FIRST = MB;
    const struct {
        const char* what;
        int count;
        unsigned long long length;
        int stored;
        int rounds;
    } cases[] = {
        {"two of 3.46 MB", 2, PAIR, 2, 6},
        {"three of 3 MB", 3, 3 * MB, 2, 3},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < c.rounds; ++round) {
            // Each head once the ones before have written their first bytes (or been refused).
            std::vector<int> fds;
            for (int i = 0; i < c.count; ++i) {
                fds.push_back(vt::connectLoopback(port));
                ASSERT_GE(fds.back(), 0);
                EXPECT_TRUE(vt::sendAll(fds.back(), headOf("PUT", julf(card + "/t" + std::to_string(i) + ".bin"), c.length)));
                // A refused one may be closed already.
                sendBytes(fds.back(), FIRST);
                EXPECT_TRUE(vt::waitUntil(
                    [&] {
                        unsigned long long admitted = 0;
                        for (int fd : fds) admitted += answered(fd) ? 0 : 1;
                        return bodyBytesIn(buffer()) == admitted * FIRST;
                    },
                    20.0))
                    << c.what;
            }
            std::vector<int> statuses(fds.size(), 0);
            std::vector<std::thread> senders;
            for (size_t i = 0; i < fds.size(); ++i) {
                senders.emplace_back([&, i] {
                    if (!answered(fds[i])) sendBytes(fds[i], c.length - FIRST);
                    statuses[i] = vt::readHttpReply(fds[i]).status;
                    ::close(fds[i]);
                });
            }
            for (std::thread& t : senders) t.join();
            int stored = 0;
            for (int i = 0; i < c.count; ++i) {
                const std::string file = card + "/t" + std::to_string(i) + ".bin";
                const int status = statuses[static_cast<size_t>(i)];
                EXPECT_TRUE(status == 200 || status == 507) << c.what << ": " << status;
                if (status == 200) {
                    ++stored;
                    EXPECT_EQ(c.length, sizeOf(file)) << c.what;
                } else {
                    EXPECT_FALSE(exists(file)) << c.what << ": a refused body left its file";
                }
                unlink(file.c_str());
            }
            EXPECT_EQ(c.stored, stored) << c.what << ", round " << round;
            EXPECT_TRUE(vt::waitUntil([&] { return bodyFilesIn(buffer()).empty() && freeBytes(card) > 7 * MB; }, 20.0));
            EXPECT_TRUE(bodyFilesIn(data + "/tmp").empty()) << c.what;
        }
    }
}

// An 8 MB card beside an internal storage of 64 MB with 60 MB free (a share of 26 MB), and a
// storage root on the internal storage itself (a folder of it bound elsewhere, as a phone's
// emulated storage is).
class ClaimsByTarget : public BodyRoom {
protected:
    unsigned long long dataBytes() const override { return 64 * MB; }
    unsigned long long leftFree() const override { return 60 * MB; }
    unsigned long long cardBytes() const override { return 8 * MB; }
    void configure() override {
        BodyRoom::configure();
        internal = dir.mkdir("internal");
        const std::string real = data + "/internal";
        ASSERT_EQ(0, mkdir(real.c_str(), 0700));
        ASSERT_EQ(0, mount(real.c_str(), internal.c_str(), nullptr, MS_BIND, nullptr)) << strerror(errno);
        bound = true;
        config.set("STORAGE_ROOTS", card + "," + internal);
    }
    void TearDown() override {
        BodyRoom::TearDown();
        if (bound) umount2(internal.c_str(), MNT_DETACH);
    }
    std::string internal;
    bool bound = false;
};

// A body larger than its card is refused at once, though the card and the share together would
// hold it: nothing of it goes anywhere. To the internal storage, a body with its margin within
// the share is stored, one a byte larger refused.
TEST_F(ClaimsByTarget, ABodyHasTheRoomOfWhereItIsWritten) {
    if (ranOutside) return;
    for (const unsigned long long length : {12 * MB, 30 * MB}) {
        const int fd = vt::connectLoopback(port);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(vt::sendAll(fd, headOf("PUT", julf(card + "/large.bin"), length)));
        // Answered before a byte of the body is sent.
        EXPECT_EQ(507, vt::readHttpReply(fd).status) << length;
        ::close(fd);
        EXPECT_FALSE(exists(card + "/large.bin"));
        EXPECT_TRUE(bodyFilesIn(buffer()).empty());
        EXPECT_TRUE(bodyFilesIn(data + "/tmp").empty());
    }

    const unsigned long long share = (freeBytes(data) - 8 * MB) / 2;
    const unsigned long long block = 4096;
    unsigned long long length = share;
    while (length + 512 * 1024 + ((length + 256 * 1024 - 1) / (256 * 1024) + 2) * block > share) length -= 1;
    printf("a share of %llu bytes: bodies of %llu and %llu bytes\n", share, length, length + 1);
    // The one over first: the stored one takes the share.
    const vt::HttpReply over = put(internal + "/over.bin", length + 1);
    EXPECT_EQ(507, over.status) << over.head;
    EXPECT_FALSE(exists(internal + "/over.bin"));
    const vt::HttpReply within = put(internal + "/within.bin", length);
    EXPECT_EQ(200, within.status) << within.head;
    EXPECT_EQ(length, sizeOf(internal + "/within.bin"));
}

// The same phone with no card: bodies wait in the data folder's tmp/, on the internal storage.
class ClaimsOnTheInternalStorage : public ClaimsByTarget {
protected:
    void configure() override {
        ClaimsByTarget::configure();
        config.set("STORAGE_ROOTS", internal);
    }
};

// What a stalled body has come so far is in tmp/ and takes half of it off the share, no more: of
// two bodies side by side the second is stored where both lengths and margins fit the share,
// however far the first had come, and refused where they pass it by less than half of that.
TEST_F(ClaimsOnTheInternalStorage, AStalledBodyTakesItsShareOnce) {
    if (ranOutside) return;
    const unsigned long long QUARTER = 256 * 1024;
    const auto margin = [&](unsigned long long length) { return 2 * QUARTER + ((length + QUARTER - 1) / QUARTER + 2) * 4096; };
    const unsigned long long share = (freeBytes(data) - 8 * MB) / 2;
    const unsigned long long SENT = 4 * MB;
    // The largest length of which two with their margins take no more than `room`.
    const auto twoIn = [&](unsigned long long room) {
        unsigned long long length = room / 2;
        while (2 * (length + margin(length)) > room) length -= 1024;
        return length;
    };
    const struct {
        const char* what;
        unsigned long long length;
        int second;
    } cases[] = {
        // Less a little for what lighttpd read with the head and for its log.
        {"within the share", twoIn(share - QUARTER), 200},
        {"past it by a quarter of what came", twoIn(share + SENT / 4), 507},
    };
    for (const auto& c : cases) {
        const int fd = vt::connectLoopback(port);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(vt::sendAll(fd, headOf("PUT", julf(internal + "/stalled.bin"), c.length)));
        EXPECT_TRUE(sendBytes(fd, SENT));
        EXPECT_TRUE(vt::waitUntil([&] { return bodyBytesIn(data + "/tmp") == SENT; }, 20.0)) << c.what;
        const vt::HttpReply reply = put(internal + "/second.bin", c.length);
        EXPECT_EQ(c.second, reply.status) << c.what << ": bodies of " << c.length << " bytes in a share of " << share;
        EXPECT_EQ(c.second == 200 ? c.length : 0, sizeOf(internal + "/second.bin")) << c.what;
        EXPECT_TRUE(sendBytes(fd, c.length - SENT));
        EXPECT_EQ(200, vt::readHttpReply(fd).status) << c.what;
        ::close(fd);
        EXPECT_EQ(c.length, sizeOf(internal + "/stalled.bin")) << c.what;
        unlink((internal + "/stalled.bin").c_str());
        unlink((internal + "/second.bin").c_str());
        EXPECT_TRUE(vt::waitUntil([&] { return bodyFilesIn(data + "/tmp").empty() && (freeBytes(data) - 8 * MB) / 2 + QUARTER >= share; }, 20.0))
            << c.what;
    }
}

}  // namespace
}  // namespace e2e
