// Deliverable: callsplugin. A browser's calls through Debian's lighttpd, the container and the
// dispatcher to the calls service and the Java fake telephony in this process's JVM.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CallsHarness.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/PhoneHost.h"

namespace vt = vorla::testing;

namespace {

// Plays one browser session over loopback HTTP against a host that serves the plugin under
// /ws/telephony/. The fixture starts a new host for each test and stops it afterwards. The test
// dials and polls the call, then puts a log entry straight into the Java fake and lists, updates
// and deletes it over HTTP. Its steps depend on one another: the ETag of the first list and the id
// of the entry are used by the later requests.
typedef vt::HttpReply Http;

class CallsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        host.reset(new vt::PhoneHost(dir, config, "/ws/telephony/=libcallsplugin.so", 2));
        // A fatal failure in SetUp keeps the test body from running against a host that did not
        // start.
        ASSERT_TRUE(host->start(false)) << host->failure();
    }
    void TearDown() override { host.reset(); }

    // One request as a browser's script sends it (POST and PUT with an empty body).
    Http send(const std::string& method, const std::string& target, const std::string& header = "") {
        // A given header needs its own line end. An empty one stays empty, since a lone line end
        // would close the header block early.
        return vt::httpRequest(host->port(), method, target, "", header.empty() ? "" : header + "\r\n");
    }

    // The host is built from dir and config, so both are declared before it; members are destroyed
    // in reverse order, and the host goes first.
    vt::TempDir dir;
    vt::ScopedConfig config;
    std::unique_ptr<vt::PhoneHost> host;
};

TEST_F(CallsEndToEnd, DialFollowTheCallThenWorkTheLog) {
    const Http dialled = send("POST", "/ws/telephony/calls?telNum=%2B15550100");
    ASSERT_EQ(201, dialled.status) << dialled.head;
    const std::string location = dialled.header("Location");
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(host->port()) + "/ws/telephony/calls/1", location);
    // The client names 0 as the state it last saw and learns that the call is now in state 2,
    // alerting.
    const Http state = send("GET", "/ws/telephony/calls/1?previousState=0&timeout=0.5");
    EXPECT_EQ(200, state.status) << state.head;
    EXPECT_EQ("{\"callStatus\":\"2\"}", state.body);
    // The number decodes to a quote, a semicolon and letters, which is refused with 400.
    EXPECT_EQ(400, send("POST", "/ws/telephony/calls?telNum=%22%3B%20rm").status);

    const int id = callstest::addEntry("+15550100", "Ada", "", "", "incoming,new", 30, 1767261600LL, "GSM");
    const Http list = send("GET", "/ws/telephony/log?sort=time-descending");
    ASSERT_EQ(200, list.status) << list.head;
    EXPECT_EQ("application/x-javascript; charset=utf-8", list.header("Content-Type"));
    EXPECT_NE(std::string::npos, list.body.find("\"sourceName\":\"Ada\",")) << list.body;
    EXPECT_NE(std::string::npos, list.body.find("],\"size\":1}")) << list.body;
    const std::string tag = list.header("ETag");
    ASSERT_FALSE(tag.empty()) << list.head;
    // The tag came from a sorted list, yet it holds for the plain one too: it stands for the log's
    // revision, not for the query.
    EXPECT_EQ(304, send("GET", "/ws/telephony/log", "If-None-Match: " + tag).status);

    EXPECT_EQ(200, send("PUT", "/ws/telephony/log/" + std::to_string(id)).status);
    // The update took away the new flag and changed the revision, so the old tag now brings a full
    // body.
    const Http updated = send("GET", "/ws/telephony/log", "If-None-Match: " + tag);
    EXPECT_EQ(200, updated.status);
    EXPECT_NE(std::string::npos, updated.body.find("\"flags\":[\"incoming\"]")) << updated.body;
    EXPECT_EQ(200, send("DELETE", "/ws/telephony/log/" + std::to_string(id)).status);
    EXPECT_EQ("{\"items\":[],\"size\":0}", send("GET", "/ws/telephony/log").body);
    // Deleting the same id again finds no entry, which turns the answer into 404.
    const Http gone = send("DELETE", "/ws/telephony/log/" + std::to_string(id));
    EXPECT_EQ(404, gone.status);
    EXPECT_EQ("Unable to delete call log, log id possibly invalid", gone.body);
    EXPECT_EQ(404, send("PATCH", "/ws/telephony/log/1").status);
}

}  // namespace
