// Deliverable: devicestateplugin. The router and every handler against a scripted system state:
// what each request asks of the phone and the exact reply it gets.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ClientPath.h"
#include "ScriptedSystemState.h"
#include "vorla/testing/PluginClient.h"
#include "vorla/testing/PluginLoader.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;
using vt::JSON_TYPE;
using vt::PluginReply;

namespace {

// Runs requests through the plugin's own router and handlers in this process, with a scripted
// system state answering for the phone. A test sets readings or names of failing calls in
// scripted(), sends a request, then compares the reply and often the recorded calls too. That
// state is shared by the whole process, so SetUp resets it, and table tests reset it again for
// each row to keep one row's calls and failures out of the next. The wallpaper and folder tests
// add a temporary directory and scoped settings to the same fixture.
const PluginDescriptor& plugin() {
    static const PluginDescriptor* descriptor = vt::enterPlugin(&pluginMainEntry);
    return *descriptor;
}

class DeviceStateHandlers : public ::testing::Test {
protected:
    void SetUp() override { resetScripted(); }
    PluginReply ask(const std::string& method, const std::string& target) { return vt::PluginClient(plugin()).send(method, target); }
    PluginReply get(const std::string& target) { return ask("GET", target); }
    std::vector<std::string>& calls() { return scripted().calls; }
    // Joins the log with "|", so that one comparison covers which calls were made, their arguments
    // and their order.
    std::string allCalls() {
        std::string all;
        for (const std::string& c : calls()) all += (all.empty() ? "" : "|") + c;
        return all;
    }
};

// A JSON reply of the service: 200, the Content-Type and no other header.
void expectJson(const PluginReply& a, const std::string& body, const std::string& what = "") {
    EXPECT_EQ(200, a.status()) << what << " " << a.raw();
    // Comparing the joined names, not looking one up, is what makes an extra header fail.
    EXPECT_EQ("Content-Type", a.headerNames(",")) << what;
    EXPECT_EQ(JSON_TYPE, a.header("Content-Type")) << what;
    EXPECT_EQ(body, a.body()) << what;
}

// Checks the plain text form of a refusal. Unlike expectJson it does not pin the list of headers;
// "what" labels the table row in a failure message.
void expectError(const PluginReply& a, int status, const std::string& text, const std::string& what = "") {
    EXPECT_EQ(status, a.status()) << what << " " << a.raw();
    EXPECT_EQ("text/plain; charset=utf-8", a.header("Content-Type")) << what;
    EXPECT_EQ(text, a.body()) << what;
}

TEST_F(DeviceStateHandlers, TheDescriptorHasOnlyARequestHandler) {
    EXPECT_EQ(1, plugin().version);
    // The names of the filled slots are compared as one text, so a second handler added to the
    // descriptor would fail here.
    EXPECT_EQ("handleRequest", vt::filledSlots(plugin()));
}

TEST_F(DeviceStateHandlers, RoutesByPrefixInTableOrderWhateverTheMethod) {
    // Two kinds of 404 appear in these rows. "Unable to locate URL" comes from the router when no
    // route holds, as for /ws/system/statefoo; the other texts come from a handler that was
    // reached and refused the path or method itself, as for memoryX. A row such as batteryX
    // answers 200 because its handler does not look at the rest of the path.
    const struct {
        const char* method;
        const char* path;
        int status;
        const char* bodyStart;
    } cases[] = {
        {"GET", "/ws/system/state/platform", 200, "{\"platform\":"},
        {"PUT", "/ws/system/state/platformX", 200, "{\"platform\":"},
        {"GET", "/ws/system/state/battery", 200, "{\"batlevel\":"},
        {"POST", "/ws/system/state/battery", 200, "{\"batlevel\":"},
        {"PUT", "/ws/system/state/battery", 200, "{\"batlevel\":"},
        {"DELETE", "/ws/system/state/battery", 200, "{\"batlevel\":"},
        {"GET", "/ws/system/state/batteryX", 200, "{\"batlevel\":"},
        {"GET", "/ws/system/state/Battery", 404, "Unable to locate URL"},
        {"GET", "/ws/system/state/accessNetwork", 200, "{\"androidVersion\":8,\"accessNetworkStrength\":"},
        {"GET", "/ws/system/state/accessnetwork", 404, "Unable to locate URL"},
        {"GET", "/ws/system/state/wifi", 200, "{\"wifiSignalStrength\":"},
        {"GET", "/ws/system/state/memory", 200, "{\"totalInternalBlocks\":"},
        {"GET", "/ws/system/state/memoryX", 404, "File not found"},
        {"GET", "/ws/system/state/devicename", 200, "{\"devicename\":"},
        {"DELETE", "/ws/system/state/hastelephony", 200, "{\"hasTelephony\":"},
        {"GET", "/ws/system/state/hasLiveNotification", 200, "{\"hasLiveNotification\":1}"},
        {"GET", "/ws/system/state/mobilenetworks", 200, "{\"items\":["},
        {"GET", "/ws/system/state", 200, "{\"batlevel\":"},
        {"GET", "/ws/system/state?x=1", 200, "{\"batlevel\":"},
        {"GET", "/ws/system/state/", 404, "Unable to locate URL"},
        {"GET", "/ws/system/statefoo", 404, "Unable to locate URL"},
        {"GET", "/ws/system/state/peripherals", 200, "{\"speaker\":"},
        {"GET", "/ws/system/homescreen/dimensions", 200, "{\"height\":"},
        {"GET", "/ws/system/homescreen/dimensionsX", 200, "{\"height\":"},
        {"GET", "/ws/system/homescreen/wallpaper", 404, "File not found"},
        {"POST", "/ws/system/filesystem", 404, "Unsupported method requested"},
        {"GET", "/ws/system/contentlock", 200, "{\"items\":["},
        {"GET", "/ws/system/", 404, "Unable to locate URL"},
        {"GET", "/ws/system/other", 404, "Unable to locate URL"},
        {"GET", "/ws/system", 404, "Unable to locate URL"},
    };
    for (const auto& c : cases) {
        resetScripted();
        PluginReply a = ask(c.method, c.path);
        const std::string what = std::string(c.method) + " " + c.path;
        EXPECT_EQ(c.status, a.status()) << what;
        // A find() result of 0 means the body begins with this text, which is enough to tell which
        // handler answered without repeating its whole reply.
        EXPECT_EQ(0u, a.body().find(c.bodyStart)) << what << ": " << a.body();
    }
}

TEST_F(DeviceStateHandlers, PercentSignsInTheMethodOrPathAreLoggedAsText) {
    // The capture has to exist before the request, since the router logs the method and path on
    // entry. Both reach the logger as arguments of a "%s" format; used as the format itself, the
    // "%n" and "%d" here would read arguments that do not exist.
    vt::LogCapture log;
    PluginReply a = ask("G%sET", "/ws/system/%s%n%d");
    expectError(a, 404, "Unable to locate URL");
    EXPECT_TRUE(log.contains("Method - G%sET")) << log.dump();
    EXPECT_TRUE(log.contains("File - /ws/system/%s%n%d")) << log.dump();
}

TEST_F(DeviceStateHandlers, TheCombinedStateIsExactAndAsksInOrder) {
    scripted().androidVersionAgain = 9;  // the access network call fills the version again
    PluginReply a = get("/ws/system/state");
    // The battery call reports version 8 and the access network call then writes 9 to the same
    // value, so 9 in the reply shows that the later call wins.
    expectJson(a,
               "{\"batlevel\":0.5,\"charging\":1,\"androidVersion\":9,\"accessNetworkStrength\":0.75,\"wifiSignalStrength\":0.25,"
               "\"totalInternalBlocks\":100,\"freeInternalBlocks\":40,\"blockSizeInternal\":4096,\"totalExternalBlocks\":800,"
               "\"freeExternalBlocks\":600,\"blockSizeExternal\":32768,\"speaker\":1,\"hasTelephony\":1}");
    // In the log of getMemoryStatus a "p" stands for an out-pointer that was passed and a 0 for a
    // null one. Six times "p" means that internal and external storage are fetched in one call.
    EXPECT_EQ("getBatteryStatus|getAccessNetworkStrength|getWifiSignalStrength|getMemoryStatus p p p p p p|getSpeaker|hasTelephony",
              allCalls());
}

TEST_F(DeviceStateHandlers, TheCombinedStateStopsAtTheFirstFailingCall) {
    // The calls column ends with the failing call in each row. For a failing getWifiSignalStrength
    // the log holds three names, and getMemoryStatus is not reached.
    const struct {
        const char* failing;
        const char* text;
        const char* calls;
    } cases[] = {
        {"getBatteryStatus", "failed getBatteryStatus", "getBatteryStatus"},
        {"getAccessNetworkStrength", "failed getAccessNetworkStrength", "getBatteryStatus|getAccessNetworkStrength"},
        {"getWifiSignalStrength", "failed getWifiSignalStrength",
         "getBatteryStatus|getAccessNetworkStrength|getWifiSignalStrength"},
        {"getMemoryStatus", "failed getMemoryStatus",
         "getBatteryStatus|getAccessNetworkStrength|getWifiSignalStrength|getMemoryStatus p p p p p p"},
    };
    for (const auto& c : cases) {
        resetScripted();
        scripted().failing.insert(c.failing);
        expectError(get("/ws/system/state"), 500, c.text, c.failing);
        EXPECT_EQ(c.calls, allCalls()) << c.failing;
    }
    // A speaker or telephony call that fails is a plain "off".
    resetScripted();
    // These two calls return the reading itself, with no separate success result, so a failure
    // cannot be told from "off" and the reply stays 200.
    scripted().failing = {"getSpeaker", "hasTelephony"};
    PluginReply a = get("/ws/system/state");
    EXPECT_EQ(200, a.status());
    EXPECT_NE(std::string::npos, a.body().find(",\"speaker\":0,\"hasTelephony\":0}")) << a.body();
}

TEST_F(DeviceStateHandlers, FloatsHaveSixSignificantDigitsAndBooleansAreDigits) {
    // The numbers follow the default stream format: trailing zeros are dropped, so 1.0 prints as
    // 1, and 0.1234567 is rounded to 0.123457. From seven digits before the point on, the exponent
    // form takes over, so 1234567 becomes 1.23457e+06. Six digits also hide that 0.85 has no exact
    // float value.
    const struct {
        float level;
        bool charging;
        const char* body;
    } cases[] = {
        {1.0f, true, "{\"batlevel\":1,\"androidVersion\":8,\"charging\":1}"},
        {0.1234567f, false, "{\"batlevel\":0.123457,\"androidVersion\":8,\"charging\":0}"},
        {0.85f, true, "{\"batlevel\":0.85,\"androidVersion\":8,\"charging\":1}"},
        {100.0f, false, "{\"batlevel\":100,\"androidVersion\":8,\"charging\":0}"},
        {1234567.0f, false, "{\"batlevel\":1.23457e+06,\"androidVersion\":8,\"charging\":0}"},
        {-0.5f, false, "{\"batlevel\":-0.5,\"androidVersion\":8,\"charging\":0}"},
        {0.0f, false, "{\"batlevel\":0,\"androidVersion\":8,\"charging\":0}"},
    };
    for (const auto& c : cases) {
        resetScripted();
        scripted().level = c.level;
        scripted().charging = c.charging;
        // The expected body is passed a second time as the label, since it identifies the row.
        expectJson(get("/ws/system/state/battery"), c.body, c.body);
    }
}

TEST_F(DeviceStateHandlers, SingleReadingsAndTheirFailures) {
    scripted().access = 0.1f;
    scripted().wifi = 33.3333f;
    // The version comes before the strength here, while the combined state has it after the
    // charging flag and before the strength.
    expectJson(get("/ws/system/state/accessNetwork"), "{\"androidVersion\":8,\"accessNetworkStrength\":0.1}");
    expectJson(get("/ws/system/state/wifi"), "{\"wifiSignalStrength\":33.3333}");
    // Each row makes one phone call fail and expects a 500 that names it. Memory appears twice
    // because its whole and partial forms both go through getMemoryStatus. The dimensions need two
    // calls, so each is failed separately to show that the text tells them apart.
    const struct {
        const char* path;
        const char* failing;
        const char* text;
    } failures[] = {
        {"/ws/system/state/battery", "getBatteryStatus", "failed getBatteryStatus"},
        {"/ws/system/state/accessNetwork", "getAccessNetworkStrength", "failed getAccessNetworkStrength"},
        {"/ws/system/state/wifi", "getWifiSignalStrength", "failed getWifiSignalStrength"},
        {"/ws/system/state/memory", "getMemoryStatus", "failed getMemoryStatus"},
        {"/ws/system/state/memory/internal", "getMemoryStatus", "failed getMemoryStatus"},
        {"/ws/system/state/devicename", "getDeviceName", "failed getDeviceName"},
        {"/ws/system/state/mobilenetworks", "getMobileNetworks", "failed getMobileNetworks"},
        {"/ws/system/contentlock", "getContentList", "failed getContentList"},
        {"/ws/system/homescreen/dimensions", "getScreenHeight", "call developer - getScreenHeight failed"},
        {"/ws/system/homescreen/dimensions", "getScreenWidth", "call developer - getScreenWidth failed"},
    };
    for (const auto& f : failures) {
        resetScripted();
        // Failures are looked up by the method name, so this text must match the name of the
        // interface method exactly.
        scripted().failing.insert(f.failing);
        expectError(get(f.path), 500, f.text, f.path);
    }
}

TEST_F(DeviceStateHandlers, TheMemoryFormsAskForWhatTheyReport) {
    // The call column shows that a partial form passes null for the half it does not report:
    // external gives "0 0 0 p p p", with the three internal pointers null, so the phone is not
    // asked for those values.
    const struct {
        const char* path;
        const char* call;
        const char* body;
    } cases[] = {
        {"/ws/system/state/memory/external", "getMemoryStatus 0 0 0 p p p",
         "{\"totalExternalBlocks\":800,\"freeExternalBlocks\":600,\"blockSizeExternal\":32768}"},
        {"/ws/system/state/memory/internal", "getMemoryStatus p p p 0 0 0",
         "{\"totalInternalBlocks\":100,\"freeInternalBlocks\":40,\"blockSizeInternal\":4096}"},
        {"/ws/system/state/memory", "getMemoryStatus p p p p p p",
         "{\"totalInternalBlocks\":100,\"freeInternalBlocks\":40,\"blockSizeInternal\":4096,\"totalExternalBlocks\":800,"
         "\"freeExternalBlocks\":600,\"blockSizeExternal\":32768}"},
    };
    for (const auto& c : cases) {
        resetScripted();
        expectJson(get(c.path), c.body, c.path);
        EXPECT_EQ(c.call, allCalls()) << c.path;
    }
    // The route takes any path that begins with /ws/system/state/memory, so these reach the
    // handler. It then compares the rest exactly, including case and a trailing slash.
    for (const char* other : {"/ws/system/state/memory/", "/ws/system/state/memory/externalX", "/ws/system/state/memoryX",
                              "/ws/system/state/memory/Internal"}) {
        resetScripted();
        expectError(get(other), 404, "File not found", other);
        // An unknown form must be refused before the phone is asked, not after a wasted call.
        EXPECT_TRUE(calls().empty()) << other;
    }
}

TEST_F(DeviceStateHandlers, TheMemoryOfAPathIsMeasuredOnlyInsideTheStorageRoots) {
    vt::TempDir dir;
    dir.mkdir("card/music");
    dir.mkdir("data");
    // Only "card" is a storage root. The app's own data folder lies beside it and is configured
    // too, so the row for it below shows that being configured does not open it to this request.
    vt::ScopedConfig config{{"STORAGE_ROOTS", dir.file("card")}, {"APP_DATA_FOLDER", dir.file("data")}};
    // The link's name is inside the root but its target is not, so a check on the text of the path
    // alone would let it through.
    ASSERT_EQ(0, ::symlink("/etc", dir.file("card/etc").c_str()));
    const std::string card = dir.file("card");

    // The storage path follows "path" directly and brings its own leading slash: ".../memory/path"
    // plus "/x/card/music" measures /x/card/music.
    PluginReply a = get("/ws/system/state/memory/path" + card + "/music");
    expectJson(a, "{\"freeBlocks\":1200,\"blockSize\":4096}");
    EXPECT_EQ("getMemoryStatusPath " + card + "/music", allCalls());

    resetScripted();
    get("/ws/system/state/memory/path" + card + "/music/../music/.");
    // "music/../music/." must be resolved before the call. The phone then gets the same path that
    // was checked against the roots, not a spelling it would have to resolve again.
    EXPECT_EQ("getMemoryStatusPath " + card + "/music", allCalls()) << "the resolved path is measured";

    // The rows go from form to place. A path without a leading slash or with a control character
    // such as 0x01 or 0x7f is a 400; a well-formed path that leads outside the root is a 403,
    // whether directly, through ".." or through a link; a path inside the root that does not exist
    // is a 404.
    const struct {
        std::string storage;
        int status;
        const char* text;
    } refused[] = {
        {"", 400, "missing memory path"},
        {"X", 400, "invalid memory path"},
        {"sdcard", 400, "invalid memory path"},
        {card + "/mu\x01sic", 400, "invalid memory path"},
        {card + "/mu\x7fsic", 400, "invalid memory path"},
        {"/etc", 403, "Forbidden"},
        {card + "/../..", 403, "Forbidden"},
        {card + "/etc", 403, "Forbidden"},
        {dir.file("data"), 403, "Forbidden"},
        {card + "/nothing", 404, "File not found"},
    };
    for (const auto& r : refused) {
        resetScripted();
        PluginReply b = get("/ws/system/state/memory/path" + r.storage);
        EXPECT_EQ(r.status, b.status()) << r.storage << " " << b.raw();
        // For a 403 only the status is compared; the body is checked for the other rows.
        if (r.status != 403) {
            EXPECT_EQ(r.text, b.body()) << r.storage;
        }
        // No refused path may reach the phone, whatever the reason for the refusal.
        EXPECT_TRUE(calls().empty()) << r.storage << ": " << allCalls();
    }

    resetScripted();
    scripted().failing.insert("getMemoryStatusPath");
    // The text is the same as for the other memory forms, though the call made to fail is
    // getMemoryStatusPath.
    expectError(get("/ws/system/state/memory/path" + card), 500, "failed getMemoryStatus");
}

TEST_F(DeviceStateHandlers, TextsAreEscaped) {
    scripted().deviceName = "Ada's \"phone\" \\ one\nline\x01";
    expectJson(get("/ws/system/state/devicename"), "{\"devicename\":\"Ada's \\\"phone\\\" \\\\ one\\nline\\u0001\"}");

    // The first network has quotes in both id and name, so both fields must be escaped. The second
    // differs in "ready", which is written as a digit like the other booleans.
    scripted().networks = {{"310\"260", "Net \\ \"One\"", true}, {"2", "Two", false}};
    expectJson(get("/ws/system/state/mobilenetworks"),
               "{\"items\":[{\"id\":\"310\\\"260\",\"name\":\"Net \\\\ \\\"One\\\"\",\"ready\":1},"
               "{\"id\":\"2\",\"name\":\"Two\",\"ready\":0}]}");
    scripted().contentLock.add("/sdcard/\"private\"");
    scripted().contentLock.add("tab\there");
    expectJson(get("/ws/system/contentlock"), "{\"items\":[\"/sdcard/\\\"private\\\"\",\"tab\\there\"]}");

    // The platform comes from a setting, not from the phone, and is escaped in the same way.
    vt::ScopedConfig config("SYS_PLATFORM", "Andro\"id\\");
    expectJson(get("/ws/system/state/platform"), "{\"platform\":\"Andro\\\"id\\\\\"}");
    // With the setting gone the handler falls back to "Android".
    config.unset("SYS_PLATFORM");
    expectJson(get("/ws/system/state/platform"), "{\"platform\":\"Android\"}");
}

TEST_F(DeviceStateHandlers, EmptyListsAndTheConstantAnswers) {
    // Relies on the reset state having no networks and no locked content; an empty list is still a
    // 200 with an items array.
    expectJson(get("/ws/system/state/mobilenetworks"), "{\"items\":[]}");
    expectJson(get("/ws/system/contentlock"), "{\"items\":[]}");
    expectJson(get("/ws/system/state/hasLiveNotification"), "{\"hasLiveNotification\":1}");
    expectJson(get("/ws/system/state/hastelephony"), "{\"hasTelephony\":1}");
    scripted().telephony = false;
    expectJson(get("/ws/system/state/hastelephony"), "{\"hasTelephony\":0}");
    // Telephony is switched back on first, so that the 0 below can come only from the failing
    // call.
    scripted().telephony = true;
    scripted().failing.insert("hasTelephony");
    expectJson(get("/ws/system/state/hastelephony"), "{\"hasTelephony\":0}");
}

TEST_F(DeviceStateHandlers, TheSpeakerIsReadAndSwitched) {
    expectJson(get("/ws/system/state/peripherals"), "{\"speaker\":1}");
    expectJson(get("/ws/system/state/peripherals/speaker"), "{\"speaker\":1}");
    scripted().failing.insert("getSpeaker");
    // The scripted speaker is on, as the two reads above show, so the 0 is the failure being read
    // as off.
    expectJson(get("/ws/system/state/peripherals/speaker"), "{\"speaker\":0}");

    // The value is read as a leading number: "1x" and " 1" count as 1, while "on" and "true" have
    // no number and are invalid. Only 0 and 1 are accepted, and the twenty-digit value must not
    // wrap round into one of them. An absent value gets its own text. The path must be exactly
    // .../peripherals or .../peripherals/speaker, and methods other than GET and PUT get a 404.
    const struct {
        const char* method;
        const char* target;
        int status;
        const char* text;    // the error text; "" for a change without body
        const char* change;  // the setSpeaker call, "" for none
    } cases[] = {
        {"PUT", "/ws/system/state/peripherals/speaker?speaker=1", 200, "", "setSpeaker 1"},
        {"PUT", "/ws/system/state/peripherals?speaker=0", 200, "", "setSpeaker 0"},
        {"PUT", "/ws/system/state/peripherals/speaker?speaker=1x", 200, "", "setSpeaker 1"},
        {"PUT", "/ws/system/state/peripherals/speaker?speaker=%201", 200, "", "setSpeaker 1"},
        {"PUT", "/ws/system/state/peripherals/speaker?speaker=2", 400, "invalid speaker value", ""},
        {"PUT", "/ws/system/state/peripherals/speaker?speaker=on", 400, "invalid speaker value", ""},
        {"PUT", "/ws/system/state/peripherals/speaker?speaker=true", 400, "invalid speaker value", ""},
        {"PUT", "/ws/system/state/peripherals/speaker?speaker=-1", 400, "invalid speaker value", ""},
        {"PUT", "/ws/system/state/peripherals/speaker?speaker=99999999999999999999", 400, "invalid speaker value", ""},
        {"PUT", "/ws/system/state/peripherals/speaker?speaker=", 400, "missing parameter", ""},
        {"PUT", "/ws/system/state/peripherals/speaker", 400, "missing parameter", ""},
        {"PUT", "/ws/system/state/peripherals/other?speaker=1", 404, "File not found", ""},
        {"GET", "/ws/system/state/peripherals/other", 404, "File not found", ""},
        {"GET", "/ws/system/state/peripheralsX", 404, "File not found", ""},
        {"POST", "/ws/system/state/peripherals/speaker?speaker=1", 404, "File not found", ""},
        {"DELETE", "/ws/system/state/peripherals", 404, "File not found", ""},
    };
    for (const auto& c : cases) {
        resetScripted();
        PluginReply a = ask(c.method, c.target);
        const std::string what = std::string(c.method) + " " + c.target;
        // An empty text marks a row that succeeds; its first character is then the terminating
        // zero, which tests as false.
        if (*c.text) {
            expectError(a, c.status, c.text, what);
        } else {
            EXPECT_EQ(200, a.status()) << what;
            EXPECT_TRUE(a.headers().empty()) << what << ": " << a.headerNames(",");
            // A change writes neither a header nor a body, so this is what shows that the reply
            // was sent at all.
            EXPECT_TRUE(a.response().committed()) << what;
            EXPECT_EQ("", a.body()) << what;
        }
        // Picks the setSpeaker call out of the log, so that other calls do not matter. It stays
        // empty if none was made, which is what the refused rows expect.
        std::string change;
        for (const std::string& call : calls())
            if (call.compare(0, 10, "setSpeaker") == 0) change = call;
        EXPECT_EQ(c.change, change) << what;
    }
    // Drops the last row's calls and failures before the one case where the value is good but the
    // phone refuses it.
    resetScripted();
    scripted().failing.insert("setSpeaker");
    expectError(ask("PUT", "/ws/system/state/peripherals/speaker?speaker=0"), 500, "call developer - setSpeaker failed");
}

TEST_F(DeviceStateHandlers, TheScreenSize) {
    scripted().height = 1920;
    // A negative width shows that the phone's figure is passed on as a signed number, without a
    // range check.
    scripted().width = -1;
    expectJson(get("/ws/system/homescreen/dimensions"), "{\"height\":1920,\"width\":-1}");
    // The lower-case "get" is refused like the other methods, since method names are compared with
    // case.
    for (const char* method : {"PUT", "POST", "DELETE", "get"}) {
        resetScripted();
        expectError(ask(method, "/ws/system/homescreen/dimensions"), 404, "File not found", method);
        EXPECT_TRUE(calls().empty()) << method;
    }
}

// Sets up three places: "card", the only storage root; "data", the app's own folder; and
// "outside", which is neither. Each holds an image, so a refusal can be traced to the place and
// not to the file.
class WallpaperTest : public DeviceStateHandlers {
protected:
    void SetUp() override {
        DeviceStateHandlers::SetUp();
        // A folder with an image's name passes the extension test, so that only the check for a
        // regular file can stop it.
        dir.mkdir("card/folder.png");
        dir.writeFile("card/a.JPG", "jpeg");
        dir.writeFile("card/b.png", "png");
        dir.writeFile("card/a.txt", "text");
        dir.writeFile("card/noextension", "png");
        dir.writeFile("data/own.png", "png");
        dir.writeFile("outside/c.png", "png");
        // Two links inside the root: link.png leads out of it and must be refused, alias.png leads
        // to another file in it and must be accepted.
        ASSERT_EQ(0, ::symlink(dir.file("outside/c.png").c_str(), dir.file("card/link.png").c_str()));
        ASSERT_EQ(0, ::symlink(dir.file("card/b.png").c_str(), dir.file("card/alias.png").c_str()));
        config.set("STORAGE_ROOTS", dir.file("card"));
        config.set("APP_DATA_FOLDER", dir.file("data"));
    }
    PluginReply put(const std::string& path) { return ask("PUT", "/ws/system/homescreen/wallpaper?path=" + path); }
    vt::TempDir dir;
    vt::ScopedConfig config;
};

TEST_F(WallpaperTest, AnImageFileInsideTheStorageRootsBecomesTheWallpaper) {
    // a.JPG shows that the extension is compared without regard to case.
    for (const char* name : {"a.JPG", "b.png", "alias.png"}) {
        resetScripted();
        PluginReply a = put(dir.file(std::string("card/") + name));
        EXPECT_EQ(200, a.status()) << name << " " << a.raw();
        EXPECT_TRUE(a.headers().empty()) << name;
        EXPECT_EQ("", a.body()) << name;
        // The log names the file a link leads to, so alias.png is expected as b.png.
        const std::string target = std::string(name) == "alias.png" ? "b.png" : name;
        EXPECT_EQ("setWallpaper " + dir.file("card/" + target), allCalls()) << name;
    }
}

// The picture's folder becomes a link to a folder outside right after the check: refused. Once
// the picture is open it may: the name the phone is handed still reads the picture checked.
TEST_F(WallpaperTest, ThePhoneReadsThePictureThatWasChecked) {
    dir.writeFile("card/race/w.png", "inside");
    dir.writeFile("outside/w.png", "OUTSIDE");
    const std::string folder = dir.file("card/race");
    // Moves the folder aside and puts a link to "outside" in its place. The same path,
    // card/race/w.png, then reads "OUTSIDE" where it read "inside" before.
    const auto swap = [&] {
        ASSERT_EQ(0, ::rename(folder.c_str(), (folder + "-away").c_str()));
        ASSERT_EQ(0, ::symlink(dir.file("outside").c_str(), folder.c_str()));
    };
    // Being static, it can be used by the hook's lambda without a capture.
    static std::function<void()> afterCheck;
    afterCheck = swap;
    CommonPlugin::setClientPathCheckedHook([](const std::string&) { afterCheck(); });
    PluginReply a = put(folder + "/w.png");
    // The hook must go before the second request, which would otherwise swap the folder right
    // after its check as well. It also must not outlast this test, because swap refers to the
    // test's local variables.
    CommonPlugin::setClientPathCheckedHook(nullptr);
    // The path was good when it was checked, so the 403 shows that the place is tested again when
    // the picture is opened.
    EXPECT_EQ(403, a.status()) << a.raw();
    EXPECT_TRUE(calls().empty()) << allCalls();
    // Undoes the swap: the link is removed first to free the name, then the real folder moves
    // back, so the second half starts from the original layout.
    ASSERT_EQ(0, ::unlink(folder.c_str()));
    ASSERT_EQ(0, ::rename((folder + "-away").c_str(), folder.c_str()));

    resetScripted();
    std::string read;
    // Runs while the phone is being handed the picture, when the handler already has it open. The
    // old path is read first to prove that the swap took effect, then the handed path, which gives
    // "OUTSIDE inside".
    scripted().onHanded = [&](const std::string& path) {
        swap();
        read = dir.readFile("card/race/w.png") + " ";
        std::ifstream in(path, std::ios::binary);
        read += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    a = put(folder + "/w.png");
    EXPECT_EQ(200, a.status()) << a.raw();
    EXPECT_EQ("OUTSIDE inside", read);
    ASSERT_EQ(1u, scripted().handedPaths.size());
    // A name under /proc/self/fd/ stands for an open file, not for a place in the tree, so a
    // change to the folders cannot redirect it.
    EXPECT_EQ(0u, scripted().handedPaths[0].find("/proc/self/fd/")) << scripted().handedPaths[0];
    // The logged name follows the open file to where the swap moved it, hence race-away and not
    // race.
    EXPECT_EQ("setWallpaper " + dir.file("card/race-away/w.png"), allCalls());
}

TEST_F(WallpaperTest, RefusesWhatIsNoImageFileInsideTheRoots) {
    // The first rows are refused for what they name, with a 400 and a text of their own; the 403
    // rows name real images that lie outside the storage root, one of them through a link and one
    // through "..".
    const struct {
        std::string query;
        int status;
        const char* text;
    } cases[] = {
        {"", 400, "missing wallpaper path"},
        {dir.file("card/a.txt"), 400, "filetype not supported"},
        {dir.file("card/noextension"), 400, "filetype not supported"},
        {dir.file("card/none.png"), 400, "path does not exist"},
        {dir.file("card/folder.png"), 400, "path is not a file"},
        {dir.file("data/own.png"), 403, ""},
        {dir.file("outside/c.png"), 403, ""},
        {dir.file("card/link.png"), 403, ""},
        {dir.file("card/../outside/c.png"), 403, ""},
    };
    for (const auto& c : cases) {
        resetScripted();
        PluginReply a = put(c.query);
        EXPECT_EQ(c.status, a.status()) << c.query << " " << a.raw();
        // Rows without a text compare the status only.
        if (*c.text) {
            EXPECT_EQ(c.text, a.body()) << c.query;
        }
        EXPECT_TRUE(calls().empty()) << c.query << ": " << allCalls();
    }
    resetScripted();
    expectError(ask("PUT", "/ws/system/homescreen/wallpaper"), 400, "missing wallpaper path");
    // The path is a valid picture, so the method alone is the reason for this 404 and the next.
    expectError(get("/ws/system/homescreen/wallpaper?path=" + dir.file("card/b.png")), 404, "File not found");
    expectError(ask("POST", "/ws/system/homescreen/wallpaper?path=" + dir.file("card/b.png")), 404, "File not found");
    EXPECT_TRUE(calls().empty()) << allCalls();
    // Comes after the check for an empty log, since this request does get as far as the phone.
    scripted().failing.insert("setWallpaper");
    expectError(put(dir.file("card/b.png")), 500, "call developer - setWallpaper failed");
}

// Leaves the settings to each test and gives them a directory of their own; the phone plays no
// part in these requests.
class FolderTest : public DeviceStateHandlers {
protected:
    vt::TempDir dir;
    vt::ScopedConfig config;
    // False for a missing path and for a plain file, so it can confirm both that a folder was made
    // and that it was not.
    bool folder(const std::string& rel) {
        struct stat st;
        return ::stat(dir.file(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
};

TEST_F(FolderTest, MakesTheMediaFoldersAndReportsThem) {
    config.set("SYS_EXPLORER_ROOT_FOLDER", "/explore \"here\"");
    config.set("SYS_ROOT_FOLDER", dir.file("root"));
    config.set("SYS_DCIM_FOLDER", dir.file("DCIM"));
    config.set("SYS_MEDIA_IMAGE_FOLDER", dir.file("DCIM/Camera"));
    // Neither "Movies" nor "new" exists yet, so this shows that missing parent folders are made as
    // well.
    config.set("SYS_MEDIA_VIDEO_FOLDER", dir.file("Movies/new"));
    config.set("SYS_MEDIA_MUSIC_FOLDER", dir.file("media"));
    PluginReply a = get("/ws/system/filesystem");
    // The DCIM folder is made but has no field in the reply. The explorer root holds quotes to
    // show that folder names are escaped too.
    expectJson(a, "{\"imageFolder\":\"" + dir.file("DCIM/Camera") + "\",\"videoFolder\":\"" + dir.file("Movies/new") +
                      "\",\"musicFolder\":\"" + dir.file("media") + "\",\"explorerRootFolder\":\"/explore \\\"here\\\"\","
                      "\"rootFolder\":\"" + dir.file("root") + "\"}");
    EXPECT_TRUE(folder("DCIM/Camera") && folder("Movies/new") && folder("media"));
    EXPECT_FALSE(folder("root")) << "the roots are reported, not made";
    // Existing folders are no failure.
    expectJson(get("/ws/system/filesystemX"), a.body());
    EXPECT_TRUE(calls().empty()) << "the phone is not asked";
}

TEST_F(FolderTest, StopsAtTheFirstFolderThatCannotBeMade) {
    // Nothing can be created below a plain file, so this blocks a folder whatever rights the test
    // runs with.
    dir.writeFile("blocker", "a file, not a folder");
    // The folders are made in the order DCIM, image, video, music. A failure stops the rest and
    // does not undo those already made: if video fails, DCIM and image stay and music is never
    // tried.
    const struct {
        const char* failingKey;
        const char* text;
        std::vector<const char*> made;
        std::vector<const char*> notMade;
    } cases[] = {
        {"SYS_DCIM_FOLDER", "call developer - DCIM Folder Cannot be created", {}, {"image", "video", "music"}},
        {"SYS_MEDIA_IMAGE_FOLDER", "call developer - Image Folder Cannot be created", {"dcim"}, {"image", "video", "music"}},
        {"SYS_MEDIA_VIDEO_FOLDER", "call developer - Video Folder Cannot be created", {"dcim", "image"}, {"video", "music"}},
        {"SYS_MEDIA_MUSIC_FOLDER", "call developer - Music Folder Cannot be created", {"dcim", "image", "video"}, {"music"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        // A new base for each round, r0/ to r3/, so that folders left by an earlier round cannot
        // pass for ones made in this one.
        const std::string base = "r" + std::to_string(round++) + "/";
        config.set("SYS_DCIM_FOLDER", dir.file(base + "dcim"));
        config.set("SYS_MEDIA_IMAGE_FOLDER", dir.file(base + "image"));
        config.set("SYS_MEDIA_VIDEO_FOLDER", dir.file(base + "video"));
        config.set("SYS_MEDIA_MUSIC_FOLDER", dir.file(base + "music"));
        // Must follow the four settings above, as it replaces one of them with the blocked path.
        config.set(c.failingKey, dir.file("blocker/below"));
        expectError(get("/ws/system/filesystem"), 500, c.text, c.failingKey);
        for (const char* m : c.made) EXPECT_TRUE(folder(base + m)) << c.failingKey << " " << m;
        for (const char* m : c.notMade) EXPECT_FALSE(folder(base + m)) << c.failingKey << " " << m;
    }
    config.set("SYS_DCIM_FOLDER", "");
    // The music folder is still blocked from the last round, yet the reply names DCIM, because
    // that one is tried first.
    expectError(get("/ws/system/filesystem"), 500, "call developer - DCIM Folder Cannot be created");
    for (const char* method : {"POST", "PUT", "DELETE"})
        expectError(ask(method, "/ws/system/filesystem"), 404, "Unsupported method requested", method);
}

}  // namespace
