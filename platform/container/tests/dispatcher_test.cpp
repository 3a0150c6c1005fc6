// The dispatcher end to end: real plugins (dispatcher_test_plugin*.so) loaded from the build's lib
// folder, real worker threads, connections played by FakeConnection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../src/DispatcherImpl.h"
#include "Container.h"
#include "Dispatcher.h"
#include "vorla/testing/HttpDoubles.h"
#include "vorla/testing/PluginClient.h"
#include "vorla/testing/Testing.h"

using Container::Dispatcher;
using Container::SharedPtr;
using vorla::testing::FakeConnection;
using vorla::testing::LogCapture;
using vorla::testing::makeFakeConnection;

namespace {

// Sends fake connections through a real Dispatcher and checks the answers, the log and the order
// in which plugins are started and ended. The fixture puts routes, worker count and the path of an
// events file into the configuration before a test calls Dispatcher::instance(); a test that needs
// other values sets them before that call too. send() hands a connection over, a worker answers
// it, and exchange() waits for the close, after which the response can be read. events() reads
// back the lines of the plugins' life, which end with terminate and unload once join() or
// destroy() has run. The descriptor builder and the route parser are tested without a dispatcher.
const char* const TEST_ROUTES =
    "/t/=libdispatcher_test_plugin.so,/t/deep/=libdispatcher_test_plugin_beta.so,"
    "/c/=libdispatcher_test_plugin_conn.so,/bad/=libdispatcher_test_plugin_badversion.so";

// Gives each test its own folder, configuration and dispatcher, so that neither plugin state nor
// event lines carry over.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.set("DISPATCHER_TEST_EVENTS", dir.file("events"));
        config.set("DISPATCHER_ROUTES", TEST_ROUTES);
        // Some tests count on exactly four, such as the one that holds four requests in the plugin
        // at once.
        config.set("WORKER_THREAD_COUNT", "4");
    }
    // Runs even after a failed ASSERT, when the test's own references are already gone. Without it
    // the next test would get this dispatcher, with the old routes and workers, from instance().
    void TearDown() override { Dispatcher::destroy(); }

    // Returns without waiting for an answer. The caller's pointer keeps the connection readable
    // after the dispatcher has let go of it.
    SharedPtr<FakeConnection> send(const SharedPtr<Dispatcher>& d, const std::string& method, const std::string& target) {
        SharedPtr<FakeConnection> c = makeFakeConnection(method, target);
        d->dispatch(c);
        return c;
    }
    // Dispatches and waits for the answer.
    SharedPtr<FakeConnection> exchange(const SharedPtr<Dispatcher>& d, const std::string& target,
                                       const std::string& method = "GET") {
        SharedPtr<FakeConnection> c = send(d, method, target);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(c->waitForClose(5)) << target << " was never closed";
        return c;
    }
    // Opens the file afresh on each call, so it can be polled while plugins are writing. Before
    // the first event there is no file, and the result is empty.
    std::vector<std::string> events() {
        std::vector<std::string> lines;
        std::ifstream in(dir.file("events"));
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
    int countEvents(const std::string& e) {
        int n = 0;
        // Compares whole lines, so the name of the plugin has to be part of the event, as in
        // "alpha init".
        for (const std::string& line : events()) n += line == e;
        return n;
    }

    // Declared before config and so destroyed after it: the folder exists for as long as the
    // settings that point into it.
    vorla::testing::TempDir dir;
    vorla::testing::ScopedConfig config;
};

// Lets an expected list stand inside EXPECT_EQ: the parentheses of the call protect its commas,
// which in a bare braced list would split the macro's arguments.
std::vector<std::string> list(std::initializer_list<const char*> items) {
    return std::vector<std::string>(items.begin(), items.end());
}

// ---------------------------------------------------------------- the descriptor builder

void builtInit() {}
void builtStop() {}
void builtTerminate() {}
void builtRequest(Container::HttpRequest&, Container::HttpResponse&) {}
void builtConnection(const SharedPtr<Container::HttpConnection>&) {}
int builtBusy() { return 1; }

