// Deliverable: devicestateplugin. Requests from a browser through Debian's lighttpd, the
// container and the dispatcher to the device state service, inside this process's JVM.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/PhoneHost.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

// Sends HTTP requests to a phone host on the loopback and compares status and exact body text, so
// a reply counts only after it has crossed the web server, the container and the dispatcher. The
// fixture builds a new host for each test, with one route that maps /ws/system/ to the plugin
// library, and takes it down afterwards. Folder settings point into a temporary directory, so
// folders made by the service can be looked up on disk. Requests within a test share the fake
// device, so the speaker test depends on the order of its steps.
class DeviceStateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        host.reset(new vt::PhoneHost(dir, config, "/ws/system/=libdevicestateplugin.so", 2));
        // The settings go in before start(), so the host comes up with the media folders already
        // pointing into the temporary directory.
        config.set("SYS_DCIM_FOLDER", dir.file("card/DCIM"));
        config.set("SYS_MEDIA_IMAGE_FOLDER", dir.file("card/DCIM/Camera"));
        config.set("SYS_MEDIA_VIDEO_FOLDER", dir.file("card/Movies"));
        config.set("SYS_MEDIA_MUSIC_FOLDER", dir.file("card/Music"));
        // A fatal failure in SetUp makes gtest skip the test body, so no request is sent to a host
        // that did not start.
        ASSERT_TRUE(host->start(false)) << host->failure();
    }
    void TearDown() override { host.reset(); }

    // One request as a browser's script sends it (PUT with an empty body).
    vt::HttpReply send(const std::string& method, const std::string& target) {
        return vt::httpRequest(host->port(), method, target);
    }

    bool folder(const std::string& rel) {
        struct stat st;
        return ::stat(dir.file(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    // Members are destroyed in reverse order, so the directory and the settings outlive the host
    // that was built from them.
    vt::TempDir dir;
    vt::ScopedConfig config;
    std::unique_ptr<vt::PhoneHost> host;
};

TEST_F(DeviceStateEndToEnd, TheCombinedStateAndTheBatteryThroughLighttpd) {
    vt::HttpReply state = send("GET", "/ws/system/state");
    ASSERT_EQ(200, state.status) << state.head << state.body;
    EXPECT_EQ("{\"batlevel\":0.85,\"charging\":1,\"androidVersion\":8,\"accessNetworkStrength\":0.75,\"wifiSignalStrength\":0.5,"
              "\"totalInternalBlocks\":2000,\"freeInternalBlocks\":1000,\"blockSizeInternal\":4096,\"totalExternalBlocks\":8000,"
              "\"freeExternalBlocks\":6000,\"blockSizeExternal\":32768,\"speaker\":0,\"hasTelephony\":1}",
              state.body);
    EXPECT_NE(std::string::npos, state.head.find("Content-Type: application/x-javascript; charset=utf-8")) << state.head;
    vt::HttpReply battery = send("GET", "/ws/system/state/battery");
    EXPECT_EQ(200, battery.status);
    // The battery alone puts androidVersion before charging, the reverse of the combined state
    // above. The comparison is by text, so field order counts.
    EXPECT_EQ("{\"batlevel\":0.85,\"androidVersion\":8,\"charging\":1}", battery.body);
    vt::HttpReply missing = send("GET", "/ws/system/nothing");
    EXPECT_EQ(404, missing.status);
    EXPECT_EQ("Unable to locate URL", missing.body);
}

TEST_F(DeviceStateEndToEnd, TheSpeakerSwitchesOnAndOff) {
    EXPECT_EQ("{\"speaker\":0}", send("GET", "/ws/system/state/peripherals/speaker").body);
    vt::HttpReply on = send("PUT", "/ws/system/state/peripherals/speaker?speaker=1");
    EXPECT_EQ(200, on.status) << on.head << on.body;
    EXPECT_EQ("", on.body);
    EXPECT_EQ("{\"speaker\":1}", send("GET", "/ws/system/state/peripherals").body);
    EXPECT_EQ(200, send("PUT", "/ws/system/state/peripherals/speaker?speaker=0").status);
    EXPECT_EQ("{\"speaker\":0}", send("GET", "/ws/system/state/peripherals/speaker").body);
    vt::HttpReply bad = send("PUT", "/ws/system/state/peripherals/speaker?speaker=2");
    EXPECT_EQ(400, bad.status);
    EXPECT_EQ("invalid speaker value", bad.body);
    // The refused value must leave the speaker as it was, so this read still gives 0.
    EXPECT_EQ("{\"speaker\":0}", send("GET", "/ws/system/state/peripherals/speaker").body);
}

TEST_F(DeviceStateEndToEnd, TheFolderSummaryMakesItsFolders) {
    vt::HttpReply r = send("GET", "/ws/system/filesystem");
    ASSERT_EQ(200, r.status) << r.head << r.body;
    EXPECT_EQ("{\"imageFolder\":\"" + dir.file("card/DCIM/Camera") + "\",\"videoFolder\":\"" + dir.file("card/Movies") +
                  "\",\"musicFolder\":\"" + dir.file("card/Music") + "\",\"explorerRootFolder\":\"\",\"rootFolder\":\"\"}",
              r.body);
    // The reply only repeats the settings; these checks show that the folders exist.
    EXPECT_TRUE(folder("card/DCIM/Camera"));
    EXPECT_TRUE(folder("card/Movies"));
    EXPECT_TRUE(folder("card/Music"));
}

}  // namespace
