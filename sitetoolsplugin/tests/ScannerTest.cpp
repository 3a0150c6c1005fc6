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

// Puts a fake activity manager first on PATH, asks the refresh service to scan a file, and reads
// back the arguments the tool wrote down. The constructor prepares the script, PATH and storage
// roots; each test then sends a request and compares the reply and the record. PATH belongs to the
// whole process, so it is saved and put back. Tests that send several requests delete the record
// before each one, so that an old run cannot pass for a new one.
class Scanner : public SiteTools {
protected:
    Scanner() {
        bin = dir.mkdir("bin");
        record = dir.file("arguments");
        // One argument a line, then a last line once all are written.
        const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                                   "'\necho END >> '" + record + "'\n";
        dir.writeFile("bin/am", script);
        // Without the execute bit the PATH search could not run the script.
        chmod((bin + "/am").c_str(), 0755);
        const char* path = getenv("PATH");
        // Copied before setenv, which may invalidate the pointer from getenv; a null pointer must
        // not reach std::string either.
        savedPath = path ? path : "";
        // The fake folder goes first so that it wins over a real am, and the old entries stay
        // reachable behind it.
        setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
        // The phone's card beside the test's storage: the paths below name it.
        config.set("STORAGE_ROOTS", storage + ",/sdcard");
    }
    ~Scanner() override { setenv("PATH", savedPath.c_str(), 1); }

    // Returns an empty list when the tool never ran, since the file cannot be opened. An argument
    // with a raw line break would show up as two entries.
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
    // Compares the header lines in order; 20 is the byte length of {"status":"success"}.
    EXPECT_EQ((std::vector<std::string>{"Content-Type: application/x-javascript; charset=utf-8",
                                        "Cache-Control: no-cache, must-revalidate, max-age=0", "Content-Length: 20"}),
              r.headerLines());
    // The handler waited for the tool: its record is complete.
    EXPECT_EQ((std::vector<std::string>{"broadcast", "-a", "android.intent.action.MEDIA_SCANNER_SCAN_FILE", "-d",
                                        "file:/sdcard/DCIM/a%20b.jpg", "END"}),
              recorded());
}

// Quotes, substitutions, a line break and control bytes must arrive as one encoded argument. A
// percent sign is encoded too: %41 becomes %2541, so decoding gives the name back and not the
// letter A.
TEST_F(Scanner, FileNamesNeverReachAShell) {
    const struct {
        std::string file, data;
    } cases[] = {
        {"/sdcard/it's \"mine\"; rm -rf $HOME `id` $(id)&|>x",
         "file:/sdcard/it%27s%20%22mine%22%3B%20rm%20-rf%20%24HOME%20%60id%60%20%24%28id%29%26%7C%3Ex"},
        {"/sdcard/-d\n-a x", "file:/sdcard/-d%0A-a%20x"},
        {"/sdcard/\x01%41 \t", "file:/sdcard/%01%2541%20%09"},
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
    // A command started from one of the names could leave a file behind; the folder must hold only
    // what the fixture and the tool made.
    EXPECT_EQ((std::set<std::string>{"arguments", "bin", "root", "storage"}), namesIn(dir.path()));
}

// Only a path that the client path check allows reaches the tool, as its resolved form; any other
// is refused as every service refuses it, and nothing runs.
TEST_F(Scanner, OnlyAllowedPathsAreScanned) {
    const std::string card = dir.mkdir("storage/DCIM");
    dir.writeFile("storage/appdata/security.xml", "<keep/>");
    // Links inside the allowed card that lead to the data folder and out of the storage. The rows
    // through them show that the check follows links and does not just compare the path's text.
    ASSERT_EQ(0, symlink((storage + "/appdata").c_str(), (card + "/data").c_str()));
    ASSERT_EQ(0, symlink("/etc", (card + "/out").c_str()));
    // The NUL row gives its length, 11, because a plain literal would end at "/sdcard/a". In the
    // last row data leads to storage/appdata, so the ".." after it gives storage, and the tool
    // gets storage/b%20c.jpg rather than a path below DCIM. new.jpg does not exist and is scanned
    // all the same.
    const struct {
        std::string file;
        std::string refusal;  // "" when scanned
        std::string data;
    } cases[] = {
        {storage + "/appdata/security.xml", "The application's data folder cannot be changed", ""},
        {card + "/data/security.xml", "The application's data folder cannot be changed", ""},
        {card + "/../appdata", "The application's data folder cannot be changed", ""},
        {"/etc/passwd", "The path is outside the phone's storage", ""},
        {card + "/out/passwd", "The path is outside the phone's storage", ""},
        {"relative.jpg", "The path is outside the phone's storage", ""},
        {"", "The path is outside the phone's storage", ""},
        {std::string("/sdcard/a\0b", 11), "The path cannot be resolved", ""},
        {card + "/new.jpg", "", "file:" + card + "/new.jpg"},
        {card + "/data/../b c.jpg", "", "file:" + storage + "/b%20c.jpg"},
    };
    for (const auto& c : cases) {
        // Needed for the refused rows: they take a missing record as proof that nothing ran.
        unlink(record.c_str());
        PluginReply r = get("/ws/fcgiphp/ws_refresh_storage?file=" + q(c.file));
        if (c.refusal.empty()) {
            EXPECT_EQ(200, r.status()) << c.file;
            EXPECT_EQ("{\"status\":\"success\"}", r.body()) << c.file;
            EXPECT_EQ((std::vector<std::string>{"broadcast", "-a", "android.intent.action.MEDIA_SCANNER_SCAN_FILE", "-d", c.data,
                                                "END"}),
                      recorded())
                << c.file;
        } else {
            EXPECT_EQ(403, r.status()) << c.file;
            EXPECT_EQ(c.refusal, r.body()) << c.file;
            EXPECT_FALSE(dir.exists("arguments")) << c.file;
        }
    }
}

TEST_F(Scanner, WithoutAFileNothingRuns) {
    PluginReply r = get("/ws/fcgiphp/ws_refresh_storage");
    // A missing parameter gets this failure reply, unlike an empty one, which is refused with 403
    // as outside the storage.
    EXPECT_EQ("{\"status\":\"failure\"}", r.body());
    EXPECT_FALSE(dir.exists("arguments"));
}

TEST_F(Scanner, AMissingToolStillAnswers) {
    // The fake am is still on PATH, so the missing record also shows that the service does not
    // fall back to it. The reply is success even though the tool cannot be started.
    config.set("ACTIVITY_MANAGER_COMMAND", "vorla-no-such-tool");
    PluginReply r = get("/ws/fcgiphp/ws_refresh_storage?file=/sdcard/a.jpg");
    EXPECT_EQ("{\"status\":\"success\"}", r.body());
    EXPECT_FALSE(dir.exists("arguments"));
}

TEST_F(Scanner, TheToolSettingNamesAnotherCommand) {
    // This script writes $0 first, so the record shows which command ran; it adds no END line,
    // hence none is expected below.
    dir.writeFile("bin/scan-logger", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record + "'\n");
    chmod((bin + "/scan-logger").c_str(), 0755);
    config.set("ACTIVITY_MANAGER_COMMAND", bin + "/scan-logger");
    get("/ws/fcgiphp/ws_refresh_storage?file=/sdcard/x.mp3");
    EXPECT_EQ((std::vector<std::string>{bin + "/scan-logger", "broadcast", "-a", "android.intent.action.MEDIA_SCANNER_SCAN_FILE",
                                        "-d", "file:/sdcard/x.mp3"}),
              recorded());
}

}  // namespace