// Each entry named lands in its own word of the eight, built at compile time; the others stay
// empty and the version is 1 unless named.
TEST(PluginDescriptorBuilder, EachEntryFillsItsOwnWordOnly) {
    // The functions above are never called; their addresses are enough to see which word an entry
    // went to. constexpr makes the compiler reject a builder step that cannot run at compile time.
    constexpr PluginDescriptor all = PluginDescriptorBuilder()
        .version(2)
        .init(&builtInit)
        .stop(&builtStop)
        .terminate(&builtTerminate)
        .handleRequest(&builtRequest)
        .handleConnection(&builtConnection)
        .isBusy(&builtBusy)
        .build();
    static_assert(all.version == 2, "built at compile time");
    EXPECT_EQ(&builtInit, all.init);
    EXPECT_EQ(&builtStop, all.stop);
    EXPECT_EQ(&builtTerminate, all.terminate);
    EXPECT_EQ(&builtRequest, all.handleRequest);
    EXPECT_EQ(&builtConnection, all.handleConnection);
    // No step of the chain names this word, so it must stay null even with the others filled.
    EXPECT_EQ(nullptr, all.reserved);
    EXPECT_EQ(&builtBusy, all.isBusy);

    const struct {
        PluginDescriptor built;
        const char* filled;
    } alone[] = {
        {PluginDescriptorBuilder().build(), ""},
        {PluginDescriptorBuilder().init(&builtInit).build(), "init"},
        {PluginDescriptorBuilder().stop(&builtStop).build(), "stop"},
        {PluginDescriptorBuilder().terminate(&builtTerminate).build(), "terminate"},
        {PluginDescriptorBuilder().handleRequest(&builtRequest).build(), "handleRequest"},
        {PluginDescriptorBuilder().handleConnection(&builtConnection).build(), "handleConnection"},
        {PluginDescriptorBuilder().isBusy(&builtBusy).build(), "isBusy"},
    };
    for (const auto& a : alone) {
        EXPECT_EQ(1, a.built.version) << a.filled;
        // An entry that landed in a neighbouring word, or in a second one as well, would give a
        // different text here.
        EXPECT_EQ(a.filled, vorla::testing::filledSlots(a.built));
    }
}

TEST_F(DispatcherTest, RoutesByLongestPrefixAndAnswersUnmappedWith404) {
    struct Case {
        const char* path;
        int status;
        const char* plugin;
    };
    // "/t/deep/echo" fits both "/t/" and "/t/deep/", and the longer one wins. "/t/deeper/echo"
    // fits just "/t/", since the slash ends the longer prefix. "/t" lacks that slash, and in
    // "/x/t/echo" the prefix is not at the start, so both are unmapped.
    const Case cases[] = {
        {"/t/echo", 200, "alpha"},      {"/t/deep/echo", 200, "beta"}, {"/t/deeper/echo", 200, "alpha"},
        {"/t/deep/x/echo", 200, "beta"}, {"/t", 404, nullptr},          {"/x/t/echo", 404, nullptr},
        {"/", 404, nullptr},            {"", 404, nullptr},
    };
    SharedPtr<Dispatcher> d = Dispatcher::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SharedPtr<FakeConnection> conn = exchange(d, c.path);
        const vorla::testing::FakeResponse& r = conn->fakeResponse();
        EXPECT_EQ(c.status, r.status());
        EXPECT_TRUE(r.committed());
        EXPECT_EQ(1, conn->closeCount());
        if (c.plugin) {
            // Position 0 means that the body starts with this text; the space after the name keeps
            // a longer name from matching.
            EXPECT_EQ(0u, r.body().find(std::string("plugin=") + c.plugin + " ")) << r.body();
        } else {
            EXPECT_EQ("Unable to locate URL", r.body());
            EXPECT_EQ("text/plain", r.header("Content-Type"));
            // "Unable to locate URL" is 20 characters long.
            EXPECT_EQ("20", r.header("Content-Length"));
        }
    }
}

TEST_F(DispatcherTest, HandlerSeesMethodPathAndDecodedParameters) {
    SharedPtr<Dispatcher> d = Dispatcher::instance();
    // The plus becomes a space, %2F a slash and %26 an ampersand that must not split the query.
    // Both values come back joined by a comma, as "a b,/c&", and the path is without its query.
    // The body is 58 characters long, which fixes the Content-Length.
    SharedPtr<FakeConnection> c = exchange(d, "/t/echo?value=a+b&value=%2Fc%26&other=1", "POST");
    EXPECT_EQ("Status: 200\r\nContent-Type: text/plain\r\nContent-Length: 58\r\n\r\n"
              "plugin=alpha method=POST path=/t/echo value=a b,/c& init=1",
              c->fakeResponse().raw());
    EXPECT_EQ(1, c->closeCount());
}

