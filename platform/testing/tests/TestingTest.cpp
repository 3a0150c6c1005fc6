// The test support without a JVM: temporary folders, scoped settings, log capture, polling,
// child processes, recorded calls and the plugin client.
#include <grp.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Container.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/PluginClient.h"
#include "vorla/testing/Testing.h"

using vorla::testing::LogCapture;
using vorla::testing::ScopedConfig;
using vorla::testing::TempDir;

// The environment of this process, copied into that of the program started as another user at the
// end of the file.
extern char** environ;

namespace {

// lstat does not follow links, so a link whose target is gone still counts as existing and a
// leftover would be noticed.
bool pathExists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// The configuration of the whole process, the same one that ScopedConfig changes. That is why
// tests below unset some keys of their own.
Container::SharedPtr<Container::RuntimeConfig> config() { return Container::RuntimeConfig::instance(); }

}  // namespace

// ---------------------------------------------------------------- TempDir

TEST(TempDir, IsUniqueNamedAfterTheTestAndRemovedWithEverythingInIt) {
    std::string kept, outsideTarget;
    // Declared outside the inner block, so it outlives the folders that are removed there and can
    // show that its file survived.
    TempDir outside("outside");
    outsideTarget = outside.writeFile("precious.txt", "keep me");
    {
        // Two folders of the same test at the same time: the test's name alone would not keep them
        // apart.
        TempDir a, b;
        EXPECT_NE(a.path(), b.path());
        EXPECT_NE(a.path().find("TempDir.IsUniqueNamedAfterTheTest"), std::string::npos) << a.path();
        struct stat st;
        ASSERT_EQ(stat(a.path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));

        // The explicit length 3 keeps the NUL byte and what follows it.
        a.writeFile("deep/er/file.bin", std::string("x\0y", 3));
        a.mkdir("locked/inner");
        a.writeFile("locked/inner/f", "1");
        // Without any permission the inner folder cannot be listed, and at 0500 its parent does
        // not let entries be deleted. Removing the tree as an ordinary user therefore has to
        // restore permissions on the way down. For root these modes are no obstacle.
        ASSERT_EQ(chmod(a.file("locked/inner").c_str(), 0), 0);
        ASSERT_EQ(chmod(a.file("locked").c_str(), 0500), 0);
        // A link out of the folder is removed, its target left alone.
        ASSERT_EQ(symlink(outside.path().c_str(), a.file("link").c_str()), 0);
        // The path is copied out because the folder object is gone when the block ends.
        kept = a.path();
    }
    EXPECT_FALSE(pathExists(kept));
    EXPECT_EQ(outside.readFile("precious.txt"), "keep me");
}

