// Deliverable: sitetoolsplugin. The storage refresh runs the activity manager found on PATH with
// an argument vector that no file name can change; a fake tool records what it got.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "SiteToolsTesting.h"
#include "SiteToolsWork.h"

namespace {

using namespace sitetest;
// The fixture, not the service's namespace of the same name.
using sitetest::SiteTools;

class Scanner : public SiteTools {
protected:
    Scanner() {
        bin = dir.mkdir("bin");
        record = dir.file("arguments");
        // One argument a line, then a last line once all are written.
        const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                                   "'\necho END >> '" + record + "'\n";
        dir.writeFile("bin/am", script);
        chmod((bin + "/am").c_str(), 0755);
        const char* path = getenv("PATH");
        savedPath = path ? path : "";
        setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    }
    ~Scanner() override { setenv("PATH", savedPath.c_str(), 1); }

    std::vector<std::string> recorded() {
        std::vector<std::string> lines;
        std::ifstream in(record.c_str());
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }

    std::string bin, record, savedPath;
};

TEST_F(Scanner, BroadcastsTheEncodedFileUri) {
    PluginReply r = get("/ws/fcgiphp/ws_refresh_storage?file=" + q("/sdcard/DCIM/a b.jpg"));
    EXPECT_EQ(200, r.status());
    EXPECT_EQ("{\"status\":\"success\"}", r.body());
    EXPECT_EQ((std::vector<std::string>{"Content-Type: application/x-javascript; charset=utf-8",
                                        "Cache-Control: no-cache, must-revalidate, max-age=0", "Content-Length: 20"}),
              r.headerLines());
    // The handler waited for the tool: its record is complete.
    EXPECT_EQ((std::vector<std::string>{"broadcast", "-a", "android.intent.action.MEDIA_SCANNER_SCAN_FILE", "-d",
                                        "file:/sdcard/DCIM/a%20b.jpg", "END"}),
              recorded());
}

TEST_F(Scanner, FileNamesNeverReachAShell) {
    const struct {
        std::string file, data;
    } cases[] = {
        {"/sdcard/it's \"mine\"; rm -rf $HOME `id` $(id)&|>x",
         "file:/sdcard/it%27s%20%22mine%22%3B%20rm%20-rf%20%24HOME%20%60id%60%20%24%28id%29%26%7C%3Ex"},
        {"-d\n-a x", "file:-d%0A-a%20x"},
        {"", "file:"},
        {std::string("/a\0b", 4), "file:/a%00b"},
    };
    for (const auto& c : cases) {
        unlink(record.c_str());
        PluginReply r = get("/ws/fcgiphp/ws_refresh_storage?file=" + q(c.file));
        EXPECT_EQ("{\"status\":\"success\"}", r.body());
        EXPECT_EQ((std::vector<std::string>{"broadcast", "-a", "android.intent.action.MEDIA_SCANNER_SCAN_FILE", "-d", c.data,
                                            "END"}),
                  recorded())
            << c.file;
    }
    EXPECT_EQ((std::set<std::string>{"arguments", "bin", "root", "storage"}), namesIn(dir.path()));
}

TEST_F(Scanner, WithoutAFileNothingRuns) {
    PluginReply r = get("/ws/fcgiphp/ws_refresh_storage");
    EXPECT_EQ("{\"status\":\"failure\"}", r.body());
    EXPECT_FALSE(dir.exists("arguments"));
}

TEST_F(Scanner, AMissingToolStillAnswers) {
    config.set("ACTIVITY_MANAGER_COMMAND", "vorla-no-such-tool");
    PluginReply r = get("/ws/fcgiphp/ws_refresh_storage?file=/sdcard/a.jpg");
    EXPECT_EQ("{\"status\":\"success\"}", r.body());
    EXPECT_FALSE(dir.exists("arguments"));
}

TEST_F(Scanner, TheToolSettingNamesAnotherCommand) {
    dir.writeFile("bin/scan-logger", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record + "'\n");
    chmod((bin + "/scan-logger").c_str(), 0755);
    config.set("ACTIVITY_MANAGER_COMMAND", bin + "/scan-logger");
    get("/ws/fcgiphp/ws_refresh_storage?file=/sdcard/x.mp3");
    EXPECT_EQ((std::vector<std::string>{bin + "/scan-logger", "broadcast", "-a", "android.intent.action.MEDIA_SCANNER_SCAN_FILE",
                                        "-d", "file:/sdcard/x.mp3"}),
              recorded());
}

}  // namespace
