// Deliverable: mediaplugin. Song, album, artist, playlist, photo and video lists and records:
// byte-exact JSON, entity tags and 304, paging and search parameters, and Java failures.
#include <atomic>
#include <thread>

#include "MediaPluginHarness.h"

using namespace mediatest;

namespace {

// Checks the song, album, artist, playlist, photo and video endpoints from Java record to reply
// bytes. Each test fills the fake store, sends a GET and compares the JSON, the headers or the
// store's call log; the log shows which Java operation was chosen and with which numbers. The
// store, its log and its armed failures are shared by the whole process, so tests that loop over
// cases reset them between rows where a leftover would blur the result. The last test sends
// requests from several threads at once.
class MusicAndPhotoTest : public MediaPluginTest {};

TEST_F(MusicAndPhotoTest, SongListIsByteExact) {
    vorla::testing::TempDir dir;
    // The first song's cover exists on disk and is reported. The second song points to a file that
    // was never written, and its albumArt key is left out of the JSON.
    const std::string art = dir.writeFile("cover.jpg", "x");
    addMediaRecord("song", {"albumId", "a1", "trackId", "t1", "title", "Say \"hi\"\x01\n", "artistName", "Ann\\", "albumTitle",
                       "First", "albumArt", art, "genre", "Rock", "releaseDate", "-5", "duration", "4294967295", "path",
                       "/sdcard/Music/one.MP3", "size", "1234", "ringtone:gsm", "false", "ringtone:sip", "true"});
    // Numbers beyond 32 bits wrap: a releaseDate of 4294967296 (2^32) comes out as 0, and a
    // duration of -1 as 4294967295. The release date is signed, as the -5 of the first song shows,
    // and the duration unsigned.
    addMediaRecord("song", {"albumId", "a2", "trackId", "t2", "title", "Two", "albumArt", dir.file("missing.jpg"), "releaseDate",
                       "4294967296", "duration", "-1", "path", "/sdcard/Music/two.xyz", "size", "7"});
    PluginReply r = get("/ws/content/songs");
    ASSERT_EQ(200, r.status());
    // A missing artist or album title becomes "", but a missing genre drops its key. selectedFor
    // names both ringtone kinds whatever their value, and isSelectedRingtone is 1 because one of
    // them, sip, is true. The MIME type follows the path's extension regardless of case (.MP3),
    // with application/octet-stream for an unknown one.
    EXPECT_EQ("{\"items\":[{\"albumId\":\"a1\",\"trackId\":\"t1\",\"title\":\"Say \\\"hi\\\"\\u0001\\n\",\"artistName\":\"Ann\\\\\","
              "\"albumTitle\":\"First\",\"albumArt\":\"" + art + "\",\"genre\":\"Rock\",\"releaseDate\":-5,"
              "\"duration\":4294967295,\"path\":\"/sdcard/Music/one.MP3\",\"mimeType\":\"audio/mpeg\",\"size\":1234,"
              "\"selectedFor\":[\"gsm\",\"sip\"],\"isSelectedRingtone\":1},"
              "{\"albumId\":\"a2\",\"trackId\":\"t2\",\"title\":\"Two\",\"artistName\":\"\",\"albumTitle\":\"\","
              "\"releaseDate\":0,\"duration\":4294967295,\"path\":\"/sdcard/Music/two.xyz\","
              "\"mimeType\":\"application/octet-stream\",\"size\":7,\"isSelectedRingtone\":0}],\"size\":2}",
              r.body());
    EXPECT_EQ((std::vector<std::string>{"Content-Type", "ETag", "Cache-Control"}), r.headerNames());
    EXPECT_EQ(vorla::testing::JSON_TYPE, r.header("Content-Type"));
    // The tag wraps the store's revision, which is 1 after a reset.
    EXPECT_EQ("W\"1\"", r.header("ETag"));
    EXPECT_EQ("private, must-revalidate, max-age=0", r.header("Cache-Control"));
}

TEST_F(MusicAndPhotoTest, RingtoneKindsFromJavaAreEscaped) {
    // The text after "ringtone:" becomes the kind's name in the JSON, so a quote in it has to be
    // escaped like one in a value.
    addMediaRecord("song", {"trackId", "r", "ringtone:a\"b", "true", "ringtone:c", "false"});
    const std::string body = get("/ws/content/songs/r").body();
    // The closing brace in the pattern pins these two keys to the end of the record.
    EXPECT_NE(std::string::npos, body.find("\"selectedFor\":[\"a\\\"b\",\"c\"],\"isSelectedRingtone\":1}")) << body;
}

TEST_F(MusicAndPhotoTest, AlbumArtistPlaylistListsAreByteExact) {
    // No albumArt is given: an album then reports an empty string, where a song leaves the key
    // out.
    addMediaRecord("album", {"id", "9", "title", "Blue", "artistName", "Kay", "numTracks", "12", "releaseDate", "1999"});
    addMediaRecord("artist", {"id", "3", "name", "Kay", "numAlbums", "2"});
    // Covers a tab, written as \t, and a negative track count, which keeps its sign.
    addMediaRecord("playlist", {"id", "p", "name", "Mix\t1", "numTracks", "-3"});
    EXPECT_EQ("{\"items\":[{\"id\":\"9\",\"title\":\"Blue\",\"artistName\":\"Kay\",\"numTracks\":12,\"releaseDate\":1999,"
              "\"albumArt\":\"\"}],\"size\":1}",
              get("/ws/content/albums").body());
    EXPECT_EQ("{\"items\":[{\"id\":\"3\",\"name\":\"Kay\",\"numAlbums\":2}],\"size\":1}", get("/ws/content/artists").body());
    EXPECT_EQ("{\"items\":[{\"id\":\"p\",\"name\":\"Mix\\t1\",\"numTracks\":-3}],\"size\":1}", get("/ws/content/playlists").body());
}

TEST_F(MusicAndPhotoTest, PhotoAndVideoListsAreByteExact) {
    addMediaRecord("photo", {"photoId", "11", "title", "Sea", "displayName", "sea.jpg", "dateAdded", "1", "dateModified", "2",
                        "dateTaken", "3", "path", "/sdcard/DCIM/sea.jpg", "size", "99"});
    // The duration is 2^31, one more than a signed 32-bit number can hold, and must not turn
    // negative.
    addMediaRecord("video", {"videoId", "21", "title", "Run", "displayName", "run.mp4", "dateAdded", "4", "dateModified", "5",
                        "dateTaken", "6", "size", "700", "path", "/sdcard/DCIM/run.mp4", "height", "480", "width", "640",
                        "duration", "2147483648"});
    // displayName is sent as "name", and mimeType is not in the record but derived from the path.
    // Key order counts: size comes last for photos but ahead of path for videos.
    EXPECT_EQ("{\"items\":[{\"photoId\":\"11\",\"title\":\"Sea\",\"name\":\"sea.jpg\",\"dateAdded\":1,\"dateModified\":2,"
              "\"dateTaken\":3,\"path\":\"/sdcard/DCIM/sea.jpg\",\"mimeType\":\"image/jpeg\",\"size\":99}],\"size\":1}",
              get("/ws/content/photos").body());
    EXPECT_EQ("{\"items\":[{\"videoId\":\"21\",\"title\":\"Run\",\"name\":\"run.mp4\",\"dateAdded\":4,\"dateModified\":5,"
              "\"dateTaken\":6,\"size\":700,\"path\":\"/sdcard/DCIM/run.mp4\",\"mimeType\":\"video/mp4\",\"height\":480,"
              "\"width\":640,\"duration\":2147483648}],\"size\":1}",
              get("/ws/content/videos").body());
}

TEST_F(MusicAndPhotoTest, EntityTagAnswers304BeforeParametersAreRead) {
    setRevision("77");
    // Without the matching tag these would not give 200: a bad sort, startIndex or missing search
    // query is a 400, and an unknown artist has no record to send. A 304 for all of them proves
    // that the tag is compared first.
    for (const char* target : {"/ws/content/songs?sort=bogus", "/ws/content/albums?startIndex=x", "/ws/content/photos/",
                               "/ws/content/artists/5", "/ws/content/songs/", "/ws/content/items"}) {
        PluginReply r = get(target, {{"If-None-Match", "W\"77\""}});
        EXPECT_EQ(304, r.status()) << target;
        EXPECT_TRUE(r.headerNames().empty()) << target;
        EXPECT_EQ("", r.body()) << target;
    }
    // Only the exact tag counts.
    for (const char* tag : {"\"77\"", "W/\"77\"", "*", "W\"77\", W\"78\""}) {
        // The header is compared as one whole string, so neither "*" nor a list that contains the
        // right tag matches.
        EXPECT_EQ(200, get("/ws/content/songs", {{"If-None-Match", tag}}).status()) << tag;
    }
    // The 200 replies just above log getSongList, a different name; the record path /songs/ was
    // answered without asking Java for a song.
    EXPECT_TRUE(callsOf("getSong").empty());
}

TEST_F(MusicAndPhotoTest, PagingParametersReachJavaOrAnswer400) {
    struct Case {
        const char* query;
        int status;
        const char* text;  // body on error, or the Java call on success
    };
    // The logged numbers are start index, item limit and sort code; left out, they become 0, 10000
    // and 0. Numbers are read from the front, so "5abc" gives 5, and a leading space (%20) or plus
    // (%2B) is accepted. An empty value, a minus sign or 4294967296 is refused, while 4294967295
    // still fits. Sort names match by prefix and by case, so "title-ascendingXYZ" gives 19 like
    // "title-ascending". With both sort and startIndex bad, sort is reported.
    const Case cases[] = {
        {"", 200, "getSongList 0 10000 0"},
        {"startIndex=20&maxItems=10", 200, "getSongList 20 10 0"},
        {"startIndex=5abc", 200, "getSongList 5 10000 0"},
        {"startIndex=%2012", 200, "getSongList 12 10000 0"},
        {"startIndex=%2B3", 200, "getSongList 3 10000 0"},
        {"maxItems=0&sort=song-album-descending", 200, "getSongList 0 0 12"},
        {"maxItems=4294967295", 200, "getSongList 0 4294967295 0"},
        {"startIndex=", 400, "Invalid startIndex"},
        {"startIndex=-1", 400, "Invalid startIndex"},
        {"startIndex=4294967296", 400, "Invalid startIndex"},
        {"maxItems=abc", 400, "Invalid maxItems"},
        {"maxItems=-5", 400, "Invalid maxItems"},
        {"sort=", 400, "sort not valid"},
        {"sort=Title-Ascending", 400, "sort not valid"},
        {"sort=%20title-ascending", 400, "sort not valid"},
        {"sort=title-ascendingXYZ", 200, "getSongList 0 10000 19"},
        {"sort=bogus&startIndex=x", 400, "sort not valid"},
    };
    for (const Case& c : cases) {
        // Clears the log, so that a success shows exactly one call and an error none.
        vorla::testing::resetJavaFakes();
        PluginReply r = get(std::string("/ws/content/songs?") + c.query);
        EXPECT_EQ(c.status, r.status()) << c.query;
        if (c.status == 200) {
            EXPECT_EQ((std::vector<std::string>{c.text}), callsOf("getSongList")) << c.query;
        } else {
            EXPECT_EQ(c.text, r.body()) << c.query;
            // Parameters are checked before the list is fetched: a refused request must not reach
            // getSongList.
            EXPECT_TRUE(callsOf("getSongList").empty()) << c.query;
        }
    }
}

TEST_F(MusicAndPhotoTest, PageBeyondTheEndKeepsTheTotal) {
    addMediaRecord("artist", {"id", "1", "name", "A"});
    addMediaRecord("artist", {"id", "2", "name", "B"});
    // size is the number of records in the store, not of those on the page, so a client that has
    // paged too far still learns the total. startIndex counts from 0: index 1 below is the second
    // artist.
    EXPECT_EQ("{\"items\":[],\"size\":2}", get("/ws/content/artists?startIndex=5").body());
    EXPECT_EQ("{\"items\":[{\"id\":\"2\",\"name\":\"B\",\"numAlbums\":0}],\"size\":2}",
              get("/ws/content/artists?startIndex=1&maxItems=1").body());
}

TEST_F(MusicAndPhotoTest, SearchQueryChoosesTheSearchOperation) {
    addMediaRecord("song", {"trackId", "1", "title", "Rock On"});
    addMediaRecord("song", {"trackId", "2", "title", "Calm"});
    PluginReply r = get("/ws/content/songs?searchQuery=ROCK&startIndex=0&maxItems=5&sort=title-ascending");
    ASSERT_EQ(200, r.status());
    EXPECT_NE(std::string::npos, r.body().find("\"trackId\":\"1\""));
    EXPECT_EQ(std::string::npos, r.body().find("\"trackId\":\"2\""));
    // The term reaches Java in lower case, after the same three paging numbers as in the plain
    // list; 19 is the code for title-ascending.
    EXPECT_EQ((std::vector<std::string>{"getSongListBySearch 0 5 19 [rock]"}), callsOf("getSongListBySearch"));
    // An empty query is the plain list; albums ignore it.
    get("/ws/content/songs?searchQuery=");
    // Exactly one plain call: the ROCK search before it must not have gone through getSongList.
    EXPECT_EQ(1u, callsOf("getSongList").size());
    get("/ws/content/albums?searchQuery=title:x%20title:y");
    // This query repeats a field, which is a 400 for songs; albums never parse it and list as
    // usual.
    EXPECT_EQ(1u, callsOf("getAlbumList").size());
    get("/ws/content/photos?searchQuery=sea");
    get("/ws/content/videos?searchQuery=run");
    EXPECT_EQ((std::vector<std::string>{"getPhotoListBySearch 0 10000 0 [sea]"}), callsOf("getPhotoListBySearch"));
    EXPECT_EQ((std::vector<std::string>{"getVideoListBySearch 0 10000 0 [run]"}), callsOf("getVideoListBySearch"));
}

TEST_F(MusicAndPhotoTest, MalformedSearchQueryAnswers400) {
    // Naming a field twice makes a query malformed. Both the list form and the record form, with
    // its slash before the query, must refuse it.
    for (const char* target : {"/ws/content/songs?searchQuery=title:a%20title:b", "/ws/content/photos?searchQuery=path:a%20path:b",
                               "/ws/content/videos/?searchQuery=favourite:1%20favourite:1",
                               "/ws/content/songs/?searchQuery=title:a%20title:b"}) {
        PluginReply r = get(target);
        EXPECT_EQ(400, r.status()) << target;
        EXPECT_EQ("Invalid request, please check parameters", r.body()) << target;
    }
}

TEST_F(MusicAndPhotoTest, JavaFailuresBecomeErrorReplies) {
    struct Case {
        const char* fail;  // Java method made to throw
        const char* target;
        const char* body;
    };
    // The texts are compared byte for byte and differ between handlers: a failing revision reads
    // "Can't" for lists but "Cant" for a song by ID. Failing searches name their list, while most
    // other failures share one general text.
    const Case cases[] = {
        {"revision", "/ws/content/songs", "Can't execute revision - please report this to developer"},
        {"revision", "/ws/content/songs/1", "Cant execute revision - please report this to developer"},
        {"revision", "/ws/content/photos/?searchQuery=a", "Can't execute revision - please report this to developer"},
        {"getSongList", "/ws/content/songs", "Internal error, contact developer"},
        {"getSongListBySearch", "/ws/content/songs?searchQuery=a", "Unable to search song list. Call developer"},
        {"getPhotoListBySearch", "/ws/content/photos?searchQuery=a", "Unable to search photo list. Call developer"},
        {"getVideoListBySearch", "/ws/content/videos?searchQuery=a", "Unable to search video list. Call developer"},
        {"getAlbumList", "/ws/content/albums", "Internal error, contact developer"},
        {"getAlbum", "/ws/content/albums/1", "Internal error, contact developer"},
        {"getSongBySearchQuery", "/ws/content/songs/?searchQuery=a", "Internal error, contact developer"},
    };
    // Album 1 must exist, or the getAlbum row would fail for want of a record and not because of
    // the armed failure.
    addMediaRecord("album", {"id", "1"});
    for (const Case& c : cases) {
        failNext(c.fail);
        PluginReply r = get(c.target);
        EXPECT_EQ(500, r.status()) << c.fail << " " << c.target;
        EXPECT_EQ(c.body, r.body()) << c.fail << " " << c.target;
        // Drops a failure that was armed but not used up, so it cannot hit the next row. The
        // records go with it, hence the album is added again.
        vorla::testing::resetJavaFakes();
        addMediaRecord("album", {"id", "1"});
    }
    // Null where Java must answer an object is a failure too, never a crash.
    for (const char* m : {"revision", "getArtistList", "getVideoList"}) {
        nullNext(m);
        // revision and getArtistList are both reached through the artist list; only getVideoList
        // needs the video path.
        const std::string target = std::string(m) == "getVideoList" ? "/ws/content/videos" : "/ws/content/artists";
        EXPECT_EQ(500, get(target).status()) << m;
    }
}

TEST_F(MusicAndPhotoTest, SingleRecords) {
    addMediaRecord("song", {"trackId", "t9", "title", "Nine", "path", "/a/nine.ogg"});
    // The file does not exist, yet an album reports its path unchanged; only songs hide a missing
    // cover.
    addMediaRecord("album", {"id", "a1", "title", "Al", "albumArt", "/no/such.jpg"});
    addMediaRecord("artist", {"id", "r1", "name", "Ar"});
    addMediaRecord("playlist", {"id", "p1", "name", "Pl"});
    addMediaRecord("photo", {"photoId", "f1", "title", "Beach", "path", "/x/b.png"});
    addMediaRecord("video", {"videoId", "v1", "title", "Clip", "path", "/x/c.unknownext"});
    setRevision("5");
    PluginReply song = get("/ws/content/songs/t9");
    EXPECT_EQ(200, song.status());
    EXPECT_EQ("{\"albumId\":\"\",\"trackId\":\"t9\",\"title\":\"Nine\",\"artistName\":\"\",\"albumTitle\":\"\",\"releaseDate\":0,"
              "\"duration\":0,\"path\":\"/a/nine.ogg\",\"mimeType\":\"audio/ogg\",\"size\":0,\"isSelectedRingtone\":0}",
              song.body());
    // Single records are sent with no-cache, unlike the lists with their "private,
    // must-revalidate, max-age=0".
    EXPECT_EQ("no-cache", song.header("Cache-Control"));
    EXPECT_EQ("W\"5\"", song.header("ETag"));
    // Found by ID or by search, the same song must give the same bytes. "nine" matches the title
    // "Nine", so case does not matter.
    EXPECT_EQ(song.body(), get("/ws/content/songs/?searchQuery=nine").body());
    EXPECT_EQ("{\"id\":\"a1\",\"title\":\"Al\",\"artistName\":\"\",\"numTracks\":0,\"releaseDate\":0,\"albumArt\":\"/no/such.jpg\"}",
              get("/ws/content/albums/a1").body());
    EXPECT_EQ("{\"id\":\"r1\",\"name\":\"Ar\",\"numAlbums\":0}", get("/ws/content/artists/r1").body());
    // The ID is what follows the last slash: "x/p1" asks Java for p1, as the call log confirms at
    // the end of the test.
    EXPECT_EQ("{\"id\":\"p1\",\"name\":\"Pl\",\"numTracks\":0}", get("/ws/content/playlists/x/p1").body());
    // Photos are looked up by search query alone; the path text after /photos/ is ignored, and
    // videos behave the same way.
    EXPECT_EQ("{\"photoId\":\"f1\",\"title\":\"Beach\",\"name\":\"\",\"dateAdded\":0,\"dateModified\":0,\"dateTaken\":0,"
              "\"path\":\"/x/b.png\",\"mimeType\":\"image/png\",\"size\":0}",
              get("/ws/content/photos/anything?searchQuery=beach").body());
    EXPECT_EQ(get("/ws/content/videos/?searchQuery=clip").body(), get("/ws/content/videos/more/text?searchQuery=clip").body());
    EXPECT_NE(std::string::npos, get("/ws/content/videos/?searchQuery=clip").body().find("\"mimeType\":\"application/octet-stream\""));
    // Unknown ids and searches without a match are errors.
    EXPECT_EQ(500, get("/ws/content/songs/nope").status());
    // A search without a match is a 500 here, not a 404 or an empty object.
    EXPECT_EQ(500, get("/ws/content/photos/?searchQuery=nothingmatches").status());
    EXPECT_EQ((std::vector<std::string>{"getPlaylist p1"}), callsOf("getPlaylist"));
}

TEST_F(MusicAndPhotoTest, ConcurrentFirstRequestsLoadTheJavaSideOnce) {
    std::vector<std::thread> threads;
    // Threads count their successes in an atomic and leave the checking to the main thread.
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&ok] {
            PluginReply r = get("/ws/content/artists");
            if (r.status() == 200) ++ok;
        });
    // The joins come before the checks: the threads hold a reference to ok, and destroying a
    // joinable std::thread would end the process.
    for (auto& t : threads) t.join();
    EXPECT_EQ(8, ok.load());
    // However many requests arrive together, the store must have been loaded a single time.
    EXPECT_EQ(1, vorla::testing::callStaticInt(STORE, "loadings", "()I"));
}

}  // namespace
