// Deliverable: sitetoolsplugin. The web UI's settings file, the player settings and the playlist,
// on real files below a temporary document root.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SiteToolsTesting.h"
#include "SiteToolsWork.h"
#include "vorla/testing/FormatChecks.h"
#include "vorla/testing/SmallFileSystem.h"

namespace {

using namespace std::string_literals;

using namespace sitetest;
// The fixture, not the service's namespace of the same name.
using sitetest::SiteTools;

const std::vector<std::string> NO_STORE_JS = {"Content-Type: application/x-javascript", "Content-Length: ",
                                              "Cache-Control: no-cache, no-store, max-age=0, must-revalidate",
                                              "Expires: Mon, 26 Jul 1997 05:00:00 GMT", "Pragma: no-cache"};

std::vector<std::string> withLength(std::vector<std::string> lines, const std::string& body) {
    for (std::string& line : lines) {
        if (line == "Content-Length: ") line += std::to_string(body.size());
    }
    return lines;
}

TEST_F(SiteTools, SettingsRoundTripKeepsTheTextAsSent) {
    PluginReply empty = get("/ws/fcgiphp/settingsManager");
    EXPECT_EQ(200, empty.status());
    EXPECT_EQ("{}", empty.body());
    EXPECT_EQ((std::vector<std::string>{"Content-Type: application/x-javascript; charset=utf-8",
                                        "Cache-Control: no-cache, must-revalidate, max-age=0", "Content-Length: 2"}),
              empty.headerLines());

    // Backslashes, quotes and markup come back as they went in; line breaks inside a string are
    // stored as they came and read back escaped, so that the reply is JSON.
    const std::string json = "{\"name\":\"a \\\"quoted\\\" c:\\\\dir\",\"html\":\"</script><b>\",\"lines\":\"1\n2\r\n\"}";
    PluginReply saved = get("/ws/fcgiphp/settingsManager?json=" + q(json));
    EXPECT_EQ("{\"status\":\"success\"}", saved.body());
    EXPECT_EQ(json, dir.readFile("root/www/apps/Tuvolan/TuvolanSettings.ini"));
    EXPECT_EQ("{\"name\":\"a \\\"quoted\\\" c:\\\\dir\",\"html\":\"</script><b>\",\"lines\":\"1\\n2\\r\\n\"}",
              get("/ws/fcgiphp/settingsManager").body());

    // A file longer than 4095 bytes is answered whole.
    const std::string big = "{\"k\":\"" + std::string(6000, 'v') + "\"}";
    EXPECT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/settingsManager?json=" + big).body());
    EXPECT_EQ(big, get("/ws/fcgiphp/settingsManager").body());

    // An empty value is no JSON text: refused, and the settings stay.
    EXPECT_EQ("The settings are not a JSON text", get("/ws/fcgiphp/settingsManager?json=").body());
    EXPECT_EQ(big, dir.readFile("root/www/apps/Tuvolan/TuvolanSettings.ini"));
}

// The settings are read back whole as one JSON text: any other text is refused and the stored
// settings stay as they were.
TEST_F(SiteTools, SettingsThatAreNotOneJsonTextAreRefusedAndTheOldOnesStay) {
    const std::string settingsFile = "root/www/apps/Tuvolan/TuvolanSettings.ini";
    const std::string kept = "{\"theme\":\"dark\"}";
    ASSERT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/settingsManager?json=" + q(kept)).body());
    const std::string texts[] = {
        "{\"a\":",          // cut short
        "[1,]",             // a trailing comma
        "{'a':1}",          // quotes that are not JSON's
        "NaN",
        "Infinity",
        "{} {}",            // a second value
        "01",
        "+1",
        "\xEF\xBB\xBF{}",     // a byte order mark
        "{} // a comment",
        "0x10",
        "",
        " \t\r\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(vt::shownBytes(text));
        PluginReply r = get("/ws/fcgiphp/settingsManager?json=" + q(text));
        EXPECT_EQ(400, r.status());
        EXPECT_EQ("The settings are not a JSON text", r.body());
        EXPECT_EQ("text/plain; charset=utf-8", r.header("Content-Type"));
        EXPECT_EQ(kept, dir.readFile(settingsFile));
    }
    EXPECT_EQ(kept, get("/ws/fcgiphp/settingsManager").body());
}

// Settings and songs nest 256 arrays and objects at most: those round-trip, one level more is
// refused with the reason and nothing is stored. A file nested deeper by another program is read as
// no settings and no song.
TEST_F(SiteTools, SettingsAndSongsNest256LevelsAtMost) {
    const std::string settingsFile = "root/www/apps/Tuvolan/TuvolanSettings.ini";
    const std::string playlistFile = "root/www/apps/Tuvolan/TuvolanMusicPlaylist.ini";
    auto nested = [](size_t depth) { return std::string(depth - 1, '[') + "{\"a\":\"x\"}" + std::string(depth - 1, ']'); };
    const std::string deepest = nested(256), tooDeep = nested(257);

    ASSERT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/settingsManager?json=" + q(deepest)).body());
    EXPECT_EQ(deepest, get("/ws/fcgiphp/settingsManager").body());
    PluginReply refused = get("/ws/fcgiphp/settingsManager?json=" + q(tooDeep));
    EXPECT_EQ(400, refused.status());
    EXPECT_EQ("The settings nest deeper than 256 arrays and objects", refused.body());
    EXPECT_EQ(deepest, dir.readFile(settingsFile));

    ASSERT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/MusicPlaylist?method=add&song=" + q(deepest)).body());
    EXPECT_EQ("[" + deepest + "]", get("/ws/fcgiphp/MusicPlaylist").body());
    for (const std::string& songs : {"&song=" + q(tooDeep), "&song=%22first.mp3%22&song=" + q(tooDeep)}) {
        PluginReply r = get("/ws/fcgiphp/MusicPlaylist?method=add" + songs);
        EXPECT_EQ(400, r.status());
        EXPECT_EQ("The song nests deeper than 256 arrays and objects", r.body());
        EXPECT_EQ(deepest + "\n", dir.readFile(playlistFile));
    }
    const std::string listed = get("/ws/fcgiphp/MusicPlaylist").body();
    EXPECT_EQ("[" + deepest + "]", listed);
    EXPECT_TRUE(vt::JsonCheck(listed).valid());

    // Written by another program: left out of the list, and the file kept as it is.
    dir.writeFile(playlistFile, deepest + "\n" + tooDeep + "\n\"b.mp3\"\n");
    EXPECT_EQ("[" + deepest + ",\n\"b.mp3\"]", get("/ws/fcgiphp/MusicPlaylist").body());
    dir.writeFile(settingsFile, tooDeep);
    EXPECT_EQ("{}", get("/ws/fcgiphp/settingsManager").body());
    EXPECT_EQ(tooDeep, dir.readFile(settingsFile));
}

// A line break or tab in a song's string is stored escaped on the song's one line and listed so:
// the song reads back as it was sent, and is removed by that text or by the listed one.
TEST_F(SiteTools, PlaylistLineBreaksInSongsRoundTrip) {
    const std::string playlistFile = "root/www/apps/Tuvolan/TuvolanMusicPlaylist.ini";
    const struct {
        const char* what;
        std::string raw, escaped;
    } cases[] = {
        {"a line feed", "\n", "\\n"},
        {"a carriage return", "\r", "\\r"},
        {"both", "\r\n", "\\r\\n"},
        {"a tab", "\t", "\\t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool byListedForm : {false, true}) {
            const std::string sent = "\"x" + c.raw + "y\"", listed = "\"x" + c.escaped + "y\"";
            ASSERT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/MusicPlaylist?method=add&song=" + q(sent)).body());
            EXPECT_EQ(listed + "\n", dir.readFile(playlistFile));
            EXPECT_EQ("[" + listed + "]", get("/ws/fcgiphp/MusicPlaylist").body());
            ASSERT_EQ("{\"status\":\"success\"}",
                      get("/ws/fcgiphp/MusicPlaylist?method=remove&song=" + q(byListedForm ? listed : sent)).body());
            EXPECT_EQ("", dir.readFile(playlistFile)) << byListedForm;
        }
    }
}

TEST_F(SiteTools, SettingsThatCannotBeWrittenSayWhy) {
    vt::removeTree(ui);
    PluginReply r = get("/ws/fcgiphp/settingsManager?json=%7B%7D");
    EXPECT_EQ(200, r.status());
    EXPECT_EQ("{\"status\":\"failure\",\"error\":\"Cannot open file TuvolanSettings.ini\"}", r.body());
}

// Settings and a playlist the storage has no room for (here, past a file-size limit) say so, and
// the files stay as they were.
TEST_F(SiteTools, SettingsBeyondTheRoomLeftSayTheStorageIsFull) {
    const size_t ROOM = 16 * 1024;
    ASSERT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/settingsManager?json=%7B%7D").body());
    ASSERT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/MusicPlaylist?method=add&song=%22kept.mp3%22").body());
    std::string songs;
    for (int i = 0; i < 300; ++i) songs += "&song=%22" + std::string(60, 's') + std::to_string(i) + ".mp3%22";
    {
        vt::FileSizeLimit room(ROOM);
        EXPECT_EQ("{\"status\":\"failure\",\"error\":\"No space left on the phone's storage\"}",
                  get("/ws/fcgiphp/settingsManager?json=%22" + std::string(ROOM + 1, 'v') + "%22").body());
        EXPECT_EQ("{\"status\": \"error\", \"description\":\"No space left on the phone's storage\"}",
                  get("/ws/fcgiphp/MusicPlaylist?method=add" + songs).body());
    }
    EXPECT_EQ("{}", dir.readFile("root/www/apps/Tuvolan/TuvolanSettings.ini"));
    EXPECT_EQ("\"kept.mp3\"\n", dir.readFile("root/www/apps/Tuvolan/TuvolanMusicPlaylist.ini"));
    EXPECT_EQ((std::set<std::string>{"TuvolanMusicPlaylist.ini", "TuvolanSettings.ini"}), namesIn(ui));
}

TEST_F(SiteTools, PlayerSettingsLoadAndSave) {
    PluginReply none = get("/ws/fcgiphp/MusicPlaylistSettings?action=load");
    EXPECT_EQ(200, none.status());
    EXPECT_EQ("{\"repeat\":\"0\", \"shuffle\":\"0\"}", none.body());
    EXPECT_EQ(withLength(NO_STORE_JS, none.body()), none.headerLines());

    dir.writeFile("root/www/apps/Tuvolan/MusicPlaylistSettings.ini", "  repeat=5\nnoise\n\t repeat=2 \n shuffle=1\r\nshuffle\n");
    EXPECT_EQ("{\"repeat\":\"2\", \"shuffle\":\"1\"}", get("/ws/fcgiphp/MusicPlaylistSettings?action=load").body());

    EXPECT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/MusicPlaylistSettings?action=save&shuffle=3").body());
    EXPECT_EQ("repeat=0\nshuffle=3\n", dir.readFile("root/www/apps/Tuvolan/MusicPlaylistSettings.ini"));
    EXPECT_EQ("{\"status\":\"success\"}",
              get("/ws/fcgiphp/MusicPlaylistSettings?action=save&repeat=-1x&shuffle=" + q("1\nrepeat=9")).body());
    EXPECT_EQ("repeat=-1\nshuffle=1\n", dir.readFile("root/www/apps/Tuvolan/MusicPlaylistSettings.ini"));
    EXPECT_EQ("{\"repeat\":\"-1\", \"shuffle\":\"1\"}", get("/ws/fcgiphp/MusicPlaylistSettings?action=load").body());

    const std::string unknown = "{\"status\": \"error\", \"description\":\"Don't know such action\"}";
    EXPECT_EQ(unknown, get("/ws/fcgiphp/MusicPlaylistSettings?action=LOAD").body());
    EXPECT_EQ(unknown, get("/ws/fcgiphp/MusicPlaylistSettings").body());

    vt::removeTree(ui);
    EXPECT_EQ("{\"status\": \"error\", \"description\":\"Can't open/write to file\"}",
              get("/ws/fcgiphp/MusicPlaylistSettings?action=save&repeat=1").body());
}

TEST_F(SiteTools, PlaylistAddAndRemove) {
    const std::string playlistFile = "root/www/apps/Tuvolan/TuvolanMusicPlaylist.ini";
    PluginReply empty = get("/ws/fcgiphp/MusicPlaylist");
    EXPECT_EQ("[]", empty.body());
    EXPECT_EQ((std::vector<std::string>{"Cache-Control: no-cache, no-store, max-age=0, must-revalidate",
                                        "Content-Type: text/html", "Expires: Mon, 26 Jul 1997 05:00:00 GMT",
                                        "Pragma: no-cache", "Content-Length: 2"}),
              empty.headerLines());

    EXPECT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/MusicPlaylist?method=add").body());
    EXPECT_FALSE(dir.exists(playlistFile));
    EXPECT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/MusicPlaylist?method=remove&song=%22a%22").body());
    EXPECT_FALSE(dir.exists(playlistFile));

    EXPECT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/MusicPlaylist?method=add&song=%20%22a%22%20").body());
    EXPECT_EQ("\"a\"\n", dir.readFile(playlistFile));
    EXPECT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/MusicPlaylist?method=add&song=%22a%22&song=&song=%22b%22").body());
    EXPECT_EQ("\"a\"\n\"b\"\n", dir.readFile(playlistFile));
    EXPECT_EQ("[\"a\",\n\"b\"]", get("/ws/fcgiphp/MusicPlaylist?method=get").body());

    EXPECT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/MusicPlaylist?method=remove&song=%22a%22").body());
    EXPECT_EQ("\"b\"\n", dir.readFile(playlistFile));

    // One line uses up one song: a song named twice in one add goes in twice.
    get("/ws/fcgiphp/MusicPlaylist?method=add&song=%22c%22&song=%22c%22&song=%22b%22");
    EXPECT_EQ("\"b\"\n\"c\"\n\"c\"\n", dir.readFile(playlistFile));
    get("/ws/fcgiphp/MusicPlaylist?method=remove&song=%22c%22");
    EXPECT_EQ("\"b\"\n\"c\"\n", dir.readFile(playlistFile));

    // Blank lines and blanks around lines go at the next rewrite.
    dir.writeFile(playlistFile, "\n  \"x\"  \n\n\"b\"\n");
    get("/ws/fcgiphp/MusicPlaylist?method=add&song=%22y%22");
    EXPECT_EQ("\"x\"\n\"b\"\n\"y\"\n", dir.readFile(playlistFile));
    // No temporary file stays behind.
    EXPECT_EQ((std::set<std::string>{"TuvolanMusicPlaylist.ini"}), namesIn(ui));
}

TEST_F(SiteTools, PlaylistEntriesStayOneLineAndCarryNoMarkup) {
    const std::string playlistFile = "root/www/apps/Tuvolan/TuvolanMusicPlaylist.ini";
    get("/ws/fcgiphp/MusicPlaylist?method=add&song=" + q("{\"t\":\"a\nb\"}") + "&song=" + q("\"</script><img src=x>&\""));
    EXPECT_EQ("{\"t\":\"a\\nb\"}\n\"</script><img src=x>&\"\n", dir.readFile(playlistFile));
    const std::string listed = get("/ws/fcgiphp/MusicPlaylist").body();
    EXPECT_EQ("[{\"t\":\"a\\nb\"},\n\"\\u003C/script\\u003E\\u003Cimg src=x\\u003E\\u0026\"]", listed);
    // A song is removed by its own text: another line break is another song.
    get("/ws/fcgiphp/MusicPlaylist?method=remove&song=" + q("{\"t\":\"a\r\nb\"}"));
    EXPECT_EQ("{\"t\":\"a\\nb\"}\n\"</script><img src=x>&\"\n", dir.readFile(playlistFile));
    get("/ws/fcgiphp/MusicPlaylist?method=remove&song=" + q("{\"t\":\"a\nb\"}"));
    EXPECT_EQ("\"</script><img src=x>&\"\n", dir.readFile(playlistFile));
    // Line breaks between a song's tokens are blanks: the song stays one line.
    get("/ws/fcgiphp/MusicPlaylist?method=add&song=" + q("[1,\r\n2]"));
    EXPECT_EQ("\"</script><img src=x>&\"\n[1,  2]\n", dir.readFile(playlistFile));
}

// What a client adds: one JSON value per song, or the request is refused and nothing stored.
// Raw control characters inside a song's strings are stored and listed escaped, and the song is
// removed by either form.
TEST_F(SiteTools, PlaylistSongsAreOneJsonValueEach) {
    const std::string playlistFile = "root/www/apps/Tuvolan/TuvolanMusicPlaylist.ini";
    const std::string NOT_JSON = "The song is not a JSON value";
    const std::string REFUSED = "(refused)";
    const struct {
        std::string song;    // as sent, before percent-encoding
        std::string listed;  // REFUSED when it is refused
    } cases[] = {
        {"\"a.mp3\"", "\"a.mp3\""},
        {"\"tab\there.mp3\"", "\"tab\\there.mp3\""},
        {"\"vertical\x0Btab.mp3\"", "\"vertical\\u000btab.mp3\""},
        {"\"bell\x07\x1F\"", "\"bell\\u0007\\u001f\""},
        {"{\"title\":\"t\x08\",\"n\":-1.5e2,\"tags\":[true,null]}", "{\"title\":\"t\\b\",\"n\":-1.5e2,\"tags\":[true,null]}"},
        {"42", "42"},
        {"[ \"x\" ,\t\"y\" ]", "[ \"x\" ,\t\"y\" ]"},
        {"base.mp3", REFUSED},
        {"'quoted.mp3'", REFUSED},
        {"\"a\" \"b\"", REFUSED},
        {"\"a\",\"b\"", REFUSED},
        {"\"unterminated.mp3", REFUSED},
        {"{\"title\":\"t\",}", REFUSED},
        {"[\x0B\"x\"]", REFUSED},
        {"01", REFUSED},
        {"NaN", REFUSED},
        {"\"bad \\x escape\"", REFUSED},
    };
    std::string lines, list = "[";
    for (const auto& c : cases) {
        SCOPED_TRACE(vt::shownBytes(c.song));
        const bool refused = c.listed == REFUSED;
        // Alone, and after a good song in the same request: both or neither go in.
        for (const std::string& songs : {"&song=" + q(c.song), "&song=%22first.mp3%22&song=" + q(c.song)}) {
            PluginReply r = get("/ws/fcgiphp/MusicPlaylist?method=add" + songs);
            EXPECT_EQ(refused ? 400 : 200, r.status());
            EXPECT_EQ(refused ? NOT_JSON : "{\"status\":\"success\"}", r.body());
            if (refused) {
                EXPECT_EQ("text/plain; charset=utf-8", r.header("Content-Type"));
            }
        }
        if (!refused) {
            // The second request adds only first.mp3, the first time: its song is there already.
            list += (lines.empty() ? "" : ",\n") + c.listed + (lines.empty() ? ",\n\"first.mp3\"" : "");
            lines += c.listed + "\n" + (lines.empty() ? "\"first.mp3\"\n" : "");
        }
        EXPECT_EQ(lines, dir.readFile(playlistFile));
    }
    const std::string listed = get("/ws/fcgiphp/MusicPlaylist").body();
    EXPECT_EQ(list + "]", listed);
    EXPECT_TRUE(vt::JsonCheck(listed).valid()) << vt::shownBytes(listed);

    get("/ws/fcgiphp/MusicPlaylist?method=remove&song=" + q("\"tab\there.mp3\""));
    get("/ws/fcgiphp/MusicPlaylist?method=remove&song=" + q("\"vertical\\u000btab.mp3\""));
    EXPECT_EQ(std::string::npos, dir.readFile(playlistFile).find("tab")) << dir.readFile(playlistFile);
}

// Lines another program wrote that are no JSON value are left out of the list and kept in the
// file; those with raw control characters in their strings are listed escaped. A remove still
// takes any line away.
TEST_F(SiteTools, PlaylistLinesThatAreNoJsonValueAreLeftOutAndKept) {
    const std::string playlistFile = "root/www/apps/Tuvolan/TuvolanMusicPlaylist.ini";
    const std::string LEFT_OUT = "(left out)";
    const struct {
        std::string line;
        std::string listed;  // LEFT_OUT when it is not listed
    } lines[] = {
        {"\"a.mp3\"", "\"a.mp3\""},
        {"base.mp3", LEFT_OUT},
        {"\"nul\0inside.mp3\""s, LEFT_OUT},
        {"\"nul after.mp3\"\0"s, LEFT_OUT},
        {"\0"s, LEFT_OUT},
        {"\"tab\tinside.mp3\"", "\"tab\\tinside.mp3\""},
        {"{\"t\":\"\x1F\",\"k\x01\":0}", "{\"t\":\"\\u001f\",\"k\\u0001\":0}"},
        {"[\"cut", LEFT_OUT},
        {"\"a.mp3\",\"b.mp3\"", LEFT_OUT},
        {"\"\xFF.mp3\"", LEFT_OUT},
        {"\"</b>.mp3\"", "\"\\u003C/b\\u003E.mp3\""},
        {"\"b.mp3\"", "\"b.mp3\""},
    };
    std::string file, list = "[";
    for (const auto& l : lines) {
        file += l.line + "\n";
        if (l.listed == LEFT_OUT) continue;
        list += std::string(list.size() > 1 ? ",\n" : "") + l.listed;
    }
    list += "]";
    dir.writeFile(playlistFile, file);
    const std::string listed = get("/ws/fcgiphp/MusicPlaylist").body();
    EXPECT_EQ(list, listed);
    EXPECT_TRUE(vt::JsonCheck(listed).valid()) << vt::shownBytes(listed);
    EXPECT_EQ(file, dir.readFile(playlistFile));

    ASSERT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/MusicPlaylist?method=add&song=%22c.mp3%22").body());
    EXPECT_EQ(file + "\"c.mp3\"\n", dir.readFile(playlistFile));
    EXPECT_EQ(list.substr(0, list.size() - 1) + ",\n\"c.mp3\"]", get("/ws/fcgiphp/MusicPlaylist").body());

    ASSERT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/MusicPlaylist?method=remove&song=base.mp3").body());
    EXPECT_EQ(std::string::npos, dir.readFile(playlistFile).find("base.mp3"));
    // The raw tab's line, by the form the list gave.
    ASSERT_EQ("{\"status\":\"success\"}",
              get("/ws/fcgiphp/MusicPlaylist?method=remove&song=" + q("\"tab\\tinside.mp3\"")).body());
    EXPECT_EQ(std::string::npos, dir.readFile(playlistFile).find("tab\tinside.mp3"));
    EXPECT_NE(std::string::npos, dir.readFile(playlistFile).find("\"b.mp3\""));
}

// A settings file that is not one JSON text (another program's, cut short, a NUL in it) reads as
// none; one with raw control characters in its strings is read with them escaped.
TEST_F(SiteTools, SettingsThatAreNoJsonTextReadAsNone) {
    const std::string settingsFile = "root/www/apps/Tuvolan/TuvolanSettings.ini";
    const std::string NONE = "{}";
    const struct {
        std::string file;
        std::string read;
    } cases[] = {
        {"{\"theme\":\"dark\"}", "{\"theme\":\"dark\"}"},
        {"  {\"a\":[1,2.5,null]}\n", "  {\"a\":[1,2.5,null]}\n"},
        {"\"only a text\"", "\"only a text\""},
        {"{\"a\":\"x\ty\",\"b\":\"\x01\"}", "{\"a\":\"x\\ty\",\"b\":\"\\u0001\"}"},
        {"{\"u\":\"\xFF\"}", "{\"u\":\"\xEF\xBF\xBD\"}"},  // a stray byte read as U+FFFD
        {"{\"theme\":\"da", NONE},
        {"{\"theme\":\"dark\"}\0tail"s, NONE},
        {"{\"t\":\"a\0b\"}"s, NONE},
        {"\0"s, NONE},
        {"theme=dark", NONE},
        {"{\"a\":1}{\"b\":2}", NONE},
        {"{\"a\":01}", NONE},
        {"\xFF{}", NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vt::shownBytes(c.file));
        dir.writeFile(settingsFile, c.file);
        PluginReply r = get("/ws/fcgiphp/settingsManager");
        EXPECT_EQ(200, r.status());
        EXPECT_EQ(c.read, r.body());
        EXPECT_TRUE(vt::JsonCheck(r.body()).valid()) << vt::shownBytes(r.body());
        EXPECT_EQ(c.file, dir.readFile(settingsFile));
    }
}

TEST_F(SiteTools, PlaylistThatCannotBeWrittenIsReportedAndKept) {
    // A folder where the playlist should be can be neither read as one nor replaced.
    dir.mkdir("root/www/apps/Tuvolan/TuvolanMusicPlaylist.ini/kept");
    PluginReply r = get("/ws/fcgiphp/MusicPlaylist?method=add&song=%22b%22");
    EXPECT_EQ("{\"status\": \"error\", \"description\":\"Can't open/write to file\"}", r.body());
    EXPECT_TRUE(dir.exists("root/www/apps/Tuvolan/TuvolanMusicPlaylist.ini/kept"));
    EXPECT_EQ((std::set<std::string>{"TuvolanMusicPlaylist.ini"}), namesIn(ui));
}

TEST_F(SiteTools, ConcurrentPlaylistAddsLoseNoSong) {
    const int threads = 8, songsEach = 10;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t] {
            for (int s = 0; s < songsEach; ++s) {
                get("/ws/fcgiphp/MusicPlaylist?method=add&song=%22" + std::to_string(t) + "-" + std::to_string(s) + "%22");
            }
        });
    }
    for (std::thread& w : workers) w.join();
    const std::string text = dir.readFile("root/www/apps/Tuvolan/TuvolanMusicPlaylist.ini");
    for (int t = 0; t < threads; ++t) {
        for (int s = 0; s < songsEach; ++s) {
            const std::string line = "\"" + std::to_string(t) + "-" + std::to_string(s) + "\"\n";
            EXPECT_NE(std::string::npos, text.find(line)) << line;
        }
    }
    EXPECT_EQ(static_cast<size_t>(threads * songsEach), static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
}