TEST(TempDir, FollowsTMPDIR) {
    TempDir base("base");
    // Copied into a string, since the pointer from getenv may not outlast the setenv below. The
    // flag on the next line tells an unset variable from an empty one, so the end state equals the
    // start.
    std::string old = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    bool had = getenv("TMPDIR") != nullptr;
    // The slash at the end is deliberate: the last check of the test wants no doubled slash in the
    // resulting path.
    setenv("TMPDIR", (base.path() + "/").c_str(), 1);
    std::string inner;
    {
        TempDir t;
        inner = t.path();
    }
    // The variable is put back before the checks, and before the base folder is removed, so
    // nothing later looks for temporary space in a deleted place.
    if (had) {
        setenv("TMPDIR", old.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_EQ(inner.compare(0, base.path().size() + 1, base.path() + "/"), 0) << inner;
    EXPECT_EQ(inner.find("//"), std::string::npos) << inner;
}

TEST(TempDir, WritesAndReadsBytesExactly) {
    TempDir t;
    std::string bytes;
    // All 256 byte values, among them NUL, carriage return and bytes that are not valid UTF-8, so
    // any text conversion on the way would show.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // Creates the missing folders a and a/b as well and returns the full path.
    std::string full = t.writeFile("a/b/c.bin", bytes);
    EXPECT_EQ(full, t.path() + "/a/b/c.bin");
    EXPECT_EQ(t.readFile("a/b/c.bin"), bytes);
    EXPECT_TRUE(t.exists("a/b"));
    // Rewriting truncates.
    t.writeFile("a/b/c.bin", "short");
    EXPECT_EQ(t.readFile("a/b/c.bin"), "short");
    t.writeFile("empty", "");
    EXPECT_EQ(t.readFile("empty"), "");
}

TEST(TempDir, RefusesWhatItCannotDo) {
    TempDir t;
    EXPECT_THROW(t.readFile("missing"), std::runtime_error);
    // Absolute and empty names are errors of the caller and give invalid_argument. What the file
    // system refuses gives runtime_error.
    EXPECT_THROW(t.writeFile("/etc/passwd", "x"), std::invalid_argument);
    EXPECT_THROW(t.writeFile("", "x"), std::invalid_argument);
    // A plain file in the place of a folder, so nothing can be created below it.
    t.writeFile("plain", "x");
    EXPECT_THROW(t.writeFile("plain/child", "x"), std::runtime_error);
    EXPECT_THROW(t.mkdir("plain/sub"), std::runtime_error);
    EXPECT_FALSE(t.exists("missing"));
}

TEST(TempDir, RemoveTreeRemovesAFileOrNothing) {
    TempDir t;
    std::string f = t.writeFile("one", "1");
    EXPECT_TRUE(vorla::testing::removeTree(f));
    EXPECT_FALSE(pathExists(f));
    // A path that does not exist counts as removed, so a second clean-up of the same path is no
    // failure.
    EXPECT_TRUE(vorla::testing::removeTree(t.file("never-was")));
}

// ---------------------------------------------------------------- ScopedConfig

TEST(ScopedConfig, RestoresPreviousValuesAndUnsetsNewKeys) {
    config()->set("H3_TEST_EXISTING", "before");
    // Makes sure that the key is absent, since the test is about a key that had no value before.
    config()->unset("H3_TEST_NEW");
    {
        ScopedConfig c{{"H3_TEST_EXISTING", "during"}, {"H3_TEST_NEW", "42"}};
        EXPECT_EQ(config()->readString("H3_TEST_EXISTING", "?"), "during");
        EXPECT_EQ(config()->readInt("H3_TEST_NEW", 0), 42);
        // A second change of the same key still restores the first value.
        c.set("H3_TEST_EXISTING", "again");
        EXPECT_EQ(config()->readString("H3_TEST_EXISTING", "?"), "again");
    }
    EXPECT_EQ(config()->readString("H3_TEST_EXISTING", "?"), "before");
    // A key that was new is taken away again, not left with an empty value, so the caller's
    // default applies on the next line.
    EXPECT_FALSE(config()->has("H3_TEST_NEW"));
    EXPECT_EQ(config()->readString("H3_TEST_NEW", "default"), "default");
}

TEST(ScopedConfig, UnsetIsUndoneAndNestedScopesUnwindInOrder) {
    config()->set("H3_TEST_KEY", "outer-before");
    {
        ScopedConfig outer("H3_TEST_KEY", "outer");
        {
            ScopedConfig inner;
            // Remembers the value "outer" that it finds, not the one from before the outer scope.
            inner.unset("H3_TEST_KEY");
            EXPECT_FALSE(config()->has("H3_TEST_KEY"));
        }
        // The scopes end in reverse order: the inner one gives back "outer", then the outer one
        // "outer-before". Ended the other way round, "outer" would be what remains.
        EXPECT_EQ(config()->readString("H3_TEST_KEY", "?"), "outer");
    }
    EXPECT_EQ(config()->readString("H3_TEST_KEY", "?"), "outer-before");
    config()->unset("H3_TEST_KEY");
}

// ---------------------------------------------------------------- LogCapture

TEST(LogCapture, SeesLinesWithSeverityLoggerAndText) {
    LogCapture log;
    Container::Logger* lg = Container::Logger::logger("H3TestLogger");
    lg->info("value %d of %s", 7, "seven");
    lg->trace("a trace line");
    lg->warning("value 8");
    Container::Logger::logger("H3Other")->error("value from elsewhere");

    EXPECT_TRUE(log.contains("value 7 of seven"));
    EXPECT_TRUE(log.contains("a trace line")) << "the capture lowers levels to trace";
    EXPECT_FALSE(log.contains("value 9"));
    // Counts across all loggers: "value 7 of seven", "value 8" and "value from elsewhere".
    EXPECT_EQ(log.count("value"), 3);
    EXPECT_EQ(log.count("nothing like it"), 0);

    // Lines of this logger alone, in the order they were written, which the indexes below rely on.
    auto mine = log.linesOf("H3TestLogger");
    ASSERT_EQ(mine.size(), 3u) << log.dump();
    EXPECT_EQ(mine[0].severity, Container::LOG_INFO);
    EXPECT_EQ(mine[0].text, "value 7 of seven");
    EXPECT_EQ(mine[1].severity, Container::LOG_TRACE);
    EXPECT_EQ(mine[2].severity, Container::LOG_WARNING);
    // The second argument narrows the logger's lines to those containing the text.
    auto other = log.linesOf("H3Other", "value");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].severity, Container::LOG_ERROR);
    EXPECT_NE(log.dump().find("error H3Other: value from elsewhere"), std::string::npos) << log.dump();

    log.clear();
    EXPECT_FALSE(log.contains("value"));
    EXPECT_TRUE(log.lines().empty());
}