TEST_F(DispatcherTest, RaisingHandlerIsAnswered500UnlessAlreadyCommitted) {
    struct Case {
        const char* path;
        int status;
        const char* logged;
        const char* body;
    };
    // The first two fail before anything was sent, so a 500 is still possible. The third has
    // already sent its status and "partial", so the 200 has to stand and the failure shows in the
    // log alone.
    const Case cases[] = {
        {"/t/raise", 500, "test plugin raised", ""},
        {"/t/raise-std", 500, "standard failure", ""},
        {"/t/raise-committed", 200, "raised after commit", "partial"},
    };
    SharedPtr<Dispatcher> d = Dispatcher::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // New for each case, so that a line logged for an earlier one cannot satisfy this one.
        LogCapture log;
        SharedPtr<FakeConnection> conn = exchange(d, c.path);
        const vorla::testing::FakeResponse& r = conn->fakeResponse();
        EXPECT_EQ(c.status, r.status());
        EXPECT_EQ(1u, r.statuses().size());  // never a second status line
        // The search starts at the blank line that ends the headers, so the genuine status line of
        // a 500 is not found, but a second one written into the body would be.
        EXPECT_EQ(std::string::npos, r.raw().find("Status: 500", r.raw().find("\r\n\r\n")));
        EXPECT_EQ(c.body, r.body());
        EXPECT_TRUE(r.committed());
        EXPECT_EQ(1, conn->closeCount());
        bool logged = false;
        // The log is read right after the close, so the dispatcher must log the failure before it
        // closes the connection. One matching line at error level is enough.
        for (const LogCapture::Line& line : log.linesOf("Dispatcher", c.logged)) {
            logged = logged || line.severity == Container::LOG_ERROR;
        }
        EXPECT_TRUE(logged) << log.dump();
    }
    // The workers carry on.
    EXPECT_EQ(200, exchange(d, "/t/echo")->fakeResponse().status());
}

TEST_F(DispatcherTest, HandlerThatWritesNothingIsStillCommittedAndClosed) {
    SharedPtr<Dispatcher> d = Dispatcher::instance();
    SharedPtr<FakeConnection> c = exchange(d, "/t/silent");
    EXPECT_TRUE(c->fakeResponse().committed());
    // Just the blank line that ends an empty header block: the dispatcher commits, but adds no
    // status, header or body of its own.
    EXPECT_EQ("\r\n", c->fakeResponse().raw());
    EXPECT_EQ(1, c->closeCount());
}

TEST_F(DispatcherTest, InitRunsOnceBeforeConcurrentFirstRequests) {
    // As many workers as requests, so that all eight may ask for the plugin while it is not yet
    // loaded. It has to be set before instance() starts the workers.
    config.set("WORKER_THREAD_COUNT", "8");
    SharedPtr<Dispatcher> d = Dispatcher::instance();
    std::vector<SharedPtr<FakeConnection> > conns;
    // All are sent before the first wait; exchange() would let the first request finish loading
    // the plugin alone.
    for (int i = 0; i < 8; ++i) conns.push_back(send(d, "GET", "/t/echo"));
    for (const SharedPtr<FakeConnection>& c : conns) {
        ASSERT_TRUE(c->waitForClose(5));
        // A handler that ran before init had finished would see init=0; a second init, init=2.
        EXPECT_NE(std::string::npos, c->fakeResponse().body().find(" init=1")) << c->fakeResponse().body();
    }
    EXPECT_EQ(1, countEvents("alpha init"));
}

TEST_F(DispatcherTest, HandlersRunConcurrentlyOnSeveralWorkers) {
    SharedPtr<Dispatcher> d = Dispatcher::instance();
    // Exact without waiting, because start() counts a worker before its thread runs.
    EXPECT_EQ(4, Container::WorkerThread::currentActiveThreads());
    std::vector<SharedPtr<FakeConnection> > conns;
    // Each answers "reached" only while all four are inside the plugin at once.
    for (int i = 0; i < 4; ++i) conns.push_back(send(d, "GET", "/t/barrier?n=4"));
    // Waiting begins after the fourth send, since the barrier would stay short of its four if an
    // answer were awaited in between.
    for (const SharedPtr<FakeConnection>& c : conns) {
        ASSERT_TRUE(c->waitForClose(8));
        EXPECT_EQ("reached", c->fakeResponse().body());
    }
}

