// Deliverable: devicestateplugin. Requests from a browser through Debian's lighttpd, the
// container and the dispatcher to the device state service, inside this process's JVM.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vorla/testing/PhoneHost.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

struct Reply {
    int status = 0;
    std::string headers;  // the header block as sent, lower-cased names included as they came
    std::string body;
};

class DeviceStateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        host.reset(new vt::PhoneHost(dir, config, "/ws/system/=libdevicestateplugin.so", 2));
        config.set("SYS_DCIM_FOLDER", dir.file("card/DCIM"));
        config.set("SYS_MEDIA_IMAGE_FOLDER", dir.file("card/DCIM/Camera"));
        config.set("SYS_MEDIA_VIDEO_FOLDER", dir.file("card/Movies"));
        config.set("SYS_MEDIA_MUSIC_FOLDER", dir.file("card/Music"));
        ASSERT_TRUE(host->start(false)) << host->failure();
    }
    void TearDown() override { host.reset(); }

    // One request with curl, as a browser's script sends it: the header block into a file, the
    // status after the body.
    Reply send(const std::string& method, const std::string& target) {
        const std::string heads = dir.file("heads.txt");
        std::vector<std::string> argv = {"curl", "-s", "--max-time", "20", "-X", method, "-D", heads, "-w", "\n%{http_code}"};
        if (method == "PUT") argv.insert(argv.end(), {"-H", "Content-Length: 0"});
        argv.push_back("http://127.0.0.1:" + std::to_string(host->port()) + target);
        vt::ProcessResult r = vt::runProcess(argv, {}, 30);
        Reply reply;
        const size_t cut = r.output.rfind('\n');
        if (r.exitCode != 0 || cut == std::string::npos) return reply;
        reply.status = std::stoi(r.output.substr(cut + 1));
        reply.body = r.output.substr(0, cut);
        reply.headers = dir.readFile("heads.txt");
        return reply;
    }

    bool folder(const std::string& rel) {
        struct stat st;
        return ::stat(dir.file(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    vt::TempDir dir;
    vt::ScopedConfig config;
    std::unique_ptr<vt::PhoneHost> host;
};

TEST_F(DeviceStateEndToEnd, TheCombinedStateAndTheBatteryThroughLighttpd) {
    Reply state = send("GET", "/ws/system/state");
    ASSERT_EQ(200, state.status) << state.headers << state.body;
    EXPECT_EQ("{\"batlevel\":0.85,\"charging\":1,\"androidVersion\":8,\"accessNetworkStrength\":0.75,\"wifiSignalStrength\":0.5,"
              "\"totalInternalBlocks\":2000,\"freeInternalBlocks\":1000,\"blockSizeInternal\":4096,\"totalExternalBlocks\":8000,"
              "\"freeExternalBlocks\":6000,\"blockSizeExternal\":32768,\"speaker\":0,\"hasTelephony\":1}",
              state.body);
    EXPECT_NE(std::string::npos, state.headers.find("Content-Type: application/x-javascript; charset=utf-8")) << state.headers;
    Reply battery = send("GET", "/ws/system/state/battery");
    EXPECT_EQ(200, battery.status);
    EXPECT_EQ("{\"batlevel\":0.85,\"androidVersion\":8,\"charging\":1}", battery.body);
    Reply missing = send("GET", "/ws/system/nothing");
    EXPECT_EQ(404, missing.status);
    EXPECT_EQ("Unable to locate URL", missing.body);
}

TEST_F(DeviceStateEndToEnd, TheSpeakerSwitchesOnAndOff) {
    EXPECT_EQ("{\"speaker\":0}", send("GET", "/ws/system/state/peripherals/speaker").body);
    Reply on = send("PUT", "/ws/system/state/peripherals/speaker?speaker=1");
    EXPECT_EQ(200, on.status) << on.headers << on.body;
    EXPECT_EQ("", on.body);
    EXPECT_EQ("{\"speaker\":1}", send("GET", "/ws/system/state/peripherals").body);
    EXPECT_EQ(200, send("PUT", "/ws/system/state/peripherals/speaker?speaker=0").status);
    EXPECT_EQ("{\"speaker\":0}", send("GET", "/ws/system/state/peripherals/speaker").body);
    Reply bad = send("PUT", "/ws/system/state/peripherals/speaker?speaker=2");
    EXPECT_EQ(400, bad.status);
    EXPECT_EQ("invalid speaker value", bad.body);
    EXPECT_EQ("{\"speaker\":0}", send("GET", "/ws/system/state/peripherals/speaker").body);
}

TEST_F(DeviceStateEndToEnd, TheFolderSummaryMakesItsFolders) {
    Reply r = send("GET", "/ws/system/filesystem");
    ASSERT_EQ(200, r.status) << r.headers << r.body;
    EXPECT_EQ("{\"imageFolder\":\"" + dir.file("card/DCIM/Camera") + "\",\"videoFolder\":\"" + dir.file("card/Movies") +
                  "\",\"musicFolder\":\"" + dir.file("card/Music") + "\",\"explorerRootFolder\":\"\",\"rootFolder\":\"\"}",
              r.body);
    EXPECT_TRUE(folder("card/DCIM/Camera"));
    EXPECT_TRUE(folder("card/Movies"));
    EXPECT_TRUE(folder("card/Music"));
}

}  // namespace