TEST(LogCapture, StopsAtItsEndAndGivesTheLevelsBack) {
    Container::Logger* lg = Container::Logger::logger("H3LevelLogger");
    Container::Logging::setLevelAll(Container::LOG_WARNING);
    // Asks for no level of its own and lives through both inner captures, so it records just what
    // the levels of the moment let pass.
    LogCapture keep(LogCapture::kKeepLevels);
    {
        LogCapture outer;
        EXPECT_EQ(lg->level, Container::LOG_TRACE);
        {
            // Debug is less detailed than trace. If a new capture simply set its own level, the
            // outer one would lose trace lines from here on.
            LogCapture inner(Container::LOG_DEBUG);
            // The lowest level asked for holds while both live.
            EXPECT_EQ(lg->level, Container::LOG_TRACE);
            lg->debug("inside both");
            EXPECT_TRUE(inner.contains("inside both"));
        }
        // The end of the inner capture must not bring back the warning level yet, because the
        // outer one still needs trace.
        EXPECT_EQ(lg->level, Container::LOG_TRACE);
        EXPECT_TRUE(outer.contains("inside both"));
    }
    // With the last capture that asked for a level gone, the level from before both is in force
    // again.
    EXPECT_EQ(lg->level, Container::LOG_WARNING);
    lg->info("not written at warning level");
    lg->warning("written after the captures");
    EXPECT_FALSE(keep.contains("not written"));
    EXPECT_TRUE(keep.contains("written after the captures"));
    // A captured level holds for the loggers themselves, so the debug line reached this capture
    // too, and reached it once.
    EXPECT_EQ(keep.count("inside both"), 1);
}

TEST(LogCapture, LevelNotChangedWhenAskedToKeepIt) {
    Container::Logger* lg = Container::Logger::logger("H3KeepLogger");
    Container::Logging::setLevelAll(Container::LOG_ERROR);
    LogCapture log(LogCapture::kKeepLevels);
    EXPECT_EQ(lg->level, Container::LOG_ERROR);
    lg->warning("filtered");
    EXPECT_FALSE(log.contains("filtered"));
}

TEST(LogCapture, WaitForSeesLinesFromOtherThreads) {
    LogCapture log;
    Container::Logger::logger("H3Waiter")->info("early line");
    // With a limit of 0 the call does not wait, but it still finds a line that was captured before
    // it.
    EXPECT_TRUE(log.waitFor("early line", 0));

    std::thread writer([] {
        // Lets the main thread start waiting first, so the line has to arrive during the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Lines that do not match must not end the wait.
        for (int i = 0; i < 50; ++i) Container::Logger::logger("H3Waiter")->info("noise %d", i);
        Container::Logger::logger("H3Waiter")->info("late line");
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(log.waitFor("late line", 10));
    // Half the limit of 10 seconds, which tells being woken by the line from finding it when time
    // runs out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    writer.join();

    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(log.waitFor("never logged", 0.1));
    auto waited = std::chrono::steady_clock::now() - start;
    // A little below the 100 ms asked for, to leave room for rounding between clocks.
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST(LogCapture, ManyThreadsLoseNoLine) {
    LogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value, because the loop changes its variable while the
        // threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) Container::Logger::logger("H3Many")->debug("line %d/%d", t, i);
        });
    }
    for (auto& th : threads) th.join();
    // 8 threads with 200 lines each. The joins above make sure that all have been written before
    // the count.
    EXPECT_EQ(static_cast<int>(log.linesOf("H3Many").size()), 1600);
    EXPECT_EQ(log.count("line 3/"), 200);
}