TEST_F(DispatcherTest, ConnectionHandlerMayAnswerLaterFromAnotherThread) {
    SharedPtr<Dispatcher> d = Dispatcher::instance();
    SharedPtr<FakeConnection> c = exchange(d, "/c/later");
    // The dispatcher left the exchange open: the plugin's thread answered and closed it.
    EXPECT_EQ(200, c->fakeResponse().status());
    EXPECT_EQ("answered-later same-thread=0", c->fakeResponse().body());
    d->stop();
    d->join();
    // Counted after join(), when no worker is left that could close the connection a second time.
    EXPECT_EQ(1, c->closeCount());
    // Only the plugin that was asked for appears: the other routes are in the table too, but their
    // plugins were not loaded.
    EXPECT_EQ(list({"conn init", "conn stop", "conn terminate", "conn unload"}), events());
}

TEST_F(DispatcherTest, RaisingConnectionHandlerIsLoggedAndClosed) {
    LogCapture log;
    SharedPtr<Dispatcher> d = Dispatcher::instance();
    SharedPtr<FakeConnection> c = exchange(d, "/c/raise");
    // The handler failed without closing, so the one close is the dispatcher's; a connection left
    // open would keep its client waiting.
    EXPECT_EQ(1, c->closeCount());
    EXPECT_FALSE(log.linesOf("Dispatcher", "connection handler raised").empty()) << log.dump();
    // Still served afterwards.
    EXPECT_EQ("answered-later same-thread=0", exchange(d, "/c/later")->fakeResponse().body());
}

TEST_F(DispatcherTest, MissingPluginAnswers503AndIsTriedAgainLater) {
    // Points at the test's own folder, where no plugin lies yet, so that the first request must
    // fail to load one.
    config.set("PLUGIN_FOLDER", dir.path());
    config.set("DISPATCHER_ROUTES", "/m/=libcopied.so");
    LogCapture log;
    SharedPtr<Dispatcher> d = Dispatcher::instance();

    SharedPtr<FakeConnection> first = exchange(d, "/m/echo");
    EXPECT_EQ(503, first->fakeResponse().status());
    EXPECT_EQ("Service Unavailable", first->fakeResponse().body());
    EXPECT_FALSE(log.linesOf("Dispatcher", "libcopied.so").empty()) << log.dump();

    // Installed afterwards: the next request loads it.
    {
        // The inner block matters: leaving it closes the output stream, so the whole library is on
        // disk before the next request loads it.
        std::ifstream in(vorla::testing::libDir() + "/libdispatcher_test_plugin.so", std::ios::binary);
        ASSERT_TRUE(in.good());
        std::ofstream out(dir.file("libcopied.so"), std::ios::binary);
        out << in.rdbuf();
    }
    SharedPtr<FakeConnection> second = exchange(d, "/m/echo");
    EXPECT_EQ(200, second->fakeResponse().status());
    // The copy is the same library under another name, so it answers as alpha. It also shows that
    // the earlier failure was not remembered.
    EXPECT_EQ(0u, second->fakeResponse().body().find("plugin=alpha")) << second->fakeResponse().body();
}

TEST_F(DispatcherTest, DescriptorOfAnotherVersionIsRefusedWith500) {
    LogCapture log;
    SharedPtr<Dispatcher> d = Dispatcher::instance();
    // Asked twice, because the refusal must hold for later requests as well and not let a
    // half-loaded plugin through.
    for (int i = 0; i < 2; ++i) {
        SharedPtr<FakeConnection> c = exchange(d, "/bad/echo");
        EXPECT_EQ(500, c->fakeResponse().status());
        EXPECT_EQ(1, c->closeCount());
    }
    // One line for each of the two requests.
    EXPECT_EQ(2u, log.linesOf("Dispatcher", "descriptor version 2").size()) << log.dump();
    // Its init never ran.
    EXPECT_EQ(0, countEvents("bad init"));
}

