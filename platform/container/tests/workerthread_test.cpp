// Worker threads: the shutdown URLs, the live count, the wait that the host's stop handshake
// relies on and the cut-off of requests that outlive it, with the real dispatcher and its real
// worker threads.
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "Container.h"
#include "Dispatcher.h"
#include "vorla/testing/HttpDoubles.h"
#include "vorla/testing/Testing.h"

using Container::Dispatcher;
using Container::SharedPtr;
using vorla::testing::FakeConnection;
using vorla::testing::makeFakeConnection;
namespace WorkerThread = Container::WorkerThread;

namespace {

const char* const SHUTDOWN_URL = "/ws/shutdown/0a1b2c3d4e5f";

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A body read from a socket, as the container reads one from the web server: a read waits until
// the client sends more, or the socket is shut down.
class SocketBody : public std::streambuf {
public:
    explicit SocketBody(int fd) : _fd(fd) {}

protected:
    int_type underflow() override {
        ssize_t n;
        do {
            n = ::read(_fd, _buffer, sizeof _buffer);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return traits_type::eof();
        setg(_buffer, _buffer, _buffer + n);
        return traits_type::to_int_type(_buffer[0]);
    }

private:
    int _fd;
    char _buffer[64];
};

class SocketRequest : public vorla::testing::FakeRequest {
public:
    explicit SocketRequest(int fd) : _body(fd), _in(&_body) {}
    std::istream& inputStream() override { return _in; }

private:
    SocketBody _body;
    std::istream _in;
};

// A POST whose body the test sends through its end of a socket pair; abortTransport() shuts the
// request's end down, as the container's connection does.
class StreamedConnection : public FakeConnection {
public:
    explicit StreamedConnection(const std::string& target) : _request(makeSockets(_fds)) {
        _request.setMethod("POST");
        _request.setTarget(target);
    }
    ~StreamedConnection() override {
        for (int fd : _fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    Container::HttpRequest& request() override { return _request; }
    Container::HttpRequestImpl& requestImpl() override { return _request; }
    void abortTransport() override {
        ++_aborts;
        ::shutdown(_fds[0], SHUT_RDWR);
    }

    // Sends part of the body and leaves the socket open.
    bool send(const std::string& bytes) {
        return ::send(_fds[1], bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    int aborts() const { return _aborts.load(); }

private:
    static int makeSockets(int* fds) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fds[0] = fds[1] = -1;
        return fds[0];
    }
    int _fds[2] = {-1, -1};
    SocketRequest _request;
    std::atomic<int> _aborts{0};
};

class WorkerThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.set("DISPATCHER_TEST_EVENTS", dir.file("events"));
        // Everything under /ws/ goes to the test plugin, the shutdown URL included.
        config.set("DISPATCHER_ROUTES", "/ws/=libdispatcher_test_plugin.so");
        WorkerThread::clearShutdownUrls();
        WorkerThread::setShutdownUrl("/ws/shutdown/ffff");  // another thread's, as the host registers two
        WorkerThread::setShutdownUrl(SHUTDOWN_URL);
    }
    void TearDown() override {
        Dispatcher::destroy();
        WorkerThread::clearShutdownUrls();
    }
    SharedPtr<FakeConnection> send(const SharedPtr<Dispatcher>& d, const std::string& target) {
        SharedPtr<FakeConnection> c = makeFakeConnection("GET", target);
        d->dispatch(c);
        return c;
    }
    bool eventSeen(const std::string& e) { return eventCount(e) > 0; }
    int eventCount(const std::string& e) {
        std::ifstream in(dir.file("events"));
        std::string line;
        int count = 0;
        while (std::getline(in, line)) count += line == e ? 1 : 0;
        return count;
    }

    vorla::testing::TempDir dir;
    vorla::testing::ScopedConfig config;
};

TEST(WorkerThreadUrls, OnlyRegisteredPathsMatchExactly) {
    WorkerThread::clearShutdownUrls();
    EXPECT_FALSE(WorkerThread::isShutdownUrl(SHUTDOWN_URL));
    WorkerThread::setShutdownUrl(SHUTDOWN_URL);
    WorkerThread::setShutdownUrl("/ws/shutdown/1");
    WorkerThread::setShutdownUrl("");  // ignored: an empty path must not end workers
    EXPECT_TRUE(WorkerThread::isShutdownUrl(SHUTDOWN_URL));
    EXPECT_TRUE(WorkerThread::isShutdownUrl("/ws/shutdown/1"));
    for (const char* other : {"/ws/shutdown/", "/ws/shutdown", "/ws/shutdown/0a1b2c3d4e5", "/ws/shutdown/0a1b2c3d4e5f0",
                              "/ws/shutdown/0A1B2C3D4E5F", "/ws/shutdown/10", ""}) {
        EXPECT_FALSE(WorkerThread::isShutdownUrl(other)) << other;
    }
    WorkerThread::clearShutdownUrls();
    EXPECT_FALSE(WorkerThread::isShutdownUrl(SHUTDOWN_URL));
    EXPECT_FALSE(WorkerThread::isShutdownUrl("/ws/shutdown/1"));
}

TEST(WorkerThreadCount, NoWorkersMeansTheWaitSucceedsAtOnce) {
    EXPECT_EQ(0, WorkerThread::currentActiveThreads());
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    EXPECT_TRUE(WorkerThread::waitForThreads(5));
    EXPECT_LT(secondsSince(start), 1.0);
}

TEST_F(WorkerThreadTest, EachShutdownUrlEndsExactlyOneWorker) {
    config.set("WORKER_THREAD_COUNT", "3");
    SharedPtr<Dispatcher> d = Dispatcher::instance();
    EXPECT_EQ(3, WorkerThread::currentActiveThreads());
    EXPECT_FALSE(WorkerThread::waitForThreads(0));

    SharedPtr<FakeConnection> first = send(d, SHUTDOWN_URL);
    ASSERT_TRUE(first->waitForClose(5));
    EXPECT_EQ("Status: 200\r\nContent-Length: 0\r\n\r\n", first->fakeResponse().raw());
    EXPECT_EQ(1, first->closeCount());
    ASSERT_TRUE(vorla::testing::waitUntil([] { return WorkerThread::currentActiveThreads() == 2; }, 5));

    // Two workers still live: the wait times out after the grace period.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WorkerThread::waitForThreads(1));
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_EQ(2, WorkerThread::currentActiveThreads());

    // The query is not part of the path that is matched.
    SharedPtr<FakeConnection> second = send(d, std::string(SHUTDOWN_URL) + "?n=2");
    SharedPtr<FakeConnection> third = send(d, SHUTDOWN_URL);
    EXPECT_TRUE(WorkerThread::waitForThreads(5));
    EXPECT_EQ(0, WorkerThread::currentActiveThreads());
    EXPECT_EQ(200, second->fakeResponse().status());
    EXPECT_EQ(200, third->fakeResponse().status());
    // None of them reached a plugin.
    EXPECT_FALSE(eventSeen("alpha init"));

    // No worker is left to take this one; stop answers it.
    SharedPtr<FakeConnection> orphan = send(d, "/ws/x/echo");
    EXPECT_EQ(0, orphan->closeCount());
    d->stop();
    EXPECT_EQ(1, orphan->closeCount());
    EXPECT_EQ(503, orphan->fakeResponse().status());
    d->join();
}

TEST_F(WorkerThreadTest, BusyWorkerCountsAsLiveUntilItsRequestEnds) {
    config.set("WORKER_THREAD_COUNT", "2");
    SharedPtr<Dispatcher> d = Dispatcher::instance();
    SharedPtr<FakeConnection> held = send(d, "/ws/x/hold");
    ASSERT_TRUE(vorla::testing::waitUntil([this] { return eventSeen("alpha hold"); }, 5));

    SharedPtr<FakeConnection> wake = send(d, SHUTDOWN_URL);
    ASSERT_TRUE(wake->waitForClose(5));
    ASSERT_TRUE(vorla::testing::waitUntil([] { return WorkerThread::currentActiveThreads() == 1; }, 5));
    EXPECT_FALSE(WorkerThread::waitForThreads(0));

    // Stopping releases the held request; its worker then ends as well.
    d->stop();
    EXPECT_TRUE(WorkerThread::waitForThreads(5));
    EXPECT_EQ("released", held->fakeResponse().body());
    d->join();
}

// What a stop does when the grace period ends with handlers still waiting for their clients.
TEST_F(WorkerThreadTest, EndActiveRequestsCutsOffTheRequestsInHandlersOnly) {
    config.set("WORKER_THREAD_COUNT", "2");
    SharedPtr<Dispatcher> d = Dispatcher::instance();
    EXPECT_EQ(0, WorkerThread::endActiveRequests()) << "idle workers have nothing to cut off";

    // Two uploads whose clients went quiet part of the way, holding both workers; a third
    // request waits in the queue behind them.
    const std::string sent[] = {"12345", "1234567"};
    std::vector<SharedPtr<StreamedConnection> > stalled;
    for (const std::string& part : sent) {
        SharedPtr<StreamedConnection> c(new StreamedConnection("/ws/x/body"));
        ASSERT_TRUE(c->send(part));
        d->dispatch(c);
        stalled.push_back(c);
    }
    ASSERT_TRUE(vorla::testing::waitUntil([this] { return eventCount("alpha body") == 2; }, 5));
    SharedPtr<StreamedConnection> queued(new StreamedConnection("/ws/x/echo"));
    d->dispatch(queued);
    EXPECT_FALSE(WorkerThread::waitForThreads(0));
    for (const auto& c : stalled) EXPECT_EQ(0, c->closeCount()) << "a handler returned with its client still there";

    EXPECT_EQ(2, WorkerThread::endActiveRequests());
    for (size_t i = 0; i < stalled.size(); ++i) {
        ASSERT_TRUE(stalled[i]->waitForClose(5)) << i;
        EXPECT_EQ(1, stalled[i]->aborts()) << i;
        // The handler saw its body end where the client stopped, and returned.
        EXPECT_EQ("read " + std::to_string(sent[i].size()), stalled[i]->fakeResponse().body()) << i;
    }
    // The queued request was not in a handler: it is served as usual by a worker set free.
    ASSERT_TRUE(queued->waitForClose(5));
    EXPECT_EQ(200, queued->fakeResponse().status());
    EXPECT_EQ(0, queued->aborts());

    // Both workers are free for their wake-ups, and the host's wait then succeeds.
    send(d, SHUTDOWN_URL);
    send(d, SHUTDOWN_URL);
    EXPECT_TRUE(WorkerThread::waitForThreads(5));
    EXPECT_EQ(0, WorkerThread::endActiveRequests());
    d->stop();
    d->join();
}

TEST_F(WorkerThreadTest, PoolSizeComesFromTheSettingWithinBounds) {
    struct Case {
        const char* setting;
        int workers;
        bool warned;
    };
    // unset: the default; out of range: the nearest bound, with a warning
    const Case cases[] = {{nullptr, 8, false}, {"2", 2, false}, {"0", 1, true}, {"-4", 1, true}, {"300", 256, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        vorla::testing::LogCapture log;
        if (c.setting) {
            config.set("WORKER_THREAD_COUNT", c.setting);
        } else {
            config.unset("WORKER_THREAD_COUNT");
        }
        SharedPtr<Dispatcher> d = Dispatcher::instance();
        EXPECT_EQ(c.workers, WorkerThread::currentActiveThreads());
        EXPECT_EQ(c.warned ? 1u : 0u, log.linesOf("Dispatcher", "out of range").size()) << log.dump();
        d.reset();
        Dispatcher::destroy();
        EXPECT_EQ(0, WorkerThread::currentActiveThreads());
    }
}

TEST_F(WorkerThreadTest, StoppedDispatcherEndsEveryWorker) {
    config.set("WORKER_THREAD_COUNT", "5");
    SharedPtr<Dispatcher> d = Dispatcher::instance();
    EXPECT_EQ(5, WorkerThread::currentActiveThreads());
    d->stop();
    EXPECT_TRUE(WorkerThread::waitForThreads(5));
    d->join();
    EXPECT_EQ(0, WorkerThread::currentActiveThreads());
}

}  // namespace
