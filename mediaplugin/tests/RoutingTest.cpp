// Deliverable: mediaplugin. The router: which handler each method and path reaches.
#include "MediaPluginHarness.h"

using namespace mediatest;

namespace {

// Sends requests that differ in method and path and tells from the status and exact body which
// handler answered. The table of RouteCase rows covers the rules; the tests after it look at
// headers, an empty path, the precedence between record and list paths, and the plugin descriptor.
// The store stays empty throughout, so a list handler is recognised by its empty list, and where
// an empty list would say too little the store's call log is read instead.
struct RouteCase {
    const char* method;
    const char* target;
    int status;
    const char* body;  // exact body
};

// The body matters as much as the status, since handlers answer 404 too, for example for a missing
// album ID.
const char* const NOT_FOUND = "Unable to locate URL";
const char* const CAPS = "{\"runMediaScanner\":1}";

class RoutingTest : public MediaPluginTest {};

TEST_F(RoutingTest, EachPathAndMethodReachesItsHandler) {
    // Capabilities answer whatever the method and whatever follows the path. Lists need GET in
    // capitals and match by prefix, so "songsearch" reaches the song list, but the path must begin
    // with /ws/content. mimetypes matches in full: one more character is a 404. A slash after the
    // list name leads to the record handler. For fileoperations the method picks the handler, and
    // each handler accepts one operation.
    const RouteCase cases[] = {
        {"GET", "/ws/content/capabilities", 200, CAPS},
        {"DELETE", "/ws/content/capabilities", 200, CAPS},
        {"get", "/ws/content/capabilities/more", 200, CAPS},
        {"GET", "/ws/content/files", 404, NOT_FOUND},
        {"POST", "/ws/content/files", 404, NOT_FOUND},
        {"GET", "/ws/content/mimetypes/", 404, NOT_FOUND},
        {"GET", "/ws/content/mimetypesX", 404, NOT_FOUND},
        {"POST", "/ws/content/songs", 404, NOT_FOUND},
        {"get", "/ws/content/songs", 404, NOT_FOUND},
        {"GET", "/x/ws/content/songs", 404, NOT_FOUND},
        {"GET", "/ws/content/nothing", 404, NOT_FOUND},
        {"GET", "/ws/content/songsearch", 200, "{\"items\":[],\"size\":0}"},
        {"GET", "/ws/content/artists", 200, "{\"items\":[],\"size\":0}"},
        {"GET", "/ws/content/albumsX", 200, "{\"items\":[],\"size\":0}"},
        {"GET", "/ws/content/playlists", 200, "{\"items\":[],\"size\":0}"},
        {"GET", "/ws/content/photos", 200, "{\"items\":[],\"size\":0}"},
        {"GET", "/ws/content/videos", 200, "{\"items\":[],\"size\":0}"},
        {"GET", "/ws/content/itemsX", 400, "groupBy is a mandatory parameter"},
        {"GET", "/ws/content/albums/", 404, "Album ID cannot be empty"},
        {"GET", "/ws/content/artists/", 404, "Artist ID cannot be empty"},
        {"GET", "/ws/content/playlists/", 404, "Playlist ID cannot be empty"},
        {"GET", "/ws/content/songs/", 400, "Invalid request, You must pass an ID or searchQuery path"},
        {"GET", "/ws/content/photos/123", 400, "Invalid request, SearchQuery is a mandatory parameter"},
        {"GET", "/ws/content/videos/", 400, "Invalid request, SearchQuery is a mandatory parameter"},
        {"POST", "/ws/content/fileoperationsX?operation=delete-file", 400, "Only create-folder is supported"},
        {"PUT", "/ws/content/fileoperations?operation=delete-file", 400, "Only rename-file is supported"},
        {"DELETE", "/ws/content/fileoperationsX?operation=create-folder", 400, "Only delete-file is supported"},
        {"GET", "/ws/content/fileoperations", 404, NOT_FOUND},
        {"PUT", "/ws/content/mimetypes", 404, NOT_FOUND},
    };
    for (const RouteCase& c : cases) {
        PluginReply r = request(c.method, c.target);
        EXPECT_EQ(c.status, r.status()) << c.method << " " << c.target;
        EXPECT_EQ(c.body, r.body()) << c.method << " " << c.target;
    }
}

TEST_F(RoutingTest, NotFoundIsPlainText) {
    PluginReply r = get("/ws/content/unknown");
    EXPECT_EQ(404, r.status());
    EXPECT_EQ("text/plain; charset=utf-8", r.header("Content-Type"));
    // "Unable to locate URL" is 20 bytes long.
    EXPECT_EQ("20", r.header("Content-Length"));
}

TEST_F(RoutingTest, EmptyPathIsNotFound) {
    // The path is blanked on the finished request double, because the target passed to send is "/"
    // and not empty.
    PluginReply reply = vorla::testing::PluginClient(plugin()).send("GET", "/", {}, "",
                                                                    [](vorla::testing::FakeRequest& r) { r.fakeUrl().setPath(""); });
    EXPECT_EQ(404, reply.status());
    EXPECT_EQ(NOT_FOUND, reply.body());
}

TEST_F(RoutingTest, CapabilitiesHeaders) {
    PluginReply r = get("/ws/content/capabilities?x=1");
    // Capabilities carry no ETag, unlike the lists.
    EXPECT_EQ((std::vector<std::string>{"Content-Type", "Cache-Control"}), r.headerNames());
    EXPECT_EQ(vorla::testing::JSON_TYPE, r.header("Content-Type"));
    EXPECT_EQ("no-cache", r.header("Cache-Control"));
}

TEST_F(RoutingTest, QueryTakesNoPartAndRecordPathsComeFirst) {
    get("/ws/content/songs?sort=title-ascending");
    get("/ws/content/albums/42");
    get("/ws/content/songs/7");
    // One entry only: "/songs/7" also begins with the list's prefix, so if the list were tried
    // first it would be logged here a second time.
    EXPECT_EQ((std::vector<std::string>{"getSongList 0 10000 19"}), callsOf("getSongList"));
    EXPECT_EQ((std::vector<std::string>{"getAlbum 42"}), callsOf("getAlbum"));
    EXPECT_EQ((std::vector<std::string>{"getSong 7"}), callsOf("getSong"));
}

TEST_F(RoutingTest, PluginDescriptorOffersOnlyTheRequestHandler) {
    const PluginDescriptor& d = plugin();
    EXPECT_EQ(1, d.version);
    // The text must be this one name, so filling a further slot in the descriptor fails the test.
    EXPECT_EQ("handleRequest", vorla::testing::filledSlots(d));
}

}  // namespace
