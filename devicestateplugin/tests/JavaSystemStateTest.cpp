// Deliverable: devicestateplugin. The plugin loaded into a real JVM, answered by the Java fake
// device: what is asked of Java, in which order, and what its failures and odd values become.
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include <unistd.h>

#include "DeviceStateHarness.h"
#include "vorla/testing/LinkSwapper.h"
#include "vorla/testing/Testing.h"

using namespace devicestatetest;
namespace vt = vorla::testing;

namespace {

// Passes only on status 200, with Content-Type as the sole header and a body equal byte for byte,
// so key order and number formatting count too. An extra header also fails it, since all the
// header names are joined before the comparison. The checks are EXPECTs, so one mismatch doesn't
// hide the next.
void expectJson(const PluginReply& a, const std::string& body, const std::string& what = "") {
    EXPECT_EQ(200, a.status()) << what << " " << a.raw();
    EXPECT_EQ("Content-Type", a.headerNames(",")) << what;
    EXPECT_EQ(body, a.body()) << what;
}

// The status is a parameter because not every Java failure gives an error status: the table of
// Java exceptions also passes 200 here for readings that fall back to a default. Headers are not
// compared.
void expectError(const PluginReply& a, int status, const std::string& text, const std::string& what = "") {
    EXPECT_EQ(status, a.status()) << what << " " << a.raw();
    EXPECT_EQ(text, a.body()) << what;
}

// TEST_F takes the fixture's name as the suite name, so the alias gives these tests their own
// suite while they keep the shared fixture.
typedef DeviceStatePluginTest JavaSystemState;

TEST_F(JavaSystemState, TheCombinedStateAsksJavaInOrder) {
    expectJson(get("/ws/system/state"),
               "{\"batlevel\":0.85,\"charging\":1,\"androidVersion\":8,\"accessNetworkStrength\":0.75,\"wifiSignalStrength\":0.5,"
               "\"totalInternalBlocks\":2000,\"freeInternalBlocks\":1000,\"blockSizeInternal\":4096,\"totalExternalBlocks\":8000,"
               "\"freeExternalBlocks\":6000,\"blockSizeExternal\":32768,\"speaker\":0,\"hasTelephony\":1}");
    // The flag after a storage call is true for the external storage, and each figure is asked for
    // both storages before the next figure. getAndroidVersion is expected twice, just as the
    // battery and access network replies each carry the version when asked for alone.
    EXPECT_EQ("getBatStatus|isCharging|getAndroidVersion|accessNetworkStrength|getAndroidVersion|wifiSignalStrength|"
              "getFreeBlocks false|getFreeBlocks true|getAvailableBlocks false|getAvailableBlocks true|getBlockSize false|"
              "getBlockSize true|getSpeaker|hasTelephony",
              calls());
}

TEST_F(JavaSystemState, OneStorageAsksOnlyForItsOwnFigures) {
    expectJson(get("/ws/system/state/memory/external"),
               "{\"totalExternalBlocks\":8000,\"freeExternalBlocks\":6000,\"blockSizeExternal\":32768}");
    // The JSON alone would not show a needless reading of the internal storage. The call list
    // does: any call with false in it fails here.
    EXPECT_EQ("getFreeBlocks true|getAvailableBlocks true|getBlockSize true", calls());
}

TEST_F(JavaSystemState, FiguresBeyondThirtyTwoBitsAreHeldAtTheirLimits) {
    // 5000000000 lies above 2147483647 and its negative below -2147483648, so the reply must hold
    // the nearest limit. Plain truncation to 32 bits would give 705032704 and -705032704 instead.
    // The casts match the signature, where J stands for a 64-bit long.
    vt::callStaticVoid(DEVICE, "setStorage", "(ZJJJ)V", JNI_FALSE, static_cast<jlong>(5000000000LL),
                       static_cast<jlong>(-5000000000LL), static_cast<jlong>(4096));
    expectJson(get("/ws/system/state/memory/internal"),
               "{\"totalInternalBlocks\":2147483647,\"freeInternalBlocks\":-2147483648,\"blockSizeInternal\":4096}");
}

TEST_F(JavaSystemState, TheValuesJavaGives) {
    // Floats are expected with six significant digits: 0.1234567 is sent as 0.123457, and 1234567
    // further down as 1.23457e+06. A change in how the plugin formats numbers shows up in these
    // bodies.
    vt::callStaticVoid(DEVICE, "setBattery", "(FZ)V", static_cast<jfloat>(0.1234567f), JNI_FALSE);
    vt::callStaticVoid(DEVICE, "setAndroidVersion", "(I)V", static_cast<jint>(33));
    // Neither strength is forced into the range 0 to 1: -91.5 must come out as it went in.
    vt::callStaticVoid(DEVICE, "setSignalStrengths", "(FF)V", static_cast<jfloat>(-91.5f), static_cast<jfloat>(1234567.0f));
    vt::callStaticVoid(DEVICE, "setScreen", "(II)V", static_cast<jint>(2400), static_cast<jint>(1080));
    vt::callStaticVoid(DEVICE, "setTelephony", "(Z)V", JNI_FALSE);
    expectJson(get("/ws/system/state/battery"), "{\"batlevel\":0.123457,\"androidVersion\":33,\"charging\":0}");
    expectJson(get("/ws/system/state/accessNetwork"), "{\"androidVersion\":33,\"accessNetworkStrength\":-91.5}");
    expectJson(get("/ws/system/state/wifi"), "{\"wifiSignalStrength\":1.23457e+06}");
    expectJson(get("/ws/system/homescreen/dimensions"), "{\"height\":2400,\"width\":1080}");
    expectJson(get("/ws/system/state/hastelephony"), "{\"hasTelephony\":0}");
    // The name mixes a two-byte and a four-byte UTF-8 character with quotes. Java holds the
    // four-byte one as a surrogate pair, which JNI's modified UTF-8 would write as six bytes. The
    // reply must carry the original four, and only the quotes gain a backslash.
    deviceCall("setDeviceName", "Caf\xc3\xa9 \xf0\x9f\x93\xb6 \"one\"");
    expectJson(get("/ws/system/state/devicename"), "{\"devicename\":\"Caf\xc3\xa9 \xf0\x9f\x93\xb6 \\\"one\\\"\"}");
}

TEST_F(JavaSystemState, NetworksAndTheContentLockListComeFromJava) {
    // Both lists are read before anything is added, to show that no entries means an empty array
    // with status 200 and not a failure.
    expectJson(get("/ws/system/state/mobilenetworks"), "{\"items\":[]}");
    expectJson(get("/ws/system/contentlock"), "{\"items\":[]}");
    JNIEnv* env = vt::jniEnv();
    // The quote and the backslash test the JSON escaping. The empty second name must come through
    // as an empty string, unlike a null name, which fails the whole list in a later test.
    jstring id = vt::javaString("310\"260"), name = vt::javaString("Net \\ One"), id2 = vt::javaString("2"), name2 = vt::javaString("");
    vt::callStaticVoid(DEVICE, "addMobileNetwork", "(Ljava/lang/String;Ljava/lang/String;Z)V", id, name, JNI_TRUE);
    vt::callStaticVoid(DEVICE, "addMobileNetwork", "(Ljava/lang/String;Ljava/lang/String;Z)V", id2, name2, JNI_FALSE);
    // JNI frees local references by itself only when native code returns to Java, so the test
    // drops them once the fake has been given the strings.
    for (jstring s : {id, name, id2, name2}) env->DeleteLocalRef(s);
    deviceCall("addContentLockEntry", "/sdcard/\"private\"");
    deviceCall("addContentLockEntry", "second");
    // Networks are expected in the order they were added, with the ready flag written as 1 or 0
    // and not as true or false.
    expectJson(get("/ws/system/state/mobilenetworks"),
               "{\"items\":[{\"id\":\"310\\\"260\",\"name\":\"Net \\\\ One\",\"ready\":1},{\"id\":\"2\",\"name\":\"\",\"ready\":0}]}");
    expectJson(get("/ws/system/contentlock"), "{\"items\":[\"/sdcard/\\\"private\\\"\",\"second\"]}");
}

TEST_F(JavaSystemState, JavaExceptionsBecomeTheFailureReplies) {
    vt::TempDir dir;
    dir.writeFile("card/w.png", "png");
    // The rows for the memory of a path and for the wallpaper name files in the temporary folder,
    // so its card folder is set as the storage root. The setting has to last until the loop below
    // is done.
    vt::ScopedConfig config{{"STORAGE_ROOTS", dir.file("card")}, {"APP_DATA_FOLDER", dir.file("data")}};
    // Each row makes one Java method fail, then gives the request that reaches it, the expected
    // reply and a text to find in the log. The speaker and telephony readings answer 200 with 0
    // when Java throws; the other rows expect 500. Methods read together, such as getBatStatus and
    // isCharging, share one reply and one log text.
    const struct {
        const char* failing;
        const char* method;
        // A std::string and not a pointer like its neighbours, because some rows build the target
        // from the temporary folder's path. A pointer into such a joined string would dangle once
        // the row was initialised.
        std::string target;
        int status;
        const char* body;
        const char* warning;
    } cases[] = {
        {"getBatStatus", "GET", "/ws/system/state/battery", 500, "failed getBatteryStatus",
         "AndroidSystemStateAPI: exception calling getBatStatus / isCharging"},
        {"isCharging", "GET", "/ws/system/state/battery", 500, "failed getBatteryStatus",
         "AndroidSystemStateAPI: exception calling getBatStatus / isCharging"},
        {"getAndroidVersion", "GET", "/ws/system/state/accessNetwork", 500, "failed getAccessNetworkStrength",
         "AndroidSystemStateAPI: exception calling accessNetworkStrength"},
        {"wifiSignalStrength", "GET", "/ws/system/state/wifi", 500, "failed getWifiSignalStrength",
         "AndroidSystemStateAPI: exception calling wifiSignalStrength"},
        {"getBlockSize", "GET", "/ws/system/state/memory", 500, "failed getMemoryStatus",
         "AndroidSystemStateAPI: exception calling getFreeBytes / getTotalBytes"},
        {"getAvailableBlocksPath", "GET", "/ws/system/state/memory/path" + dir.file("card"), 500, "failed getMemoryStatus",
         "AndroidSystemStateAPI: exception calling getAvailableBlocksPath/getBlockSizePath"},
        {"getDeviceName", "GET", "/ws/system/state/devicename", 500, "failed getDeviceName",
         "AndroidSystemStateAPI: exception calling getDeviceName"},
        {"getSpeaker", "GET", "/ws/system/state/peripherals", 200, "{\"speaker\":0}",
         "AndroidSystemStateAPI: exception calling getSpeaker "},
        {"hasTelephony", "GET", "/ws/system/state/hastelephony", 200, "{\"hasTelephony\":0}",
         "AndroidSystemStateAPI: exception calling hasTelephony"},
        {"setSpeaker", "PUT", "/ws/system/state/peripherals/speaker?speaker=1", 500, "call developer - setSpeaker failed",
         "AndroidSystemStateAPI: exception calling setSpeaker "},
        {"getScreenHeight", "GET", "/ws/system/homescreen/dimensions", 500, "call developer - getScreenHeight failed",
         "AndroidSystemStateAPI: exception calling getScreenHeight"},
        {"getScreenWidth", "GET", "/ws/system/homescreen/dimensions", 500, "call developer - getScreenWidth failed",
         "AndroidSystemStateAPI: exception calling getScreenWidth"},
        {"setWallpaper", "PUT", "/ws/system/homescreen/wallpaper?path=" + dir.file("card/w.png"), 500,
         "call developer - setWallpaper failed", "AndroidSystemStateAPI: exception calling setWallpaper "},
        {"getMobileNetworks", "GET", "/ws/system/state/mobilenetworks", 500, "failed getMobileNetworks",
         "AndroidSystemStateAPI: exception calling getMobileNetworks"},
    };
    for (const auto& c : cases) {
        // Each row starts from a reset fake and its own log capture, so neither a state nor a
        // warning left by an earlier row can make it pass. The capture has to exist before the
        // request that logs.
        vt::resetJavaFakes();
        vt::LogCapture log;
        failNext(c.failing);
        PluginReply a = request(c.method, c.target);
        expectError(a, c.status, c.body, c.failing);
        EXPECT_TRUE(log.contains(c.warning)) << c.failing << "\n" << log.dump();
    }
}

TEST_F(JavaSystemState, AFailingWifiReadingStopsTheCombinedState) {
    failNext("wifiSignalStrength");
    expectError(get("/ws/system/state"), 500, "failed getWifiSignalStrength");
    // The failing call is itself recorded and is the last one: storage, speaker and telephony are
    // no longer asked. The reply is the wifi failure alone, without the figures already read.
    EXPECT_EQ("getBatStatus|isCharging|getAndroidVersion|accessNetworkStrength|getAndroidVersion|wifiSignalStrength", calls());
}

TEST_F(JavaSystemState, TheContentLockListFailsQuietlyOnAJavaException) {
    vt::LogCapture log;
    failNext("getContentLockList");
    expectError(get("/ws/system/contentlock"), 500, "failed getContentList");
    // Only lines under this one tag are examined, and each must rank below a warning. The loop
    // also passes when there are no such lines, so the test demands the absence of warnings, not
    // the presence of a message.
    for (const auto& line : log.linesOf("android/AndroidSystemStateAPI"))
        EXPECT_LT(line.severity, Container::LOG_WARNING) << line.text;
}

TEST_F(JavaSystemState, NullsAndNonNumbersFromJavaAreFailures) {
    const struct {
        // Names the Java method whose next result is null, and labels the row in failure messages.
        // The content lock list has two rows, since the list itself and its conversion by asArray
        // can each give null.
        const char* setUp;
        const char* target;
        const char* body;
        const char* logged;
    } cases[] = {
        {"getDeviceName", "/ws/system/state/devicename", "failed getDeviceName", "getDeviceName returned null"},
        {"getMobileNetworks", "/ws/system/state/mobilenetworks", "failed getMobileNetworks",
         "AndroidSystemStateAPI: getMobileNetworks returned null"},
        {"getContentLockList", "/ws/system/contentlock", "failed getContentList", "getContentLockList returned null"},
        {"asArray", "/ws/system/contentlock", "failed getContentList", "asArray returned null"},
    };
    for (const auto& c : cases) {
        vt::resetJavaFakes();
        vt::LogCapture log;
        nullNext(c.setUp);
        expectError(get(c.target), 500, c.body, c.setUp);
        EXPECT_TRUE(log.contains(c.logged)) << c.setUp << "\n" << log.dump();
    }

    vt::resetJavaFakes();
    {
        vt::LogCapture log;
        // Kept out of the table because this failure is armed by its own static method on the fake
        // and not through nullNext.
        vt::callStaticVoid(DEVICE, "failNextArray", "()V");
        expectError(get("/ws/system/contentlock"), 500, "failed getContentList");
        EXPECT_TRUE(log.contains("Can't get g_asFieldArrayMID!")) << log.dump();
    }
    // The media service's name setter keeps null as null.
    vt::callStaticVoid("com.norvane.vorla.service.systemstate.DeviceStatePlugin", "setDeviceName", "(Ljava/lang/String;)V",
                       static_cast<jstring>(nullptr));
    expectError(get("/ws/system/state/devicename"), 500, "failed getDeviceName");

    vt::resetJavaFakes();
    jstring id = vt::javaString("1");
    // One network with a null name is enough to fail the whole list; it is neither left out nor
    // sent with an empty name.
    vt::callStaticVoid(DEVICE, "addMobileNetwork", "(Ljava/lang/String;Ljava/lang/String;Z)V", id, static_cast<jstring>(nullptr),
                       JNI_TRUE);
    vt::jniEnv()->DeleteLocalRef(id);
    expectError(get("/ws/system/state/mobilenetworks"), 500, "failed getMobileNetworks");

    vt::resetJavaFakes();
    // A good entry comes before the null one, which shows that a list that is partly readable is
    // refused as a whole and not cut short.
    deviceCall("addContentLockEntry", "ok");
    vt::callStaticVoid(DEVICE, "addContentLockEntry", "(Ljava/lang/String;)V", static_cast<jstring>(nullptr));
    expectError(get("/ws/system/contentlock"), 500, "failed getContentList");

    vt::resetJavaFakes();
    // JSON has no way to write NaN or infinity, so such a reading has to become a failure reply.
    // The value stays set in the fake, so the battery request and the combined state both meet it.
    vt::callStaticVoid(DEVICE, "setBattery", "(FZ)V", std::numeric_limits<jfloat>::quiet_NaN(), JNI_TRUE);
    expectError(get("/ws/system/state/battery"), 500, "failed getBatteryStatus");
    expectError(get("/ws/system/state"), 500, "failed getBatteryStatus");
    vt::resetJavaFakes();
    vt::callStaticVoid(DEVICE, "setSignalStrengths", "(FF)V", std::numeric_limits<jfloat>::infinity(), -std::numeric_limits<jfloat>::infinity());
    expectError(get("/ws/system/state/accessNetwork"), 500, "failed getAccessNetworkStrength");
    expectError(get("/ws/system/state/wifi"), 500, "failed getWifiSignalStrength");
}

TEST_F(JavaSystemState, TheSpeakerAndTheWallpaperChangeThePhone) {
    expectJson(get("/ws/system/state/peripherals/speaker"), "{\"speaker\":0}");
    EXPECT_EQ(200, request("PUT", "/ws/system/state/peripherals/speaker?speaker=1").status());
    // Asks the fake itself whether the speaker changed, since a status of 200 would not prove that
    // the call reached Java. The speaker is switched on through one path and off through the
    // other, so both forms are covered.
    EXPECT_TRUE(vt::callStaticBoolean(DEVICE, "speakerOn", "()Z"));
    expectJson(get("/ws/system/state/peripherals"), "{\"speaker\":1}");
    EXPECT_EQ(200, request("PUT", "/ws/system/state/peripherals?speaker=0").status());
    EXPECT_FALSE(vt::callStaticBoolean(DEVICE, "speakerOn", "()Z"));

    vt::TempDir dir;
    // The size, 1234 bytes, is compared at the end with the number of bytes the fake counted. This
    // shows that the picture's content was read and not just its path handed over.
    const std::string picture = dir.writeFile("card/DCIM/sunset.jpeg", std::string(1234, 'x'));
    vt::ScopedConfig config{{"STORAGE_ROOTS", dir.file("card")}, {"APP_DATA_FOLDER", dir.file("data")}};
    PluginReply a = request("PUT", "/ws/system/homescreen/wallpaper?path=" + picture);
    EXPECT_EQ(200, a.status()) << a.raw();
    jobject path = vt::callStaticObject(DEVICE, "wallpaper", "()Ljava/lang/String;");
    EXPECT_EQ(picture, vt::stdString(path));
    vt::jniEnv()->DeleteLocalRef(path);
    EXPECT_EQ(1234, vt::callStaticInt(DEVICE, "wallpaperBytes", "()I"));
}

// The picture's folder trades places with a link to a folder outside the storage while the
// wallpaper is set from it, again and again: the phone reads the picture that was checked, never
// the one outside (of another size), and knows it by its place in the storage.
TEST_F(JavaSystemState, TheWallpaperIsNeverReadPastALinkSwappedIn) {
    vt::TempDir dir;
    // The two pictures differ in size, so the byte count tells which was read: 1111 for the one in
    // the storage, 2222 for the one outside.
    const std::string inside = dir.writeFile("card/race/w.png", std::string(1111, 'i'));
    dir.writeFile("outside/w.png", std::string(2222, 'o'));
    ASSERT_EQ(0, ::symlink(dir.file("outside").c_str(), dir.file("card/race-swap").c_str()));
    vt::ScopedConfig config{{"STORAGE_ROOTS", dir.file("card")}, {"APP_DATA_FOLDER", dir.file("data")}};
    // The swapper exchanges the names race and race-swap, so the requested path leads at one
    // moment to the real folder and at another through the link. Both must exist before it starts.
    vt::LinkSwapper swapper(dir.file("card/race"), dir.file("card/race-swap"));
    swapper.start();
    int set = 0, refused = 0, outside = 0;
    // Requests until enough were set under the race (a busy machine refuses more).
    for (int i = 0; set < 40 && i < 4000; ++i) {
        PluginReply a = request("PUT", "/ws/system/homescreen/wallpaper?path=" + inside);
        // A refusal is a proper outcome while the link stands in the folder's place. The checks
        // below are skipped then, because the fake would still show the wallpaper of an earlier
        // request.
        if (a.status() == 403) {
            ++refused;
            continue;
        }
        ASSERT_EQ(200, a.status()) << a.raw();
        ++set;
        const int bytes = vt::callStaticInt(DEVICE, "wallpaperBytes", "()I");
        if (bytes == 2222) ++outside;
        EXPECT_EQ(1111, bytes);
        jobject path = vt::callStaticObject(DEVICE, "wallpaper", "()Ljava/lang/String;");
        const std::string named = vt::stdString(path);
        vt::jniEnv()->DeleteLocalRef(path);
        // Both names are right for the inside picture, because its folder may be called race-swap
        // at the moment its place is looked up. The byte count above has already shown which
        // picture it was.
        EXPECT_TRUE(named == inside || named == dir.file("card/race-swap/w.png")) << named;
    }
    // Without at least one swap the other checks would prove nothing, so a swapper that did no
    // work fails the test.
    EXPECT_GT(swapper.stop(), 0u) << swapper.error();
    EXPECT_EQ(0, outside) << "of " << set << " set, " << refused << " refused";
    // Fails if the loop ran out at 4000 requests before 40 wallpapers were set, as too few
    // successes would say little about the race.
    EXPECT_EQ(40, set) << refused << " refused";
}

TEST_F(JavaSystemState, TheMemoryOfAPathIsTheRealFileSystems) {
    vt::TempDir dir;
    dir.mkdir("card/music");
    vt::ScopedConfig config{{"STORAGE_ROOTS", dir.file("card")}, {"APP_DATA_FOLDER", dir.file("data")}};
    struct statvfs fs;
    ASSERT_EQ(0, ::statvfs(dir.file("card/music").c_str(), &fs));
    // The folder's absolute path is appended straight to the route, its leading slash serving as
    // the separator.
    PluginReply a = get("/ws/system/state/memory/path" + dir.file("card/music"));
    ASSERT_EQ(200, a.status()) << a.raw();
    const std::string body = a.body();
    const std::string sizeKey = ",\"blockSize\":";
    const size_t sizeAt = body.find(sizeKey);
    // The number is read from a fixed offset below, so freeBlocks must be the first key, at
    // position 0. These are ASSERTs because parsing a body of another shape would give meaningless
    // figures.
    ASSERT_EQ(0u, body.find("{\"freeBlocks\":")) << body;
    ASSERT_NE(std::string::npos, sizeAt) << body;
    // atoll stops at the first character that is not a digit, here the comma before blockSize, so
    // the number needn't be cut out first.
    const long long freeBlocks = std::atoll(body.c_str() + std::string("{\"freeBlocks\":").size());
    const long long blockSize = std::atoll(body.c_str() + sizeAt + sizeKey.size());
    EXPECT_EQ(static_cast<long long>(fs.f_frsize), blockSize) << body;
    // Other builds write to the same disk meanwhile: the figures agree within a few percent.
    const long long expected = static_cast<long long>(fs.f_bavail > 0x7fffffff ? 0x7fffffff : fs.f_bavail);
    // The margin is a twentieth of the expected count plus 16 blocks: for 1000 blocks, 50 + 16 =
    // 66. The fixed part leaves some room on a nearly full disk, where a twentieth rounds down to
    // almost nothing.
    EXPECT_LE(std::llabs(freeBlocks - expected), expected / 20 + 16) << body << " statvfs " << expected;
    // Java must be asked for both figures with this very path, one straight after the other. The
    // search allows other calls before and after the pair.
    EXPECT_NE(std::string::npos, calls().find("getAvailableBlocksPath " + dir.file("card/music") + "|getBlockSizePath " +
                                              dir.file("card/music")))
        << calls();
}

// Measured on a folder, each storage is that folder's file system: the phone answers
// getAvailableBlocks with the total block count, so the total is the file system's size and never
// below the free blocks.
TEST_F(JavaSystemState, TheStorageMeasuredOnAFolderIsItsFileSystems) {
    vt::TempDir dir;
    // Both storages are put on the same folder, so one statvfs result serves to check the internal
    // and the external figures.
    for (jboolean external : {JNI_FALSE, JNI_TRUE}) {
        jstring folder = vt::javaString(dir.path());
        vt::callStaticVoid(DEVICE, "setStorageFolder", "(ZLjava/lang/String;)V", external, folder);
        vt::jniEnv()->DeleteLocalRef(folder);
    }
    struct statvfs fs;
    ASSERT_EQ(0, ::statvfs(dir.path().c_str(), &fs));
    PluginReply a = get("/ws/system/state/memory");
    ASSERT_EQ(200, a.status()) << a.raw();
    const std::string body = a.body();
    auto figure = [&body](const std::string& name) {
        const std::string key = "\"" + name + "\":";
        const size_t at = body.find(key);
        // A missing key gives -1, which no real figure can be, so the checks below fail on it
        // instead of reading some other number.
        return at == std::string::npos ? -1LL : std::atoll(body.c_str() + at + key.size());
    };
    // Applies the same upper limit as the reply, 2147483647, so the comparison also holds on a
    // file system with more blocks than that.
    auto held = [](unsigned long long n) { return static_cast<long long>(n > 0x7fffffff ? 0x7fffffff : n); };
    for (const char* storage : {"Internal", "External"}) {
        SCOPED_TRACE(storage);
        const long long total = figure(std::string("total") + storage + "Blocks");
        const long long free = figure(std::string("free") + storage + "Blocks");
        EXPECT_GE(total, free) << body;
        EXPECT_GE(free, 0) << body;
        EXPECT_EQ(held(fs.f_blocks), total) << body;
        EXPECT_EQ(static_cast<long long>(fs.f_frsize), figure(std::string("blockSize") + storage)) << body;
        // Other builds write to the same disk meanwhile: the free blocks agree within a few percent.
        const long long expected = held(fs.f_bfree);
        EXPECT_LE(std::llabs(free - expected), expected / 20 + 16) << body << " statvfs " << expected;
    }
}

// Its own process: the plugin is loaded and unloaded here, not by the harness.
TEST(DeviceStateUnload, UnloadingThePluginTellsJava) {
    vt::resetJavaFakes();
    // RTLD_NOW resolves the plugin's symbols at once, so a missing one fails here with a message
    // from dlerror and not in the middle of a request.
    void* handle = dlopen(pluginPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();
    const PluginDescriptor* d = vt::enterPlugin(handle);
    // The client is a temporary and is gone at the end of this statement, well before the plugin's
    // code is unloaded.
    EXPECT_EQ(200, vt::PluginClient(*d).get("/ws/system/state/battery").status());
    // The count is still 0 after a served request, so the 1 seen below can only come from dlclose.
    // That works only if this handle is the last one holding the library.
    EXPECT_EQ(0, vt::callStaticInt(DEVICE, "unloadings", "()I"));
    dlclose(handle);
    EXPECT_EQ(1, vt::callStaticInt(DEVICE, "unloadings", "()I"));
}

}  // namespace

namespace {

// A Java failure while unloading is logged; the unload goes on.
TEST(DeviceStateUnload, AFailingUnloadingIsLoggedNotFatal) {
    vt::resetJavaFakes();
    void* handle = dlopen(pluginPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();
    EXPECT_EQ(200, vt::PluginClient(*vt::enterPlugin(handle)).get("/ws/system/state/devicename").status());
    // Armed after the request and just before dlclose, so the failure meets the unloading call.
    // The log capture also has to be in place before dlclose, which is when the message is
    // written.
    failNext("pluginUnloading");
    vt::LogCapture log;
    dlclose(handle);
    EXPECT_TRUE(log.contains("failure to unload device state plugin")) << log.dump();
    // The fake counts the call even though it fails, which shows that Java was really told and the
    // logged failure came from that call.
    EXPECT_EQ(1, vt::callStaticInt(DEVICE, "unloadings", "()I"));
}

}  // namespace
