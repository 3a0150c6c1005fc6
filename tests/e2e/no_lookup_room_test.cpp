// Deliverable: e2e. A phone on which no connection can be looked up (netlink refused, the
// connection table unreadable: this process is started with a library that makes both fail):
// the room promised to a body lasts its lifetime, whether its client stays or not, and the log
// says so once, with both errors.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "BodyRoom.h"

namespace {

namespace vt = vorla::testing;
using e2e::headOf;
using e2e::MB;

class NoLookup : public e2e::BodyRoom {
protected:
    unsigned long long cardBytes() const override { return 8 * MB; }
    void configure() override {
        log.reset(new vt::LogCapture(vt::LogCapture::kKeepLevels));
        BodyRoom::configure();
    }
    void TearDown() override {
        BodyRoom::TearDown();
        log.reset();
    }
    std::unique_ptr<vt::LogCapture> log;
};

// A client announces 7 MB, sends a part and leaves. Nothing can tell that it left, so its room
// stays promised: PUTs of 5 MB get 507, the first and the second. One warning says why, naming
// netlink's error and the table's, and that promises last ten minutes; the second PUT, within
// the minute, adds none.
TEST_F(NoLookup, PromisesLastTheirLifetimeAndTheLogSaysWhyOnce) {
    if (ranOutside) return;
    const std::string warning = "No connection can be looked up";
    const int fd = vt::connectLoopback(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(vt::sendAll(fd, headOf("PUT", julf(card + "/left.bin"), 7 * MB) + std::string(MB, 'l')));
    ASSERT_TRUE(vt::waitUntil([&] { return !e2e::bodyFilesIn(buffer()).empty(); }, 20.0)) << "not admitted";
    ::close(fd);
    ASSERT_TRUE(vt::waitUntil([&] { return e2e::bodyFilesIn(buffer()).empty(); }, 20.0));
    for (int i = 0; i < 2; ++i) {
        const vt::HttpReply reply = put(card + "/fits.bin", 5 * MB);
        EXPECT_EQ(507, reply.status) << i << "\n" << reply.head << reply.body;
        EXPECT_EQ(1, log->count(warning)) << log->dump();
    }
    const auto lines = log->linesOf("BodyAdmission", warning);
    ASSERT_EQ(1u, lines.size()) << log->dump();
    for (const char* named : {"socket diagnostics", "errno 97", "/proc/net/tcp", "errno 13", "ten minutes"})
        EXPECT_NE(std::string::npos, lines[0].text.find(named)) << named << "\n" << lines[0].text;
    struct stat st;
    EXPECT_NE(0, stat((card + "/fits.bin").c_str(), &st));
}

}  // namespace
