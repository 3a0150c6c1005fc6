// Deliverable: mediaplugin. Requests from a browser through Debian's lighttpd, the container and
// the dispatcher to the media service, inside this process's JVM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Container.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/PhoneHost.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

using vt::HttpReply;

// Fixes the host at 127.0.0.1. extraHeaders goes in as raw header text, so the caller ends each
// line with \r\n itself, as the If-None-Match request below does.
HttpReply httpGet(int port, const std::string& path, const std::string& extraHeaders = "") {
    return vt::httpGet(port, path, "127.0.0.1", extraHeaders);
}

std::string headerOf(const HttpReply& r, const std::string& name) { return r.header(name); }

class MediaEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // dir and config are declared before host, so they exist when the host is built from them;
        // keep that order.
        host.reset(new vt::PhoneHost(dir, config, "/ws/content/=libmediaplugin.so", 2));
        port = host->port();
        // A fatal failure here makes gtest skip the test body, so no request goes to a host that
        // did not start.
        ASSERT_TRUE(host->start(false)) << host->failure();
    }
    // Destroys the host while dir and config, which it was built from, still exist.
    void TearDown() override { host.reset(); }

    vt::TempDir dir;
    vt::ScopedConfig config;
    std::unique_ptr<vt::PhoneHost> host;
    int port = 0;
};

TEST_F(MediaEndToEnd, FolderListingAndItsRevisionThroughLighttpd) {
    dir.writeFile("sd/a.txt", "abc");
    const std::string folder = dir.file("sd");
    HttpReply caps = httpGet(port, "/ws/content/capabilities");
    EXPECT_EQ(200, caps.status) << caps.head;
    EXPECT_EQ("{\"runMediaScanner\":1}", caps.body);

    // folder is an absolute path, so it joins on without a slash; %3A is an encoded colon.
    HttpReply list = httpGet(port, "/ws/content/files" + folder + "?searchQuery=maxDepth%3A1");
    ASSERT_EQ(200, list.status) << list.head;
    // The match stops after the size, 3 bytes for "abc", because the file's date differs from run
    // to run.
    EXPECT_NE(std::string::npos, list.body.find("{\"name\":\"a.txt\",\"folder\":\"" + folder + "\",\"size\":3,"));
    const std::string tag = headerOf(list, "ETag");
    ASSERT_FALSE(tag.empty()) << list.head;
    HttpReply cached = httpGet(port, "/ws/content/files" + folder + "?searchQuery=maxDepth%3A1", "If-None-Match: " + tag + "\r\n");
    EXPECT_EQ(304, cached.status) << cached.head;
    EXPECT_EQ(404, httpGet(port, "/ws/content/nothing").status);
}

}  // namespace
