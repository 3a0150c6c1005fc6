// The host's readiness probe: a UNIX socket counts as up only while it listens, and the wait
// after a start ends once lighttpd and the container have each answered or ended.
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ServerReadiness.h"
#include "vorla/testing/Testing.h"

namespace {

namespace vt = vorla::testing;
using Container::pidFileWritten;
using Container::ProbedServer;
using Container::unixSocketListens;
using Container::waitUntilServing;

// The socket is taken through its life by hand (absent, bound, listening, closed) and probed at
// each stage, so a probe that mistakes the socket file's existence for a listener fails here.
TEST(ServerReadiness, AUnixSocketCountsOnlyWhileItListensAtThatVeryPath) {
    vt::TempDir dir;
    const std::string path = dir.file("cgihost.socket");
    EXPECT_FALSE(unixSocketListens(path)) << "nothing there";
    EXPECT_FALSE(unixSocketListens(dir.writeFile("plain", ""))) << "a plain file";

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The copy below takes the path with its terminating NUL, so the path must be strictly shorter
    // than sun_path.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr));
    EXPECT_FALSE(unixSocketListens(path)) << "bound, not listening yet";

    ASSERT_EQ(0, listen(fd, 1));
    EXPECT_TRUE(unixSocketListens(path));
    // Both paths differ from the listening one by a single character at the end, which catches a
    // probe that compares only a part of the path.
    EXPECT_FALSE(unixSocketListens(path.substr(0, path.size() - 1))) << "a path that is only its prefix";
    EXPECT_FALSE(unixSocketListens(path + "2")) << "a longer path";

    close(fd);
    EXPECT_FALSE(unixSocketListens(path)) << "closed: the file stays, nobody listens";
}

// lighttpd makes its pid file empty before it binds and writes its pid there once it listens: only
// a whole pid counts.
TEST(ServerReadiness, APidFileCountsOnlyOnceItHoldsAWholePid) {
    vt::TempDir dir;
    const struct {
        const char* what;
        const char* text;  // nullptr: no file
        bool written;
    } cases[] = {
        {"no file", nullptr, false},      {"made, not written yet", "", false},
        {"a part of the pid", "123", false}, {"its line's end alone", "\n", false},
        {"not a pid", "12a4\n", false},  {"two lines", "123\n456\n", false},
        {"a whole pid", "12345\n", true},
    };
    // The cases share one path, so the file of the case before is removed first; on the first pass
    // there is none and the failed unlink does not matter. A null text leaves no file, while ""
    // makes an empty one.
    for (const auto& c : cases) {
        const std::string path = dir.file("lighttpd.pid");
        unlink(path.c_str());
        if (c.text) dir.writeFile("lighttpd.pid", c.text);
        // "123" is refused for its missing line end: it may be the start of "12345\n", and would
        // then name another process.
        EXPECT_EQ(c.written, pidFileWritten(path)) << c.what;
    }
}

// One library as the wait sees it: answers from its answerOn-th probe on (never when 0), has ended
// from the start, or ends once it has answered.
struct Scripted {
    // Counted from 1: with 3, the first two probes fail and the third answers.
    int answerOn;
    bool endedAtStart;
    bool endsOnceAnswered;
};

// Plays one Scripted server and counts its probes. The callbacks made by server() hold this
// object's address, so it must stay in place until the wait has returned.
struct Probed {
    explicit Probed(const Scripted& s) : script(s) {}
    ProbedServer server(const char* name) {
        return ProbedServer{name,
                            [this] {
                                ++probes;
                                // An answer sticks once given. The check for a value above 0 is
                                // what makes 0 mean never, since probes >= 0 would hold at the
                                // first probe.
                                answered = answered || (script.answerOn > 0 && probes >= script.answerOn);
                                return answered;
                            },
                            [this] { return script.endedAtStart || (script.endsOnceAnswered && answered); }};
    }
    Scripted script;
    int probes = 0;
    // Set by the probe callback and read by the one that tells the end, so endsOnceAnswered takes
    // effect only after an answer.
    bool answered = false;
};

TEST(ServerReadiness, TheWaitEndsOnceEachHasAnsweredOrEnded) {
    const Scripted answersAtOnce{1, false, false}, ended{0, true, false};
    const struct Case {
        const char* what;
        Scripted lighttpd, container;
        bool serving;
        // Exact counts pin two rules: a server that answered is not probed again (lighttpd takes 3
        // probes, the container stays at 1), and one that has ended is not probed at all, while
        // the other still gets its probe.
        int lighttpdProbes, containerProbes;
        const char* logged;  // "" for nothing looked for
    } cases[] = {
        {"both answer at once", answersAtOnce, answersAtOnce, true, 1, 1, ""},
        {"lighttpd on its third probe", {3, false, false}, answersAtOnce, true, 3, 1, ""},
        {"the container on its fifth", answersAtOnce, {5, false, false}, true, 1, 5, ""},
        {"lighttpd has ended: never probed", ended, answersAtOnce, false, 0, 1,
         "The server did not start: lighttpd has ended"},
        {"the container has ended: never probed", answersAtOnce, ended, false, 1, 0,
         "The server did not start: cgihost has ended"},
        {"both have ended", ended, ended, false, 0, 0, "The server did not start: lighttpd has ended"},
        {"lighttpd ends after answering", {2, false, true}, answersAtOnce, false, 2, 1,
         "The server did not start: lighttpd has ended"},
        {"the container ends after answering", answersAtOnce, {1, false, true}, false, 1, 1,
         "The server did not start: cgihost has ended"},
    };
    for (const Case& c : cases) {
        vt::LogCapture log;
        Probed lighttpd(c.lighttpd), container(c.container);
        // A limit no case reaches: each ends on what the probes say.
        std::string why;
        EXPECT_EQ(c.serving, waitUntilServing(lighttpd.server("lighttpd"), container.server("cgihost"), 60, nullptr, &why))
            << c.what;
        EXPECT_EQ(c.lighttpdProbes, lighttpd.probes) << c.what;
        EXPECT_EQ(c.containerProbes, container.probes) << c.what;
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.what << "\n" << log.dump();
            // The reason handed back must equal the logged text without its prefix, here "lighttpd
            // has ended" or "cgihost has ended".
            EXPECT_EQ(std::string(c.logged).substr(strlen("The server did not start: ")), why) << c.what;
        }
    }
}