TEST_F(DispatcherTest, StopAnswersQueuedConnections503AndStopsPlugins) {
    // With a single worker, one held request is enough to keep the next one in the queue.
    config.set("WORKER_THREAD_COUNT", "1");
    SharedPtr<Dispatcher> d = Dispatcher::instance();
    SharedPtr<FakeConnection> held = send(d, "GET", "/t/hold");
    // The handler must be running before stop() is called. A request still in the queue would be
    // answered 503 and not "released".
    ASSERT_TRUE(vorla::testing::waitUntil([this] { return countEvents("alpha hold") == 1; }, 5));
    SharedPtr<FakeConnection> queued = send(d, "GET", "/t/echo");  // the only worker is busy

    d->stop();
    // Answered by stop itself, before it returned.
    EXPECT_EQ(1, queued->closeCount());
    EXPECT_EQ(503, queued->fakeResponse().status());
    EXPECT_EQ("Service Unavailable", queued->fakeResponse().body());
    EXPECT_EQ("text/plain", queued->fakeResponse().header("Content-Type"));
    // The plugin's stop released the held request, which its worker then finished.
    ASSERT_TRUE(held->waitForClose(5));
    EXPECT_EQ("released", held->fakeResponse().body());

    SharedPtr<FakeConnection> late = send(d, "GET", "/t/echo");
    // Checked without waiting: after stop() there is no queue to join, so dispatch() itself has to
    // answer and close before it returns.
    EXPECT_EQ(1, late->closeCount());
    EXPECT_EQ(503, late->fakeResponse().status());

    d->join();
    EXPECT_EQ(0, Container::WorkerThread::currentActiveThreads());
    // The stop event comes while the request is still held, and terminate only after join() has
    // seen the worker end, so no handler runs in a terminated plugin.
    EXPECT_EQ(list({"alpha init", "alpha hold", "alpha stop", "alpha terminate", "alpha unload"}), events());
}

// Every worker held by a handler for longer than the setting: the log says so, naming the
// requests they hold; the held requests still finish once released.
TEST_F(DispatcherTest, WorkersAllBusyForSecondsAreWarnedAbout) {
    config.set("WORKER_THREAD_COUNT", "2");
    config.set("WORKER_BUSY_WARNING_SECONDS", "1");
    LogCapture log;
    SharedPtr<Dispatcher> d = Dispatcher::instance();
    SharedPtr<FakeConnection> first = send(d, "GET", "/t/hold?seconds=120");
    // A different method from the first, so that the log line can be checked for both requests
    // although their paths are the same.
    SharedPtr<FakeConnection> second = send(d, "PUT", "/t/hold?seconds=120");
    // The setting is one second; the long limit is for a slow machine and costs nothing when the
    // line comes early.
    ASSERT_TRUE(log.waitFor("All 2 workers have been busy", 60)) << log.dump();
    const std::vector<LogCapture::Line> lines = log.linesOf("Dispatcher", "All 2 workers have been busy");
    // The warning covers both workers in one line and is not written once per worker.
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(Container::LOG_WARNING, lines[0].severity);
    // The bracket follows the path directly, so the query "?seconds=120" is not part of what is
    // logged.
    EXPECT_NE(std::string::npos, lines[0].text.find("GET /t/hold (")) << lines[0].text;
    EXPECT_NE(std::string::npos, lines[0].text.find("PUT /t/hold (")) << lines[0].text;
    d->stop();
    ASSERT_TRUE(first->waitForClose(30));
    ASSERT_TRUE(second->waitForClose(30));
    EXPECT_EQ("released", first->fakeResponse().body());
    d->join();
}

TEST_F(DispatcherTest, JoinStopsFirstAndRepeatedCallsChangeNothing) {
    SharedPtr<Dispatcher> d = Dispatcher::instance();
    EXPECT_EQ(200, exchange(d, "/t/echo")->fakeResponse().status());
    EXPECT_EQ(200, exchange(d, "/t/deep/echo")->fakeResponse().status());
    // No stop() before it: join() has to stop the plugins and workers itself, or it would wait for
    // workers that have no reason to end. The two calls after it must add no further events.
    d->join();
    d->stop();
    d->join();
    std::vector<std::string> e = events();
    for (const char* name : {"alpha", "beta"}) {
        SCOPED_TRACE(name);
        std::string n(name);
        EXPECT_EQ(1, countEvents(n + " init"));
        EXPECT_EQ(1, countEvents(n + " stop"));
        EXPECT_EQ(1, countEvents(n + " terminate"));
        EXPECT_EQ(1, countEvents(n + " unload"));
        // stop, then terminate, then unload
        size_t stop = std::find(e.begin(), e.end(), n + " stop") - e.begin();
        // A missing event would give the position e.size(); the counts above have already ruled
        // that out.
        size_t term = std::find(e.begin(), e.end(), n + " terminate") - e.begin();
        size_t unload = std::find(e.begin(), e.end(), n + " unload") - e.begin();
        EXPECT_LT(stop, term);
        EXPECT_LT(term, unload);
    }
    // Every stop came before any terminate: terminate follows the joined workers.
    size_t lastStop = 0, firstTerminate = e.size();
    // lastStop is overwritten by each later stop, while firstTerminate keeps its first hit, with
    // e.size() meaning none so far. With two inits, then two stops, then the terminates, the
    // values are 3 and 4.
    for (size_t i = 0; i < e.size(); ++i) {
        if (e[i].find(" stop") != std::string::npos) lastStop = i;
        if (e[i].find(" terminate") != std::string::npos && firstTerminate == e.size()) firstTerminate = i;
    }
    EXPECT_LT(lastStop, firstTerminate);
}