// Bytes that never begin UTF-8 (lighttpd stops them in a URL before they come here) are refused by
// the service itself too, with nothing stored.
TEST_F(SiteTools, TextsWithBytesThatNeverBeginUtf8AreRefused) {
    ASSERT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/settingsManager?json=%22kept%22").body());
    ASSERT_EQ("{\"status\":\"success\"}", get("/ws/fcgiphp/MusicPlaylist?method=add&song=%22kept%22").body());
    for (const char* bytes : {"%FF", "%FE", "%F5%80%80%80", "%C0%AF", "%C0%80", "%C1%BE"}) {
        for (const std::string& target : {std::string("/ws/fcgiphp/settingsManager?json=a") + bytes,
                                          std::string("/ws/fcgiphp/MusicPlaylist?method=add&song=a") + bytes,
                                          std::string("/ws/fcgiphp/MusicPlaylist?method=remove&song=a") + bytes}) {
            PluginReply r = get(target);
            EXPECT_EQ(400, r.status()) << target;
            EXPECT_EQ("The text is not valid UTF-8", r.body()) << target;
        }
    }
    EXPECT_EQ("\"kept\"", dir.readFile("root/www/apps/Tuvolan/TuvolanSettings.ini"));
    EXPECT_EQ("\"kept\"\n", dir.readFile("root/www/apps/Tuvolan/TuvolanMusicPlaylist.ini"));
}