TEST(ServerReadiness, ServersThatNeverAnswerAreGivenUpAtTheLimitAndLogged) {
    vt::LogCapture log;
    Probed lighttpd({0, false, false}), container({1, false, false});
    std::string why;
    EXPECT_FALSE(waitUntilServing(lighttpd.server("lighttpd"), container.server("cgihost"), 0.05, nullptr, &why));
    // How many probes fit into the limit depends on timing, so only a lower bound can be checked.
    EXPECT_GE(lighttpd.probes, 1);
    EXPECT_EQ(1, container.probes) << "a container that answered is not asked again";
    EXPECT_TRUE(log.contains("lighttpd does not accept, container listens")) << log.dump();
    // The limit of 0.05 s shows as 0 in the text, which gives whole seconds.
    EXPECT_EQ("The server does not answer 0 s after its start (lighttpd does not accept, container listens)", why);
}

// A stop while lighttpd never answers ends the wait at its next look, long before the limit.
TEST(ServerReadiness, AStopEndsTheWait) {
    vt::LogCapture log;
    Probed lighttpd({0, false, false}), container({1, false, false});
    // Counts the calls of the stop callback, which says stop on the third.
    int looks = 0;
    std::string why;
    EXPECT_FALSE(waitUntilServing(lighttpd.server("lighttpd"), container.server("cgihost"), 3600,
                                  [&looks] { return ++looks == 3; }, &why));
    EXPECT_EQ(3, looks);
    // Each round looks for a stop before it probes: look 1, probe 1, look 2, probe 2, look 3 ends
    // the wait. Probing first would make this 3.
    EXPECT_EQ(2, lighttpd.probes) << "probed until the stop came";
    EXPECT_EQ("a stop came before the server answered", why);
    EXPECT_TRUE(log.contains("The start was given up: a stop came before the server answered")) << log.dump();
}

}  // namespace
