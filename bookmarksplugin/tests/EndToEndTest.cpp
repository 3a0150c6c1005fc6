// Deliverable: bookmarksplugin. A browser's bookmarks through Debian's lighttpd, the container
// and the dispatcher, to the bookmarks service and the Java fake store in this process's JVM.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/PhoneHost.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

class BookmarksEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        host.reset(new vt::PhoneHost(dir, config, "/ws/browser/bookmarks=libbookmarksplugin.so", 2));
        ASSERT_TRUE(host->start(false)) << host->failure();
    }
    void TearDown() override { host.reset(); }

    // One request as a browser's script sends it; the reply's body and headers stay for the checks.
    int fetch(const std::string& method, const std::string& target, const std::string& ifNoneMatch = "") {
        last = vt::httpRequest(host->port(), method, target, "",
                               ifNoneMatch.empty() ? "" : "If-None-Match: " + ifNoneMatch + "\r\n");
        body = last.body;
        return last.status;
    }

    // A header of the last reply ("" when absent).
    std::string header(const std::string& name) const { return last.header(name); }

    vt::HttpReply last;
    vt::TempDir dir;
    vt::ScopedConfig config;
    std::unique_ptr<vt::PhoneHost> host;
    std::string body;
};

TEST_F(BookmarksEndToEnd, AddListGetEditDelete) {
    ASSERT_EQ(201, fetch("POST", "/ws/browser/bookmarks?url=http%3A%2F%2Fa.example%2F&title=A%20%22quoted%22")) << last.head;
    const std::string base = "http://127.0.0.1:" + std::to_string(host->port());
    EXPECT_EQ(base + "/ws/browser/bookmarks/1", header("Location"));

    ASSERT_EQ(200, fetch("GET", "/ws/browser/bookmarks?sort=title-ascending")) << last.head;
    EXPECT_EQ("{\"items\":[{\"id\":\"1\",\"url\":\"http://a.example/\",\"title\":\"A \\\"quoted\\\"\"}],\"size\":1}", body);
    const std::string tag = header("ETag");
    ASSERT_EQ("W\"2\"", tag);
    EXPECT_EQ(304, fetch("GET", "/ws/browser/bookmarks", tag));
    EXPECT_EQ("", body);

    ASSERT_EQ(200, fetch("GET", "/ws/browser/bookmarks/1"));
    EXPECT_EQ("{\"id\":\"1\",\"url\":\"http://a.example/\",\"title\":\"A \\\"quoted\\\"\"}", body);
    EXPECT_EQ(200, fetch("PUT", "/ws/browser/bookmarks/1?url=http%3A%2F%2Fb.example%2F&title=B"));
    EXPECT_EQ(200, fetch("GET", "/ws/browser/bookmarks", tag));
    EXPECT_EQ("{\"items\":[{\"id\":\"1\",\"url\":\"http://b.example/\",\"title\":\"B\"}],\"size\":1}", body);
    EXPECT_EQ(200, fetch("DELETE", "/ws/browser/bookmarks/1"));
    EXPECT_EQ(404, fetch("GET", "/ws/browser/bookmarks/1"));
    EXPECT_EQ("Invalid bookMark ID", body);
    EXPECT_EQ(400, fetch("POST", "/ws/browser/bookmarks?title=no-url"));
    EXPECT_EQ("url not specified", body);
    EXPECT_EQ(404, fetch("POST", "/ws/browser/bookmarks/1?url=x"));
    EXPECT_EQ(200, fetch("GET", "/ws/browser/bookmarks"));
    EXPECT_EQ("{\"items\":[],\"size\":0}", body);
}

// The container decodes the path once: "%25" in an id's segment is a percent sign, so "%2531" is
// the id "%31" (no bookmark) and "1%2500" the id "1%00" (no NUL); bookmark 1 is never touched.
TEST_F(BookmarksEndToEnd, AnEncodedPercentInTheIdIsAPercent) {
    ASSERT_EQ(201, fetch("POST", "/ws/browser/bookmarks?url=u&title=t")) << last.head;
    ASSERT_EQ("http://127.0.0.1:" + std::to_string(host->port()) + "/ws/browser/bookmarks/1", header("Location"));
    const struct {
        const char* method;
        const char* target;
        const char* body;
    } cases[] = {
        {"GET", "/ws/browser/bookmarks/%2531", "Invalid bookMark ID"},
        {"PUT", "/ws/browser/bookmarks/%2531?url=x", "Invalid bookmark ID. Failed to edit"},
        {"DELETE", "/ws/browser/bookmarks/%2531", "Invalid bookmark ID. Failed to delete"},
        {"GET", "/ws/browser/bookmarks/1%2500", "Invalid bookMark ID"},
        {"PUT", "/ws/browser/bookmarks/1%2500?url=x", "Invalid bookmark ID. Failed to edit"},
        {"DELETE", "/ws/browser/bookmarks/1%2500", "Invalid bookmark ID. Failed to delete"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(404, fetch(c.method, c.target)) << c.method << " " << c.target << "\n" << last.head;
        EXPECT_EQ(c.body, body) << c.method << " " << c.target;
    }
    ASSERT_EQ(200, fetch("GET", "/ws/browser/bookmarks/1"));
    EXPECT_EQ("{\"id\":\"1\",\"url\":\"u\",\"title\":\"t\"}", body);

    // An id of Java's with a percent sign: its Location, requested as it is, finds it again.
    vt::callStaticVoidText("com.norvane.vorla.service.browser.FakeBookmarks", "setNextId", "50%31 off");
    ASSERT_EQ(201, fetch("POST", "/ws/browser/bookmarks?url=v")) << last.head;
    const std::string base = "http://127.0.0.1:" + std::to_string(host->port());
    const std::string location = header("Location");
    ASSERT_EQ(base + "/ws/browser/bookmarks/50%2531%20off", location);
    ASSERT_EQ(200, fetch("GET", location.substr(base.size())));
    EXPECT_EQ("{\"id\":\"50%31 off\",\"url\":\"v\",\"title\":\"\"}", body);
}

}  // namespace
