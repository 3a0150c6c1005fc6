// Deliverable: mediaplugin. Requests from a browser through Debian's lighttpd, the container and
// the dispatcher to the media service, inside this process's JVM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "Container.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

using vt::HttpReply;

HttpReply httpGet(int port, const std::string& path, const std::string& extraHeaders = "") {
    return vt::httpGet(port, path, "127.0.0.1", extraHeaders);
}

std::string headerOf(const HttpReply& r, const std::string& name) { return r.header(name); }

class MediaEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        data = dir.mkdir("files");
        dir.mkdir("files/tmp");
        dir.writeFile("files/www/index.html", "<html></html>\n");
        ASSERT_EQ(0, symlink((vt::libDir() + "/liblighttpd.so").c_str(), (data + "/liblighttpd.so").c_str()));
        ASSERT_EQ(0, symlink((vt::libDir() + "/libcgihost.so").c_str(), (data + "/cgihost.so").c_str()));
        port = vt::freeLoopbackPort();
        config.set("APP_DATA_FOLDER", data);
        config.set("SERVER_PORT", std::to_string(port));
        config.set("SERVER_BIND_ADDRESS", "127.0.0.1");
        config.set("PLUGIN_FOLDER", vt::libDir());
        config.set("DISPATCHER_ROUTES", "/ws/content/=libmediaplugin.so");
        config.set("SECURITY_MANAGER_FILE_PATH", data + "/security.xml");
        config.set("WORKER_THREAD_COUNT", "2");
        vt::resetJavaFakes();
        // Loaded through Java code, so that the library belongs to the application's class loader.
        vt::callStaticVoid("com.norvane.vorla.testing.TestControl", "load", "(Ljava/lang/String;)V",
                           vt::javaString(vt::libDir() + "/libhttphost.so"));
        vt::callStaticVoid("com.norvane.vorla.service.httphost.HttpHostJNI", "start", "()V");
        started = true;
        ASSERT_TRUE(vt::waitUntil([&] { return httpGet(port, "/www/index.html").status == 200; }, 20.0))
            << "lighttpd never answered on port " << port;
    }
    void TearDown() override {
        if (!started) return;
        vt::callStaticVoid("com.norvane.vorla.service.httphost.HttpHostJNI", "stop", "()V");
        vt::callStaticVoid("com.norvane.vorla.service.httphost.HttpHostJNI", "join", "()V");
    }

    vt::TempDir dir;
    vt::ScopedConfig config;
    std::string data;
    int port = 0;
    bool started = false;
};

TEST_F(MediaEndToEnd, FolderListingAndItsRevisionThroughLighttpd) {
    dir.writeFile("sd/a.txt", "abc");
    const std::string folder = dir.file("sd");
    HttpReply caps = httpGet(port, "/ws/content/capabilities");
    EXPECT_EQ(200, caps.status) << caps.head;
    EXPECT_EQ("{\"runMediaScanner\":1}", caps.body);

    HttpReply list = httpGet(port, "/ws/content/files" + folder + "?searchQuery=maxDepth%3A1");
    ASSERT_EQ(200, list.status) << list.head;
    EXPECT_NE(std::string::npos, list.body.find("{\"name\":\"a.txt\",\"folder\":\"" + folder + "\",\"size\":3,"));
    const std::string tag = headerOf(list, "ETag");
    ASSERT_FALSE(tag.empty()) << list.head;
    HttpReply cached = httpGet(port, "/ws/content/files" + folder + "?searchQuery=maxDepth%3A1", "If-None-Match: " + tag + "\r\n");
    EXPECT_EQ(304, cached.status) << cached.head;
    EXPECT_EQ(404, httpGet(port, "/ws/content/nothing").status);
}

}  // namespace
