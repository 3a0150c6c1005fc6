// Deliverable: sitetoolsplugin. The plugin loaded with dlopen as the dispatcher loads it: its
// entry, its descriptor and the prefix routes.
#include <string.h>

#include <gtest/gtest.h>

#include <string>

#include "Plugin.h"
#include "vorla/testing/PluginClient.h"
#include "vorla/testing/PluginLoader.h"
#include "vorla/testing/Testing.h"

namespace {

namespace vt = vorla::testing;

// Loads the built plugin library and sends fake requests through its entry, then compares status,
// headers, body and log text. The descriptor sits in a function-local static, so the library is
// opened and entered once, on first use, and the tests in this process share it. Each request gets
// its own client, while storage roots and document root are set per test or per call.
const PluginDescriptor& plugin() {
    static const PluginDescriptor* descriptor = vt::enterPlugin(vt::openPluginLibrary("libsitetoolsplugin.so"));
    return *descriptor;
}

// The default document root does not exist, so a test that passes none cannot depend on files left
// on the machine.
vt::PluginReply send(const std::string& method, const std::string& target, const std::string& documentRoot = "/nonexistent") {
    return vt::PluginClient(plugin()).send(method, target, {}, "",
                                           [&](vt::FakeRequest& req) { req.setDocumentRoot(documentRoot); });
}

TEST(SiteToolsPlugin, DescriptorServesRequestsOnly) {
    const PluginDescriptor& d = plugin();
    // Must stop the test here: the expected descriptor copies this pointer from the real one, so
    // the byte comparison could not notice a null.
    ASSERT_NE(nullptr, d.handleRequest);
    // Every other word of the eight is empty.
    const PluginDescriptor expected = {1, nullptr, nullptr, nullptr, d.handleRequest, nullptr, nullptr, nullptr};
    EXPECT_EQ(0, memcmp(&expected, &d, sizeof d));
}

TEST(SiteToolsPlugin, EachPrefixReachesItsHandler) {
    vt::TempDir dir;
    vt::ScopedConfig config("STORAGE_ROOTS", dir.path());
    // Only the application folder is made. The ws_get_cwd rows still expect a path ending in
    // /images, so that answer does not need the folder to exist.
    dir.mkdir("www/apps/Tuvolan");
    // The rows pin the matching rules. A name matches as a prefix (ws_get_cwdX answers like
    // ws_get_cwd), case counts (SSD and Switch are unknown), and the path is compared undecoded,
    // so %73sd is not ssd.
    const struct {
        std::string target;
        int status;
        std::string contentType;
        std::string bodyStart;
    } cases[] = {
        {"/ws/fcgiphp/ws_get_cwd", 200, "text/plain; charset=utf-8", dir.path() + "/www/apps/Tuvolan/images"},
        {"/ws/fcgiphp/ws_get_cwdX", 200, "text/plain; charset=utf-8", dir.path() + "/www/apps/Tuvolan/images"},
        {"/ws/fcgiphp/createBlankPlaceHolder", 200, "text/html; charset=utf-8", "<?xml version='1.0' encoding='UTF-8' ?>"},
        {"/ws/fcgiphp/settingsManager", 200, "application/x-javascript; charset=utf-8", "{}"},
        {"/ws/fcgiphp/ws_get_dir", 404, "", ""},
        {"/ws/fcgiphp/createMediaPlayer", 200, "text/html; charset=utf-8", "<?xml version='1.0' encoding='utf-8'?>"},
        {"/ws/fcgiphp/detectLanguage", 200, "application/x-javascript; charset=utf-8", "{\"defaultLanguage\":"},
        {"/ws/fcgiphp/switch", 302, "", ""},
        {"/ws/fcgiphp/MusicPlaylistSettings?action=load", 200, "application/x-javascript", "{\"repeat\":\"0\""},
        {"/ws/fcgiphp/MusicPlaylist", 200, "text/html", "[]"},
        {"/ws/fcgiphp/ssd", 200, "application/x-java-jnlp-file; name=ssd.jnlp", "<?xml"},
        {"/ws/fcgiphp/ws_write_file", 200, "text/html", "{\"status\":\"failure\", \"description\":\"in file is not set\"}"},
        {"/ws/fcgiphp/julf", 400, "", ""},
        {"/ws/fcgiphp/julf/x", 400, "", ""},
        {"/ws/fcgiphp/", 404, "text/plain; charset=utf-8", "Unable to locate URL"},
        {"/ws/fcgiphp/other", 404, "text/plain; charset=utf-8", "Unable to locate URL"},
        {"/ws/fcgiphp/SSD", 404, "text/plain; charset=utf-8", "Unable to locate URL"},
        {"/ws/fcgiphp/Switch", 404, "text/plain; charset=utf-8", "Unable to locate URL"},
        {"/ws/fcgiphp", 404, "text/plain; charset=utf-8", "Unable to locate URL"},
        {"/ws/fcgiphp/%73sd", 404, "text/plain; charset=utf-8", "Unable to locate URL"},
    };
    for (const auto& c : cases) {
        vt::PluginReply a = send("GET", c.target, dir.path());
        EXPECT_EQ(c.status, a.status()) << c.target;
        EXPECT_EQ(c.contentType, a.header("Content-Type")) << c.target;
        // Finding the text at position 0 makes this a starts-with check. An empty bodyStart
        // matches whatever body came, so those rows check only status and content type.
        EXPECT_EQ(0u, a.body().find(c.bodyStart)) << c.target << ": " << a.body().substr(0, 60);
    }
    // The longer name is tested first: each of the two reaches its own handler.
    EXPECT_EQ("{\"status\": \"error\", \"description\":\"Don't know such action\"}",
              send("GET", "/ws/fcgiphp/MusicPlaylistSettings", dir.path()).body());
    // The query that loads the player settings does not change the route: the name alone decides,
    // and the missing playlist lists as empty.
    EXPECT_EQ("[]", send("GET", "/ws/fcgiphp/MusicPlaylist?action=load", dir.path()).body());
}

TEST(SiteToolsPlugin, EveryMethodReachesTheHandler) {
    for (const char* method : {"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS"}) {
        vt::PluginReply a = send(method, "/ws/fcgiphp/detectLanguage");
        EXPECT_EQ(200, a.status()) << method;
        // HEAD is held to the same body as GET: at this level the reply still carries it.
        EXPECT_EQ("{\"defaultLanguage\":\"en-GB\"}", a.body()) << method;
        EXPECT_EQ(302, send(method, "/ws/fcgiphp/switch").status()) << method;
    }
}

TEST(SiteToolsPlugin, RequestTextIsLoggedAsData) {
    vt::LogCapture capture;
    // Method and path hold printf conversions. They must reach the log as arguments, never as the
    // format, or the exact texts below would not appear.
    vt::PluginReply a = send("G%s%n%x", "/ws/fcgiphp/%s%n%d/unknown");
    EXPECT_EQ(404, a.status());
    EXPECT_TRUE(capture.contains("Method - G%s%n%x")) << capture.dump();
    EXPECT_TRUE(capture.contains("File - /ws/fcgiphp/%s%n%d/unknown")) << capture.dump();
    EXPECT_TRUE(capture.contains("handleSystemRequest url =/ws/fcgiphp/%s%n%d/unknown")) << capture.dump();
}

}  // namespace
