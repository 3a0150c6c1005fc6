// Deliverable: e2e. A stop while handlers still wait on uploads whose clients went quiet or crawl:
// at the end of the grace period those requests are cut off, their temporary files go, every
// long poll the relay holds gets its 503, and the host has stopped soon after the grace period.
// The shipped lighttpd takes a body whole before a handler sees it (slow_clients_test); here it
// passes bodies on as they come, so that handlers do wait on their clients.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PhoneFixture.h"
#include "SlowUpload.h"
#include "vorla/testing/LoopbackHttp.h"

namespace vt = vorla::testing;

namespace {

const int GRACE = 2;
const std::string RELAY = "/ws/msgqueue/1.0/";
const char* const SHUTDOWN_TEXT = "The server is shutting down.";

struct StopCase {
    const char* name;
    int polls;
    int uploads;
    size_t announced;  // of each upload's file
    bool crawls;       // keeps sending after its first 100 kB, else goes quiet
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopWithUploadsInHandlers : public e2e::Phone, public ::testing::WithParamInterface<StopCase> {
protected:
    std::string routes() const override {
        return "/ws/msgqueue/1.0/=librelayplugin.so,/ws/fcgiphp/=libsitetoolsplugin.so";
    }
    void configure() override {
        config.set("WORKER_THREAD_GRACE_PERIOD", std::to_string(GRACE));
        // Workers for the polls beside those the uploads hold.
        config.set("WORKER_THREAD_COUNT", std::to_string(GetParam().uploads + 3));
        // The store makes its database from the schema in the data folder.
        std::filesystem::copy_file(vt::libDir() + "/schema_msgq.sql", data + "/schema_msgq.sql");
        destination = dir.mkdir("uploads");
        const std::string streaming = e2e::streamingLighttpdConf();
        ASSERT_FALSE(streaming.empty()) << "the shipped configuration no longer takes bodies whole";
        dir.writeFile("files/lighttpd.conf.in", streaming);
    }
    std::vector<std::string> filesInDestination() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(destination)) names.push_back(e.path().filename());
        return names;
    }
    std::string listing() const {
        std::string text;
        for (const std::string& name : filesInDestination()) text += name + "\n";
        return text;
    }
    void ok(const std::string& method, const std::string& target) {
        const vt::HttpReply reply = vt::httpRequest(port, method, target);
        ASSERT_EQ(200, reply.status) << method << " " << target << "\n" << reply.head << reply.body;
    }

    std::string destination;
};

TEST_P(StopWithUploadsInHandlers, CutsThemOffAndAnswersEveryHeldPoll) {
    const StopCase c = GetParam();
    vt::LogCapture log(Container::LOG_DEBUG);
    ok("PUT", RELAY + "queues/stop?user_id=pub");
    for (int i = 0; i < c.polls; ++i) ok("PUT", RELAY + "queues/stop/subscriptions/h" + std::to_string(i));
    if (HasFatalFailure()) return;
    void* relay = dlopen((vt::libDir() + "/librelayplugin.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, relay);
    auto pendingPolls = reinterpret_cast<int (*)()>(dlsym(relay, "relayReaderPendingPolls"));
    ASSERT_NE(nullptr, pendingPolls);

    // Each upload's handler has its temporary file open once the first 100 kB are in.
    std::vector<std::unique_ptr<e2e::SlowUpload> > uploads;
    for (int i = 0; i < c.uploads; ++i) {
        uploads.emplace_back(new e2e::SlowUpload(port, destination, c.announced));
        ASSERT_TRUE(uploads.back()->connected());
        ASSERT_TRUE(uploads.back()->send(std::string(100 * 1024, 'u')));
    }
    ASSERT_TRUE(vt::waitUntil([&] { return filesInDestination().size() == static_cast<size_t>(c.uploads); }, 30))
        << listing() << log.dump();
    for (const std::string& name : filesInDestination()) EXPECT_EQ(0u, name.find(".tmp-")) << name;
    if (c.crawls) {
        for (auto& u : uploads) u->crawl();
    }

    std::vector<vt::HttpReply> replies(static_cast<size_t>(c.polls));
    std::vector<std::thread> polls;
    for (int i = 0; i < c.polls; ++i) {
        polls.emplace_back([&, i] {
            replies[static_cast<size_t>(i)] =
                vt::httpGet(port, RELAY + "h" + std::to_string(i) + "/messages-with-bodies/0/10?timeout=600");
        });
    }
    const bool held = vt::waitUntil([&] { return pendingPolls() == c.polls; }, 30);
    EXPECT_TRUE(held) << pendingPolls();

    const auto before = std::chrono::steady_clock::now();
    stop();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    for (std::thread& t : polls) t.join();
    dlclose(relay);

    EXPECT_LT(took, GRACE + 4.0) << log.dump();
    // The uploads held their workers to the end of the grace period, and were cut off then.
    EXPECT_GE(took, GRACE - 0.5);
    EXPECT_TRUE(log.contains("Grace period over with requests still in handlers: " + std::to_string(c.uploads) +
                             " cut off"))
        << log.dump();
    EXPECT_FALSE(log.contains("Timed out waiting for worker threads")) << log.dump();
    EXPECT_TRUE(log.contains("shutdown request acknowledged by cgihost")) << log.dump();
    EXPECT_FALSE(running());
    // Neither a temporary file nor a part of an upload is left.
    EXPECT_EQ("", listing());
    int wrong = 0;
    for (size_t i = 0; i < replies.size() && held; ++i) {
        const bool right = replies[i].status == 503 && replies[i].body == SHUTDOWN_TEXT;
        if (!right && wrong++ < 3) ADD_FAILURE() << "poll " << i << ": " << replies[i].head << "\n" << replies[i].body;
    }
    EXPECT_EQ(0, wrong) << "of " << replies.size() << " polls";
}

INSTANTIATE_TEST_SUITE_P(Uploads, StopWithUploadsInHandlers,
                         ::testing::Values(StopCase{"OneGoneQuiet", 50, 1, 1024 * 1024, false},
                                           StopCase{"ThreeCrawling", 100, 3, 50 * 1024 * 1024, true}),
                         [](const ::testing::TestParamInfo<StopCase>& p) { return std::string(p.param.name); });

}  // namespace
