// Deliverable: sitetoolsplugin. Requests from a browser through Debian's lighttpd, the container
// and the dispatcher to the site tools service, inside this process's JVM.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vorla/testing/FormatChecks.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/PhoneHost.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

// One reply taken apart from curl's output: head runs from the status line up to the blank line,
// without it, and body is what follows. A status of 0 means that curl failed or printed no HTTP
// reply, so a test that expects a real status fails on it.
struct CurlReply {
    int status = 0;
    std::string head, body;
    // Finds the name with its exact case, and only at the start of a header line, because the key
    // begins with the line break before it. The status line has no such break and cannot match. A
    // header that is absent gives an empty string, the same as one with an empty value.
    std::string header(const std::string& name) const {
        const std::string key = "\r\n" + name + ": ";
        const size_t p = head.find(key);
        if (p == std::string::npos) return std::string();
        const size_t start = p + key.size();
        // The last header has no line break after it, since head ends before the blank line. find
        // then gives npos, and the huge count that results makes substr take everything up to the
        // end of head.
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

// Each test gets a fresh folder tree, configuration and host, so the settings and the playlist
// start out empty and no test depends on what another one stored.
class SiteToolsEndToEnd : public ::testing::Test {
protected:
    // The folders are made before the host starts, so the first request already finds the storage
    // and the folder that the settings and playlist files go to. If the start fails, the fatal
    // assertion keeps the test body from running, and the host's own account of the failure is
    // printed.
    void SetUp() override {
        host.reset(new vt::PhoneHost(dir, config, "/ws/fcgiphp/=libsitetoolsplugin.so", 3));
        port = host->port();
        sd = dir.mkdir("sdcard");
        dir.mkdir("files/www/apps/Tuvolan");
        ASSERT_TRUE(host->start(false)) << host->failure();
    }
    // Ends the host while the folder tree and the configuration it was built from still exist.
    void TearDown() override { host.reset(); }

    // Extra headers are passed as raw lines, each ending in a line break of its own, as the calls
    // with a User-Agent or an Accept-Language show.
    vt::HttpReply get(const std::string& path, const std::string& headers = "") { return vt::httpGet(port, path, "127.0.0.1", headers); }

    // Methods other than GET through curl, a real HTTP client: the status line, headers and body.
    CurlReply curl(std::vector<std::string> options, const std::string& path) {
        // With -i curl prints the reply's head before the body, which the split below needs. Its
        // own limit of 60 seconds lies under the 90 given to runProcess, so a stuck request
        // normally ends with curl's error and not with a killed process.
        std::vector<std::string> argv = {"curl", "-s", "-S", "-i", "--max-time", "60"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
        vt::ProcessResult result = vt::runProcess(argv, {}, 90);
        CurlReply r;
        const size_t split = result.output.find("\r\n\r\n");
        // curl exits with 0 for replies such as 403 or 404 too, because -f is not given, so those
        // go on to be parsed. What returns here with status 0 is a failed transfer or output that
        // is not HTTP.
        if (result.exitCode != 0 || result.output.compare(0, 5, "HTTP/") != 0) return r;
        // The number starts after the first space and atoi stops at the next one: "HTTP/1.1 204 No
        // Content" gives 204.
        r.status = atoi(result.output.c_str() + result.output.find(' ') + 1);
        // If there is no blank line, split is npos and the whole output becomes the head; the next
        // line then leaves the body empty.
        r.head = result.output.substr(0, split);
        r.body = split == std::string::npos ? std::string() : result.output.substr(split + 4);
        return r;
    }

    // dir and config are declared before host because members are destroyed in reverse order: the
    // host goes first even if TearDown did not run.
    vt::TempDir dir;
    vt::ScopedConfig config;
    std::unique_ptr<vt::PhoneHost> host;
    std::string sd;
    int port = 0;
};

TEST_F(SiteToolsEndToEnd, SettingsRoundTrip) {
    // Nothing has been saved yet, and the reply is an empty object, not an error or an empty body.
    EXPECT_EQ("{}", get("/ws/fcgiphp/settingsManager").body);
    // The parameter decodes to {"theme":"c:\\dark"}, with two backslashes that stand for one in
    // JSON. Both must survive saving and reading; if one were lost, \d would be left, which is no
    // JSON escape.
    vt::HttpReply saved = get("/ws/fcgiphp/settingsManager?json=%7B%22theme%22%3A%22c%3A%5C%5Cdark%22%7D");
    EXPECT_EQ(200, saved.status) << saved.head;
    EXPECT_EQ("{\"status\":\"success\"}", saved.body);
    vt::HttpReply read = get("/ws/fcgiphp/settingsManager");
    EXPECT_EQ("{\"theme\":\"c:\\\\dark\"}", read.body);
    EXPECT_EQ("application/x-javascript; charset=utf-8", read.header("Content-Type"));
    EXPECT_EQ("no-cache, must-revalidate, max-age=0", read.header("Cache-Control"));
}

TEST_F(SiteToolsEndToEnd, PlaylistAddAndRemove) {
    // A request without a method answers like method=get, here with an empty array.
    EXPECT_EQ("[]", get("/ws/fcgiphp/MusicPlaylist").body);
    // The song parameter is repeated, and each occurrence is stored as its own entry in the order
    // given.
    EXPECT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/MusicPlaylist?method=add&song=%22a%22&song=%22b%22").body);
    vt::HttpReply listed = get("/ws/fcgiphp/MusicPlaylist?method=get");
    EXPECT_EQ("[\"a\",\n\"b\"]", listed.body);
    EXPECT_EQ("text/html", listed.header("Content-Type"));
    EXPECT_EQ("no-cache", listed.header("Pragma"));
    get("/ws/fcgiphp/MusicPlaylist?method=remove&song=%22a%22");
    EXPECT_EQ("[\"b\"]", get("/ws/fcgiphp/MusicPlaylist").body);
    // The file holds one JSON string on each line, quotes included, and the reply joins those
    // lines with a comma and a line break.
    EXPECT_EQ("\"b\"\n", dir.readFile("files/www/apps/Tuvolan/TuvolanMusicPlaylist.ini"));
}

// Songs with control characters in their strings and songs that are no JSON value, as a client
// sends them, and files another program wrote: the list and the settings stay JSON.
TEST_F(SiteToolsEndToEnd, PlaylistAndSettingsRepliesStayJson) {
    const std::string playlistFile = "files/www/apps/Tuvolan/TuvolanMusicPlaylist.ini";
    EXPECT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/MusicPlaylist?method=add&song=%22tab%09here.mp3%22").body);
    EXPECT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/MusicPlaylist?method=add&song=%22v%0Bt.mp3%22").body);
    // Without quotes base.mp3 is no JSON string. The service refuses it, and the file compared
    // below holds just the two earlier songs.
    const vt::HttpReply bare = get("/ws/fcgiphp/MusicPlaylist?method=add&song=base.mp3");
    EXPECT_EQ(400, bare.status);
    EXPECT_EQ("The song is not a JSON value", bare.body);
    EXPECT_EQ("text/plain; charset=utf-8", bare.header("Content-Type"));
    EXPECT_EQ("\"tab\\there.mp3\"\n\"v\\u000bt.mp3\"\n", dir.readFile(playlistFile));
    const std::string listed = get("/ws/fcgiphp/MusicPlaylist?method=get").body;
    EXPECT_EQ("[\"tab\\there.mp3\",\n\"v\\u000bt.mp3\"]", listed);
    EXPECT_TRUE(vt::JsonCheck(listed).valid()) << listed;

    // The length is given because a plain C string would end at the zero byte: 11 bytes for the
    // first line, 11 for the second with its zero byte and 10 for the third make 32.
    const std::string written = std::string("\"mine.mp3\"\n\"nul\0.mp3\"\nother.mp3\n", 32);
    dir.writeFile(playlistFile, written);
    EXPECT_EQ("[\"mine.mp3\"]", get("/ws/fcgiphp/MusicPlaylist").body);
    // Reading skips the two lines that are not JSON but does not rewrite the file, so what the
    // other program stored is still there.
    EXPECT_EQ(written, dir.readFile(playlistFile));

    // A complete object of 16 bytes, a zero byte and 5 more bytes make 22. The valid beginning is
    // not enough: the text as a whole is not JSON, and the reply falls back to an empty object.
    dir.writeFile("files/www/apps/Tuvolan/TuvolanSettings.ini", std::string("{\"theme\":\"dark\"}\0{\"x\":", 22));
    EXPECT_EQ("{}", get("/ws/fcgiphp/settingsManager").body);
}

// Texts that are not valid UTF-8 (percent-encoded) are refused by the settings and the playlist,
// each with nothing stored (those with bytes that never begin UTF-8, lighttpd refuses itself);
// valid ones of every length go in and come back as sent. What another program stored that is not UTF-8 is given back valid: the settings
// with U+FFFD for each stray byte, the playlist without such a song, which stays in the file.
TEST_F(SiteToolsEndToEnd, TextsThatAreNotUtf8AreRefusedAndRepliesStayUtf8) {
    const std::string settingsFile = "files/www/apps/Tuvolan/TuvolanSettings.ini";
    const std::string playlistFile = "files/www/apps/Tuvolan/TuvolanMusicPlaylist.ini";
    const std::string NOT_UTF8 = "The text is not valid UTF-8";
    const bool LIGHTTPD = true;  // lighttpd's own 400, before the service
    // Each row breaks one rule of UTF-8. For example, %E0%80%AF carries the value 0x2F, a slash
    // that must be written as one byte; %ED%B2%80 carries U+DC80, a surrogate; and %F4%90%80%80
    // carries U+110000, one past the last code point.
    const struct {
        const char* what;
        const char* encoded;
        bool byLighttpd;
    } invalid[] = {
        {"a lone continuation byte", "%80", false},
        {"a continuation byte after ASCII", "a%BFb", false},
        {"0xFF", "%FF", LIGHTTPD},
        {"0xFE", "%FE", LIGHTTPD},
        {"a lead byte past U+10FFFF", "%F5%80%80%80", LIGHTTPD},
        {"an overlong slash", "%C0%AF", LIGHTTPD},
        {"an overlong zero byte", "%C0%80", LIGHTTPD},
        {"an overlong tilde", "%C1%BE", LIGHTTPD},
        {"an overlong slash in three bytes", "%E0%80%AF", false},
        {"an overlong slash in four bytes", "%F0%80%80%AF", false},
        {"a low surrogate", "%ED%B2%80", false},
        {"a high surrogate", "%ED%A0%80", false},
        {"a surrogate pair in six bytes", "%ED%A0%BD%ED%B8%80", false},
        {"past U+10FFFF", "%F4%90%80%80", false},
        {"a two-byte sequence cut at the end", "%C3", false},
        {"a three-byte sequence cut at the end", "%E2%82", false},
        {"a four-byte sequence cut before ASCII", "%F0%9F%98x", false},
        {"a lead byte before another lead byte", "%E2%C3%A9", false},
    };
    // The encoded form goes into the request and the raw bytes are what the file and the reply
    // must hold. The rows take both sides of the surrogate gap and the highest code point, where a
    // range check that is off by one would show.
    const struct {
        const char* encoded;
        const char* bytes;
    } valid[] = {
        {"%C3%A9", "\xC3\xA9"},                   // é
        {"%E2%82%AC", "\xE2\x82\xAC"},            // €
        {"%ED%9F%BF", "\xED\x9F\xBF"},            // U+D7FF, just below the surrogates
        {"%EE%80%80", "\xEE\x80\x80"},            // U+E000, just above them
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},     // an emoji
        {"%F4%8F%BF%BF", "\xF4\x8F\xBF\xBF"},     // U+10FFFF
    };

    // Both stores get a known value first, so that a refused request that changed or emptied them
    // would be noticed.
    ASSERT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/settingsManager?json=%7B%22t%22%3A%22kept%22%7D").body);
    ASSERT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/MusicPlaylist?method=add&song=%22kept.mp3%22").body);
    for (const auto& t : invalid) {
        // For lighttpd's own refusals the status alone is compared, as the body is not the
        // service's text.
        auto refused = [&](const vt::HttpReply& r) { return r.status == 400 && (t.byLighttpd || r.body == NOT_UTF8); };
        // The bytes sit between a and b inside a quoted string, so the JSON around them is well
        // formed and the encoding is the sole ground for a refusal.
        const std::string text = std::string("%22a") + t.encoded + "b%22";
        const vt::HttpReply settings = get("/ws/fcgiphp/settingsManager?json=%7B%22t%22%3A" + text + "%7D");
        EXPECT_TRUE(refused(settings)) << t.what << ": " << settings.status << " " << settings.body;
        // The content type tells which of the two answered, so a row whose flag is wrong fails
        // here.
        EXPECT_EQ(t.byLighttpd ? "text/html" : "text/plain; charset=utf-8", settings.header("Content-Type")) << t.what;
        for (const char* method : {"add", "remove"}) {
            const vt::HttpReply song = get(std::string("/ws/fcgiphp/MusicPlaylist?method=") + method + "&song=" + text);
            EXPECT_TRUE(refused(song)) << t.what << " " << method << ": " << song.status << " " << song.body;
        }
        // One such song among valid ones: none of them is stored.
        const vt::HttpReply among = get("/ws/fcgiphp/MusicPlaylist?method=add&song=%22new.mp3%22&song=" + text);
        EXPECT_TRUE(refused(among)) << t.what << ": " << among.status << " " << among.body;
        // The stores are read after every row, not once at the end, so a failure names the
        // sequence that got through.
        EXPECT_EQ("{\"t\":\"kept\"}", dir.readFile(settingsFile)) << t.what;
        EXPECT_EQ("\"kept.mp3\"\n", dir.readFile(playlistFile)) << t.what;
    }
    EXPECT_EQ("{\"t\":\"kept\"}", get("/ws/fcgiphp/settingsManager").body);
    EXPECT_EQ("[\"kept.mp3\"]", get("/ws/fcgiphp/MusicPlaylist").body);

    // Both strings grow with each accepted song. listed leaves out the closing bracket until the
    // final comparison, and songs leaves out the line of kept.mp3, which is put in front there.
    std::string songs, listed = "[\"kept.mp3\"";
    for (const auto& t : valid) {
        const std::string json = std::string("{\"t\":\"a") + t.bytes + "b\"}";
        const vt::HttpReply saved = get(std::string("/ws/fcgiphp/settingsManager?json=%7B%22t%22%3A%22a") + t.encoded + "b%22%7D");
        EXPECT_EQ("{\"status\":\"success\"}", saved.body) << t.encoded;
        // The file equals this object alone: each save replaces the settings of the round before,
        // while the playlist gains a line.
        EXPECT_EQ(json, dir.readFile(settingsFile)) << t.encoded;
        EXPECT_EQ(json, get("/ws/fcgiphp/settingsManager").body) << t.encoded;
        EXPECT_EQ("{\"status\":\"success\"}",
                  get(std::string("/ws/fcgiphp/MusicPlaylist?method=add&song=%22a") + t.encoded + "b.mp3%22").body)
            << t.encoded;
        songs += std::string("\"a") + t.bytes + "b.mp3\"\n";
        listed += std::string(",\n\"a") + t.bytes + "b.mp3\"";
    }
    EXPECT_EQ("\"kept.mp3\"\n" + songs, dir.readFile(playlistFile));
    EXPECT_EQ(listed + "]", get("/ws/fcgiphp/MusicPlaylist").body);
    EXPECT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/MusicPlaylist?method=remove&song=%22a%C3%A9b.mp3%22").body);
    // The literal is split because a hex escape takes every hex digit that follows it: the b of
    // b.mp3 would otherwise become part of \xA9.
    EXPECT_EQ(std::string::npos, dir.readFile(playlistFile).find("\"a\xC3\xA9" "b.mp3\""));

    // Written earlier by another program.
    dir.writeFile(settingsFile, "{\"t\":\"a\xED\xB2\x80" "b\",\"u\":\"\xFF\",\"v\":\"\xC3\xA9\xE2\x82\"}");
    // EF BF BD is U+FFFD. ED B2 80 gives three of them, FF gives one, and the cut sequence E2 82
    // gives two, while the valid C3 A9 between them is kept.
    EXPECT_EQ("{\"t\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b\",\"u\":\"\xEF\xBF\xBD\",\"v\":\"\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\"}",
              get("/ws/fcgiphp/settingsManager").body);
    EXPECT_EQ("{\"t\":\"a\xED\xB2\x80" "b\",\"u\":\"\xFF\",\"v\":\"\xC3\xA9\xE2\x82\"}", dir.readFile(settingsFile));
    dir.writeFile(playlistFile, "\"a.mp3\"\n\"b\xED\xB2\x80.mp3\"\n\"\xC3\xA9.mp3\"\n\"\xC0\xAF\"\n");
    EXPECT_EQ("[\"a.mp3\",\n\"\xC3\xA9.mp3\"]", get("/ws/fcgiphp/MusicPlaylist").body);
    EXPECT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/MusicPlaylist?method=add&song=%22c.mp3%22").body);
    EXPECT_EQ("[\"a.mp3\",\n\"\xC3\xA9.mp3\",\n\"c.mp3\"]", get("/ws/fcgiphp/MusicPlaylist").body);
    // Adding a song puts its line at the end and keeps the two lines that the listing leaves out,
    // byte for byte and in their places.
    EXPECT_EQ("\"a.mp3\"\n\"b\xED\xB2\x80.mp3\"\n\"\xC3\xA9.mp3\"\n\"\xC0\xAF\"\n\"c.mp3\"\n", dir.readFile(playlistFile));
}

// The body of 70003 bytes ends in a different text, so a body that was cut short or lost its last
// piece cannot pass for the whole.
TEST_F(SiteToolsEndToEnd, RawPutHeadDelete) {
    const std::string body = dir.writeFile("upload.bin", std::string(70000, 'z') + "end");
    // The absolute path of the file follows the route's name directly. Docs and new do not exist
    // yet; the PUT has to make them.
    const std::string file = "/ws/fcgiphp/julf" + sd + "/Docs/new/a.bin";
    CurlReply put = curl({"-X", "PUT", "--data-binary", "@" + body}, file);
    EXPECT_EQ(200, put.status) << put.head;
    EXPECT_EQ(std::string(70000, 'z') + "end", dir.readFile("sdcard/Docs/new/a.bin"));

    CurlReply head = curl({"-I"}, file);
    EXPECT_EQ(200, head.status) << head.head;
    EXPECT_EQ("70003", head.header("Content-Length"));
    EXPECT_FALSE(head.header("Last-Modified").empty()) << head.head;
    EXPECT_EQ("no-cache", head.header("Pragma"));

    // The target lies in the same temporary tree but beside the storage folder, so it is refused
    // for its place and not because the folder is missing.
    CurlReply outside = curl({"-X", "PUT", "--data-binary", "@" + body}, "/ws/fcgiphp/julf" + dir.path() + "/files/x.bin");
    EXPECT_EQ(403, outside.status) << outside.head;
    EXPECT_FALSE(dir.exists("files/x.bin"));

    CurlReply removed = curl({"-X", "DELETE"}, file);
    EXPECT_EQ(204, removed.status) << removed.head;
    EXPECT_FALSE(dir.exists("sdcard/Docs/new/a.bin"));
    // The second DELETE and the HEAD after it show that the file is gone for the service as well,
    // not just on the disk.
    EXPECT_EQ(404, curl({"-X", "DELETE"}, file).status);
    EXPECT_EQ(404, curl({"-I"}, file).status);
}

TEST_F(SiteToolsEndToEnd, PlayerPageAndLauncher) {
    vt::HttpReply player = get("/ws/fcgiphp/createMediaPlayer?platform=Linux&mimeType=video/mp4&file=%2Fsdcard%2Fa%20b.mp4&width=1&height=2");
    EXPECT_EQ(200, player.status) << player.head;
    // The file parameter is decoded and then encoded again for the page: its slashes stand plain
    // and the space is %20. The address uses the host and port that the request was sent to.
    EXPECT_NE(std::string::npos,
              player.body.find("<EMBED scale='tofit' autostart='true' controller='true' SRC='http://127.0.0.1:" +
                               std::to_string(port) + "/sdcard/a%20b.mp4' width='1' height='2'></EMBED>"))
        << player.body;
    EXPECT_EQ("text/html; charset=utf-8", player.header("Content-Type"));

    vt::HttpReply blank = get("/ws/fcgiphp/createBlankPlaceHolder");
    EXPECT_EQ("277", blank.header("Content-Length"));

    vt::HttpReply jnlp = get("/ws/fcgiphp/ssd");
    EXPECT_EQ(200, jnlp.status);
    EXPECT_EQ("application/x-java-jnlp-file; name=ssd.jnlp", jnlp.header("Content-Type"));
    EXPECT_NE(std::string::npos,
              jnlp.body.find("<jnlp spec='1.0' codebase='http://127.0.0.1:" + std::to_string(port) + "/www/apps/Tuvolan/jws'>"));

    // A browser's, as a link of the web UI's own page sends it (fetch metadata: same origin).
    vt::HttpReply page =
        get("/ws/fcgiphp/switch", "User-Agent: Mozilla/5.0 (Linux; Android 13)\r\nSec-Fetch-Site: same-origin\r\n");
    EXPECT_EQ(302, page.status);
    EXPECT_EQ("/www/apps/TuvolanMobileUI/index.php", page.header("Location"));
    // The region asked for, fr-CA, is answered with fr-FR.
    EXPECT_EQ("{\"defaultLanguage\":\"fr-FR\"}", get("/ws/fcgiphp/detectLanguage", "Accept-Language: fr-CA,en\r\n").body);
}

TEST_F(SiteToolsEndToEnd, WriteFileFetchesFromThisServer) {
    dir.mkdir("sdcard/DCIM/Camera");
    dir.mkdir("sdcard/DCIM/Other");
    // The part before /file is the local address to fetch, and the part after it is a file path
    // that decides where the result goes: into the folder above the file's own, here DCIM. a.jpg
    // does not exist and does not need to.
    const std::string in = "/ws/fcgiphp/createBlankPlaceHolder/file" + sd + "/DCIM/Camera/a.jpg";
    vt::HttpReply r = get("/ws/fcgiphp/ws_write_file?in=" + in + "&out=blank.htm");
    EXPECT_EQ(200, r.status) << r.head;
    EXPECT_EQ("{\"status\":\"success\", \"destination\":\"" + sd + "/DCIM/blank.htm\"}", r.body);
    EXPECT_EQ(277u, dir.readFile("sdcard/DCIM/blank.htm").size());

    vt::HttpReply missing = get("/ws/fcgiphp/ws_write_file?in=/ws/fcgiphp/none/file" + sd + "/DCIM/Camera/a.jpg&out=blank.htm");
    EXPECT_EQ("{\"status\":\"failure\", \"description\":\"Could not thumbnail\"}", missing.body);
    // The failed fetch named the same output file, which keeps the 277 bytes of the first one.
    EXPECT_EQ(277u, dir.readFile("sdcard/DCIM/blank.htm").size());

    vt::HttpReply listing = get("/ws/fcgiphp/ws_get_dir?base=" + sd + "/DCIM");
    EXPECT_NE(std::string::npos, listing.body.find("\"Camera\"")) << listing.body;
    // The size counts Camera and Other; blank.htm lies in the same folder but is a file.
    EXPECT_NE(std::string::npos, listing.body.find(",\"size\":2}")) << listing.body;
    EXPECT_EQ(403, get("/ws/fcgiphp/ws_get_dir?base=" + dir.path() + "/files").status);
}

}  // namespace