TEST(SiteToolsPlaylistFile, UpdateUsesUpOneSongPerLine) {
    vt::TempDir dir;
    const std::string path = dir.writeFile("p.ini", "1\n2\n1\n");
    std::list<std::string> songs = {"1", "3", "1", "1"};
    ASSERT_TRUE(::SiteTools::updatePlaylistFile(songs, path, path + ".tmp", true));
    EXPECT_EQ("1\n2\n1\n3\n1\n", dir.readFile("p.ini"));
    EXPECT_EQ((std::list<std::string>{"3", "1"}), songs);

    songs = {"1", "9"};
    ASSERT_TRUE(::SiteTools::updatePlaylistFile(songs, path, path + ".tmp", false));
    EXPECT_EQ("2\n1\n3\n1\n", dir.readFile("p.ini"));
    EXPECT_EQ((std::list<std::string>{"9"}), songs);
    EXPECT_FALSE(dir.exists("p.ini.tmp"));

    std::ostringstream listed;
    ::SiteTools::listPlaylistLines(listed, path);
    EXPECT_EQ("2,\n1,\n3,\n1", listed.str());
    std::ostringstream missing;
    ::SiteTools::listPlaylistLines(missing, dir.file("none"));
    EXPECT_EQ("", missing.str());
}

}  // namespace