// ---------------------------------------------------------------- paths, polling, processes

TEST(Paths, ComeFromTheEnvironmentThatCtestSets) {
    // Pairs each variable with the function that reads it, so one loop checks all four alike.
    struct Case {
        const char* variable;
        std::string (*get)();
    } cases[] = {
        {"VORLA_BUILD_DIR", vorla::testing::buildDir},
        {"VORLA_LIB_DIR", vorla::testing::libDir},
        {"VORLA_SOURCE_DIR", vorla::testing::sourceDir},
        {"VORLA_JAR", vorla::testing::jarPath},
    };
    for (const Case& c : cases) {
        const char* before = getenv(c.variable);
        // Every variable that vorla_test sets reaches the test, not only the first.
        EXPECT_NE(before, nullptr) << c.variable;
        // Taken as a copy, since the old pointer may no longer hold this value once the variable
        // is changed.
        std::string saved = before ? before : "";
        setenv(c.variable, "/some/where", 1);
        EXPECT_EQ(c.get(), "/some/where") << c.variable;
        // Unset, the build's own path stands in.
        unsetenv(c.variable);
        std::string builtIn = c.get();
        EXPECT_FALSE(builtIn.empty()) << c.variable;
        // The built-in path must be absolute, as a relative one would depend on the folder the
        // test is started in.
        EXPECT_EQ(builtIn[0], '/') << c.variable;
        // Put back so that later tests, and the checks below that need real folders, see the
        // settings of the run.
        if (before) setenv(c.variable, saved.c_str(), 1);
    }
    struct stat st;
    EXPECT_EQ(stat((vorla::testing::sourceDir() + "/platform/testing/include/vorla/testing/Testing.h").c_str(), &st), 0);
    EXPECT_EQ(vorla::testing::libDir(), vorla::testing::buildDir() + "/lib");
}