TEST_F(DispatcherTest, DestroyThenInstanceGivesAFreshDispatcher) {
    SharedPtr<Dispatcher> first = Dispatcher::instance();
    // While a dispatcher exists, instance() returns that same one.
    EXPECT_EQ(first.get(), Dispatcher::instance().get());
    EXPECT_NE(std::string::npos, exchange(first, "/t/echo")->fakeResponse().body().find(" init=1"));
    first->stop();
    first->join();
    // Gives up the test's own reference, so that destroy() lets go of the last one and the plugins
    // can be unloaded.
    first.reset();
    Dispatcher::destroy();
    EXPECT_EQ(0, Container::WorkerThread::currentActiveThreads());

    SharedPtr<Dispatcher> second = Dispatcher::instance();
    // The second dispatcher starts its own full set of workers; none of the first are left in the
    // count, as the check above showed.
    EXPECT_EQ(4, Container::WorkerThread::currentActiveThreads());
    SharedPtr<FakeConnection> c = exchange(second, "/t/echo");
    EXPECT_EQ(200, c->fakeResponse().status());
    // init=1 again: the plugin was unloaded and loaded afresh.
    EXPECT_NE(std::string::npos, c->fakeResponse().body().find(" init=1")) << c->fakeResponse().body();
    // Both dispatchers write to the same events file, so there are two inits but a single unload:
    // the second plugin is still loaded.
    EXPECT_EQ(2, countEvents("alpha init"));
    EXPECT_EQ(1, countEvents("alpha unload"));
}

TEST_F(DispatcherTest, DestroyAloneStopsAndJoinsTheLastReference) {
    SharedPtr<Dispatcher> d = Dispatcher::instance();
    EXPECT_EQ(200, exchange(d, "/t/echo")->fakeResponse().status());
    // Leaves the dispatcher held by destroy()'s side alone. Neither stop() nor join() is called
    // here, yet the events must show the full sequence.
    d.reset();
    Dispatcher::destroy();
    EXPECT_EQ(0, Container::WorkerThread::currentActiveThreads());
    EXPECT_EQ(list({"alpha init", "alpha stop", "alpha terminate", "alpha unload"}), events());
}

TEST_F(DispatcherTest, EmptyConnectionIsIgnored) {
    SharedPtr<Dispatcher> d = Dispatcher::instance();
    d->dispatch(SharedPtr<Container::HttpConnection>());
    // A normal request afterwards shows that the empty pointer was not queued for a worker to trip
    // over.
    EXPECT_EQ(200, exchange(d, "/t/echo")->fakeResponse().status());
}

TEST(DispatcherRoutes, ParsesTheTableAndSkipsMalformedEntries) {
    LogCapture log;
    typedef std::vector<std::pair<std::string, std::string> > Table;
    // Blanks around prefix and library are dropped, and "/c" without a closing slash is taken as
    // it stands. The outer parentheses keep the commas of the braced table from splitting the
    // macro's arguments.
    EXPECT_EQ((Table{{"/a/", "liba.so"}, {"/b/", "libb.so"}, {"/c", "libc.so"}}),
              Container::DispatcherImpl::parseRoutes(" /a/=liba.so, /b/ = libb.so ,,bad,=libx.so,/y/=,/c=libc.so"));
    // Three entries are reported: "bad" has no equals sign, "=libx.so" no prefix and "/y/=" no
    // library. The empty item between two commas is skipped without a line.
    EXPECT_EQ(3u, log.linesOf("Dispatcher", "Malformed route").size()) << log.dump();
    EXPECT_TRUE(Container::DispatcherImpl::parseRoutes("").empty());
}

TEST(DispatcherRoutes, DefaultPluginFolderIsWhereTheRuntimeLibraryIs) {
    // Opening libcontainer.so in the returned folder proves the location without fixing a path
    // that depends on the build.
    std::string folder = Container::DispatcherImpl::libraryFolder();
    std::ifstream lib(folder + "/libcontainer.so");
    EXPECT_TRUE(lib.good()) << folder;
}

}  // namespace