TEST(WaitUntil, ReturnsAsSoonAsTrueAndGivesUpInTime) {
    // Atomic because one thread sets it while the polling thread reads it.
    std::atomic<bool> flag(false);
    std::thread setter([&flag] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        flag = true;
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(vorla::testing::waitUntil([&flag] { return flag.load(); }, 10));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    setter.join();

    int calls = 0;
    start = std::chrono::steady_clock::now();
    // The condition counts how often it is asked and never becomes true, so the call runs into its
    // limit of 0.1 seconds.
    EXPECT_FALSE(vorla::testing::waitUntil([&calls] { return ++calls < 0; }, 0.1));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    EXPECT_LT(waited, std::chrono::seconds(2));
    // More than two calls within 0.1 seconds show that the condition is polled and not just asked
    // at the start and the end.
    EXPECT_GT(calls, 2);
}

TEST(RunProcess, GivesExitCodeOutputAndKillsOnTimeOut) {
    // Both output streams land in the same text. Each line is searched for on its own, so nothing
    // depends on how the two streams mix.
    auto ok = vorla::testing::runProcess({"sh", "-c", "echo out; echo err >&2; echo \"$H3_VAR\"; exit 3"},
                                         {"H3_VAR=given"});
    EXPECT_EQ(ok.exitCode, 3);
    EXPECT_FALSE(ok.timedOut);
    EXPECT_NE(ok.output.find("out\n"), std::string::npos) << ok.output;
    EXPECT_NE(ok.output.find("err\n"), std::string::npos) << ok.output;
    EXPECT_NE(ok.output.find("given\n"), std::string::npos) << ok.output;

    // No standard input: a reader sees its end at once.
    auto reader = vorla::testing::runProcess({"sh", "-c", "cat; echo done"}, {}, 10);
    EXPECT_EQ(reader.exitCode, 0);
    // An exact comparison: cat got no byte at all. With an open input it would have waited until
    // the limit of 10 seconds.
    EXPECT_EQ(reader.output, "done\n");

    auto start = std::chrono::steady_clock::now();
    auto slow = vorla::testing::runProcess({"sleep", "30"}, {}, 0.2);
    EXPECT_TRUE(slow.timedOut);
    // The shell's convention for a process ended by a signal: 128 + 9 = 137.
    EXPECT_EQ(slow.exitCode, 128 + SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    auto missing = vorla::testing::runProcess({"/nonexistent/program"});
    // A program that cannot be started shows as a non-zero exit code and not as an exception, so
    // callers have one result to check.
    EXPECT_NE(missing.exitCode, 0);
}

// ---------------------------------------------------------------- recorded calls

TEST(PercentEncoded, KeepsLettersDigitsAndTheGivenBytesOnly) {
    // Each row gives the text, the bytes kept besides letters and digits, and the result. In "a
    // b/c~" the blank becomes %20, the slash %2F and the tilde %7E, unless the tilde is among the
    // kept ones. Codes use capital digits, and a kept percent sign stays as it is. The length 5
    // carries the row with a NUL to its end.
    const struct {
        std::string text, kept, encoded;
    } rows[] = {
        {"aZ09", "", "aZ09"},
        {"a b/c~", "", "a%20b%2Fc%7E"},
        {"a b/c~", "-._~", "a%20b%2Fc~"},
        {"/sd/x.y_z", "-._/", "/sd/x.y_z"},
        {std::string("n\0l\n\xff", 5), "-._~", "n%00l%0A%FF"},
        {"\xc3\xa9%", "%", "%C3%A9%"},
        {"", "", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(r.encoded, vorla::testing::percentEncoded(r.text, r.kept)) << r.kept;
}

TEST(BoundUnixSocket, LeavesASocketFileOrRefuses) {
    vorla::testing::TempDir dir;
    const std::string path = dir.file("sock");
    const int fd = vorla::testing::boundUnixSocket(path);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The socket file is already there, so a second bind to its path fails. Nothing is replaced.
    EXPECT_EQ(-1, vorla::testing::boundUnixSocket(path)) << "bound twice";
    // Closing the socket does not delete its file, which goes with the temporary folder.
    close(fd);
    // The address structure on Linux has 108 bytes for the path. A longer one must be refused, not
    // cut short, or the socket would appear under another name.
    EXPECT_EQ(-1, vorla::testing::boundUnixSocket(dir.path() + "/" + std::string(200, 'x'))) << "longer than sun_path";
    // On Linux an empty path would be taken as an abstract address without any file, so it is
    // refused up front.
    EXPECT_EQ(-1, vorla::testing::boundUnixSocket(""));
}

TEST(RecordedCalls, SplitLinesUndoesJoiningByNewline) {
    // Text with n newlines gives n + 1 lines, empty ones included: "\n" gives two. The empty text
    // is the exception and gives none, so a recorder without calls is not mistaken for one with an
    // empty call.
    const struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"getSong 7", {"getSong 7"}},
        {"revision\nlist 0 10 1", {"revision", "list 0 10 1"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\n", {"a", ""}},
        {"\n", {"", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.lines, vorla::testing::splitLines(c.text)) << c.text;
}

TEST(RecordedCalls, CallsOfMatchesTheWholeFirstWord) {
    // "getAll 2" begins with the same letters and "x get" has the word in second place, and
    // neither counts as a call of get. A call without arguments does.
    const std::vector<std::string> calls = {"get 1", "getAll 2", "get", "revision", "x get", "get 3 4"};
    EXPECT_EQ((std::vector<std::string>{"get 1", "get", "get 3 4"}), vorla::testing::callsOf(calls, "get"));
    EXPECT_EQ((std::vector<std::string>{"getAll 2"}), vorla::testing::callsOf(calls, "getAll"));
    EXPECT_TRUE(vorla::testing::callsOf(calls, "ge").empty());
    EXPECT_TRUE(vorla::testing::callsOf({}, "get").empty());
}

// ---------------------------------------------------------------- PluginClient

namespace {

// What the plugin below saw of its last request, and by which of its handlers.
struct Seen {
    std::string handler, method, path, query, accept, body, documentRoot;
    int revision = 0;
};
// Global because plugin handlers are plain functions that cannot carry state of their own. Each
// request overwrites it, so a test reads it right after its send.
Seen seen;

void look(const char* handler, Container::HttpRequest& request) {
    // Starts afresh, so nothing from an earlier request can satisfy a later check.
    seen = Seen();
    seen.handler = handler;
    seen.method = request.method();
    seen.path = request.url().path();
    seen.query = request.url().query();
    request.header("Accept", &seen.accept);
    // Reads the body to its end byte by byte. Stream buffer iterators skip no white space, unlike
    // formatted reading.
    seen.body.assign(std::istreambuf_iterator<char>(request.inputStream()), std::istreambuf_iterator<char>());
    seen.documentRoot = request.documentRoot();
    seen.revision = request.vorlaUserAgentRevision();
}

void answer(Container::HttpResponse& response) {
    // Not the usual 200, so a test that finds 201 knows that it came from this function.
    response.setStatus(201);
    response.setHeader("Content-Type", vorla::testing::JSON_TYPE);
    response.setHeader("ETag", "W\"3\"");
    // Comes after the status and headers and before the body, since headers cannot change once
    // they are sent.
    response.commitHeaders();
    response.outputStream() << "{}";
}

void byRequest(Container::HttpRequest& request, Container::HttpResponse& response) {
    look("request", request);
    answer(response);
}

void byConnection(const Container::SharedPtr<Container::HttpConnection>& connection) {
    look("connection", connection->request());
    answer(connection->response());
    // With a connection, ending it is up to the plugin. The test sees this through closed().
    connection->close();
}

// Looks at the request but neither answers nor closes, as a plugin does that keeps its connection
// for later.
void openConnection(const Container::SharedPtr<Container::HttpConnection>& connection) { look("open", connection->request()); }

}  // namespace

TEST(PluginClient, SendsTheRequestAndReadsTheAnswer) {
    const PluginDescriptor plugin = PluginDescriptorBuilder().handleRequest(&byRequest).build();
    const vorla::testing::PluginReply r = vorla::testing::PluginClient(plugin).send(
        "PUT", "/ws/x/y?a=%20b", {{"Accept", "text/csv"}}, "data",
        [](vorla::testing::FakeRequest& req) {
            // Runs on the request before the plugin gets it, for what the arguments of send do not
            // cover.
            req.setDocumentRoot("/root");
            req.setRevision(4);
        });
    EXPECT_EQ("request", seen.handler);
    EXPECT_EQ("PUT", seen.method);
    EXPECT_EQ("/ws/x/y", seen.path);
    // The query arrives as written, with %20 not decoded. Decoding is left to the plugin.
    EXPECT_EQ("a=%20b", seen.query);
    EXPECT_EQ("text/csv", seen.accept);
    EXPECT_EQ("data", seen.body);
    EXPECT_EQ("/root", seen.documentRoot);
    EXPECT_EQ(4, seen.revision);
    // Follows from the four bytes of "data". No header was given for it.
    EXPECT_EQ(4u, r.request().contentLength());

    EXPECT_EQ(201, r.status());
    EXPECT_EQ("{}", r.body());
    // Header names are found whatever their case, while headerNames below gives them as the plugin
    // wrote them and in the order they were set.
    EXPECT_EQ(vorla::testing::JSON_TYPE, r.header("content-type"));
    EXPECT_TRUE(r.hasHeader("ETag"));
    EXPECT_FALSE(r.hasHeader("Location"));
    EXPECT_EQ((std::vector<std::string>{"Content-Type", "ETag"}), r.headerNames());
    EXPECT_EQ("Content-Type,ETag", r.headerNames(","));
    EXPECT_EQ((std::vector<std::string>{std::string("Content-Type: ") + vorla::testing::JSON_TYPE, "ETag: W\"3\""}),
              r.headerLines());
    // The raw answer opens with a Status line instead of an HTTP status line. That line is not
    // listed among the headers above.
    EXPECT_EQ(0u, r.raw().find("Status: 201\r\n"));
    EXPECT_FALSE(r.closed());
}

TEST(PluginClient, HandsTheConnectionOnlyToAPluginWithoutARequestHandler) {
    const PluginDescriptor both = PluginDescriptorBuilder().handleRequest(&byRequest).handleConnection(&byConnection).build();
    vorla::testing::PluginClient(both).get("/ws/a");
    // With both handlers present the request handler gets the request and the connection handler
    // is not asked.
    EXPECT_EQ("request", seen.handler);

    const PluginDescriptor connectionOnly = PluginDescriptorBuilder().handleConnection(&byConnection).build();
    const vorla::testing::PluginReply closed = vorla::testing::PluginClient(connectionOnly).get("/ws/b?c=d");
    EXPECT_EQ("connection", seen.handler);
    EXPECT_EQ("GET", seen.method);
    EXPECT_EQ("c=d", seen.query);
    EXPECT_EQ("", seen.body);
    EXPECT_EQ(201, closed.status());
    EXPECT_TRUE(closed.closed());
    // The connection was closed before send returned, so even a wait of 0 seconds succeeds.
    EXPECT_TRUE(closed.waitForClose(0));

    const PluginDescriptor keeps = PluginDescriptorBuilder().handleConnection(&openConnection).build();
    const vorla::testing::PluginReply open = vorla::testing::PluginClient(keeps).get("/ws/c");
    EXPECT_EQ("open", seen.handler);
    EXPECT_FALSE(open.closed());
    // Status 0 means that no answer has been written so far.
    EXPECT_EQ(0, open.status());

    const PluginDescriptor neither = PluginDescriptorBuilder().build();
    EXPECT_THROW(vorla::testing::PluginClient(neither).get("/ws/d"), std::runtime_error);
}

TEST(PluginClient, DrivesAHandlerLinkedIntoTheTest) {
    // Takes the function itself, with no descriptor built around it. The empty body gives a
    // content length of 0.
    const vorla::testing::PluginReply r = vorla::testing::PluginClient(&byRequest).send("POST", "/ws/e", {}, "");
    EXPECT_EQ("request", seen.handler);
    EXPECT_EQ("POST", seen.method);
    EXPECT_EQ(0u, r.request().contentLength());
    EXPECT_EQ(201, r.status());
}

namespace {

// Enough draws that two processes following the same random sequence would be sure to meet if they
// did not heed each other's claims.
const int DRAWS = 300;

// The other process's part: draws ports, writes each to `out`, and holds them until `release`
// ends (until the first process has drawn its own).
[[noreturn]] void drawAndHold(int out, int release) {
    for (int i = 0; i < DRAWS; ++i) {
        const int port = vorla::testing::freeLoopbackPort();
        // Writes this small go into a pipe whole or not at all, so the reader never gets half a
        // number. The exit with an underscore skips the clean-up of the parent's state that the
        // fork copied.
        if (write(out, &port, sizeof port) != static_cast<ssize_t>(sizeof port)) _exit(2);
    }
    // Gives the reader its end of input, by which it knows that all the ports have been sent.
    close(out);
    char done;
    // Blocks until the first process closes its end. Nothing is ever written there, so a result of
    // 0 is the signal to go on, and a negative one is a failure.
    if (read(release, &done, 1) < 0) _exit(3);
    _exit(0);
}

// Runs `child` (which calls drawAndHold on the two descriptors it is given) beside this process:
// its draws read, then as many of this process's own while it holds its ports. The ports both
// drew, after checking that it drew them all and ended well.
std::vector<int> drawnByBoth(const std::function<void(int out, int release)>& child) {
    // One pipe carries the port numbers to this process, the other holds the child back until this
    // process has drawn as well.
    int ports[2], release[2];
    if (pipe(ports) != 0 || pipe(release) != 0) throw std::runtime_error("no pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("no fork");
    if (pid == 0) {
        close(ports[0]);
        // The child has to drop its own copy of the writing end, or its read on the release pipe
        // would never see an end.
        close(release[1]);
        child(ports[1], release[0]);
        // Reached only if the given function returns, which it should not. The codes differ (2 and
        // 3 for the pipes, 4 here), so the status printed below tells the place.
        _exit(4);
    }
    // As long as this process kept the writing end open, its reading loop below would not finish.
    close(ports[1]);
    close(release[0]);
    std::vector<int> theirs;
    // Ends at the end of input or at an incomplete number. The count of 300 is checked afterwards.
    for (int port; read(ports[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port);) theirs.push_back(port);
    close(ports[0]);
    EXPECT_EQ(static_cast<size_t>(DRAWS), theirs.size());
    std::vector<int> shared;
    // The child has drawn all its ports by now and still holds them, so each draw here has to
    // avoid the full set.
    for (int i = 0; i < DRAWS; ++i) {
        const int port = vorla::testing::freeLoopbackPort();
        if (std::find(theirs.begin(), theirs.end(), port) != theirs.end()) shared.push_back(port);
    }
    // Lets the child go. This has to come before waitpid, or each process would wait for the other
    // forever.
    close(release[1]);
    int status = 0;
    EXPECT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return shared;
}

}  // namespace

// Two test processes drawing ports at the same time, from the same random sequence: neither gets a
// port the other holds, though nobody has bound any of them yet.
TEST(FreeLoopbackPort, TwoProcessesDrawingAtOnceNeverShareAPort) {
    vorla::testing::freeLoopbackPort();  // the sequence starts here, in the child too
    const std::vector<int> shared = drawnByBoth(drawAndHold);
    // shared[0] is read only when the check fails, so never from an empty list.
    EXPECT_TRUE(shared.empty()) << shared.size() << " ports drawn by both, the first " << shared[0];
}

// The same with the other process run by another user (nobody), who opens the claims afresh: the
// file is open to every user, whatever the umask of the process that made it.
TEST(FreeLoopbackPort, ProcessesOfTwoUsersNeverShareAPort) {
    static const char* const DRAWER = "VORLA_TEST_PORT_DRAWER";
    // A new program keeps open descriptors but no variables, so both sides agree on fixed numbers.
    static const int OUT = 100, RELEASE = 101;  // the other user's ends of the pipes
    // Has to stand first: the restarted program is no longer root and would otherwise skip the
    // test instead of drawing.
    if (getenv(DRAWER) != nullptr) drawAndHold(OUT, RELEASE);  // this binary again, as the other user
    if (geteuid() != 0) GTEST_SKIP() << "only root can start a process of another user";
    // The strictest usual mask, which would turn 0666 into 0600 when a file is made. The check
    // below wants all bits there all the same.
    const mode_t before = umask(077);
    vorla::testing::freeLoopbackPort();
    umask(before);
    struct stat st;
    ASSERT_EQ(0, stat("/tmp/vorla-test-ports.lock", &st));
    EXPECT_EQ(0666u, st.st_mode & 0777);

    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    // readlink does not end the text with a NUL, which is why one byte of the buffer was held
    // back.
    exe[n] = '\0';
    std::vector<std::string> env = {std::string(DRAWER) + "=1"};
    for (char** e = environ; *e; ++e) env.push_back(*e);
    std::vector<char*> envp;
    // Points into the strings of env, so that list must be complete by now and must stay alive
    // until the program is started. All this is prepared before the fork.
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const char* const filter = "--gtest_filter=FreeLoopbackPort.ProcessesOfTwoUsersNeverShareAPort";
    const std::vector<int> shared = drawnByBoth([&](int out, int release) {
        const gid_t nogroup = 65534;
        // Only these ends stay open: the first process reads to the end of what they write.
        if (dup2(out, OUT) != OUT || dup2(release, RELEASE) != RELEASE || close(out) != 0 || close(release) != 0) _exit(6);
        // The order matters: groups and group id can be changed only while still root, and setuid
        // comes last because it gives that right up.
        if (setgroups(1, &nogroup) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(6);
        // The filter makes the new program run this one test, where the variable sends it straight
        // to drawing. On success the call does not return, so the next line means that the start
        // failed.
        execle(exe, exe, filter, static_cast<char*>(nullptr), envp.data());
        _exit(7);
    });
    EXPECT_TRUE(shared.empty()) << shared.size() << " ports drawn by both, the first " << shared[0];
}
