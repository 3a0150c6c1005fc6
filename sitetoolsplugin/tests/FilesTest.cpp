// Deliverable: sitetoolsplugin. The image folder, folder listings, file writing from a local web
// service and raw file access, against a real folder tree; every client path stays in the
// storage root.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ClientPath.h"
#include "LoopbackServer.h"
#include "SiteToolsHelpers.h"
#include "SiteToolsTesting.h"
#include "vorla/testing/LoopbackHttp.h"
#include "SiteToolsWork.h"
#include "vorla/testing/SmallFileSystem.h"

namespace {

using namespace sitetest;
// The fixture, not the service's namespace of the same name.
using sitetest::SiteTools;

// ---------------------------------------------------------------- image folder and listings

TEST_F(SiteTools, ImageFolderIsBelowTheDocumentRoot) {
    // The reply is the bare path, without quotes or a line break. The header lines are compared as
    // a whole list, so an added, missing or reordered header fails too.
    PluginReply r = get("/ws/fcgiphp/ws_get_cwd");
    EXPECT_EQ(200, r.status());
    EXPECT_EQ(root + "/www/apps/Tuvolan/images", r.body());
    EXPECT_EQ((std::vector<std::string>{"Content-Type: text/plain; charset=utf-8",
                                        "Content-Length: " + std::to_string(r.body().size())}),
              r.headerLines());
}

TEST_F(SiteTools, FolderListingHoldsVisibleFoldersOnly) {
    dir.mkdir("storage/DCIM/Camera");
    dir.mkdir("storage/Music");
    dir.mkdir("storage/.hidden");
    // The name has quotes and a backslash at its end, which must be escaped: the listing holds
    // "Say \"hi\"\\". Without the escape the backslash would swallow the closing quote.
    dir.mkdir("storage/Say \"hi\"\\");
    dir.writeFile("storage/a.txt", "x");
    ASSERT_EQ(0, symlink((storage + "/Music").c_str(), (storage + "/MusicLink").c_str()));

    PluginReply r = get("/ws/fcgiphp/ws_get_dir?base=" + q(storage));
    EXPECT_EQ(200, r.status());
    EXPECT_EQ((std::vector<std::string>{"Content-Type: application/x-javascript; charset=utf-8",
                                        "Cache-Control: no-cache, must-revalidate, max-age=0",
                                        "Content-Length: " + std::to_string(r.body().size())}),
              r.headerLines());
    const std::string body = r.body();
    // Fatal on purpose: this beginning is 10 characters long, so the subtraction in the next check
    // cannot go below zero once it has matched.
    ASSERT_EQ(0u, body.find("{\"items\":[")) << body;
    // Three folders are counted; the hidden folder, the file and the link are not.
    EXPECT_EQ(",\"size\":3}", body.substr(body.size() - 10)) << body;
    // The names are searched for one by one because the order of the entries is not part of what
    // this test fixes.
    for (const char* name : {"\"DCIM\"", "\"Music\"", "\"Say \\\"hi\\\"\\\\\""}) {
        EXPECT_NE(std::string::npos, body.find(name)) << name << " in " << body;
    }
    // A link is no folder, whatever it points to.
    EXPECT_EQ(std::string::npos, body.find("MusicLink")) << body;
    EXPECT_EQ(std::string::npos, body.find("hidden"));
    EXPECT_EQ(std::string::npos, body.find("a.txt"));
    // A slash at the end of the base changes nothing in the reply.
    EXPECT_EQ(body, get("/ws/fcgiphp/ws_get_dir?base=" + q(storage + "/")).body());

    dir.mkdir("storage/DCIM/.thumbnails");
    dir.writeFile("storage/DCIM/b.jpg", "x");
    dir.mkdir("storage/DCIM/Camera/x");
    // The listing goes one level deep: Camera appears, but not the x inside it, nor the hidden
    // folder and the file beside it.
    EXPECT_EQ("{\"items\":[\"Camera\"],\"size\":1}", get("/ws/fcgiphp/ws_get_dir?base=" + q(storage + "/DCIM")).body());
    // An empty folder is a normal reply with an empty list, unlike a missing one, which is a 404.
    EXPECT_EQ("{\"items\":[],\"size\":0}", get("/ws/fcgiphp/ws_get_dir?base=" + q(storage + "/DCIM/Camera/x")).body());
}

// Links to a folder outside the storage, to the data folder, to a folder beside them, to an outside
// file and to nowhere: none is listed as a folder, and nothing below them appears.
TEST_F(SiteTools, FolderListingNamesNoLinkAsAFolder) {
    dir.mkdir("outside/secret-folder");
    dir.writeFile("outside/passwd", "root:x:0:0");
    dir.mkdir("storage/appdata/private");
    // The real folder shows that the listing of L works, so the absence of the links is not just
    // an empty reply.
    dir.mkdir("storage/L/real");
    for (const auto& link : std::vector<std::pair<std::string, std::string>>{{"out", dir.path() + "/outside"},
                                                                            {"data", storage + "/appdata"},
                                                                            {"beside", storage + "/L/real"},
                                                                            {"passwd", dir.path() + "/outside/passwd"},
                                                                            {"dangling", dir.path() + "/none"}})
        ASSERT_EQ(0, symlink(link.second.c_str(), (storage + "/L/" + link.first).c_str())) << link.first;
    // The links to real folders, inside or outside the storage, are left out as well, and the size
    // does not count them.
    EXPECT_EQ("{\"items\":[\"real\"],\"size\":1}", get("/ws/fcgiphp/ws_get_dir?base=" + q(storage + "/L")).body());
}

TEST_F(SiteTools, FolderListingRefusals) {
    // The folder names secret and private are markers: if either turns up in a reply, the listing
    // went where it should not.
    dir.mkdir("outside/secret");
    dir.mkdir("storage/appdata/private");
    ASSERT_EQ(0, symlink((dir.path() + "/outside").c_str(), (storage + "/escape").c_str()));
    // A path within the storage that names nothing, or an empty one, is a 404. One that leaves the
    // storage, by dots, by a link or directly, is a 403, and so is the data folder inside it. The
    // very long paths and the one with a zero byte are 403 too, not 404.
    const struct {
        std::string base;
        int status;
    } cases[] = {
        {"", 404},
        {storage + "/missing", 404},
        {storage + "/../outside", 403},
        {storage + "//..//outside", 403},
        {storage + "/escape", 403},
        {"/etc", 403},
        {dir.path() + "/storage/appdata", 403},
        {std::string(65536, '/') + "etc", 403},
        {storage + "/" + std::string(65536, 'a'), 403},
        {storage + std::string("/\0/x", 4), 403},
    };
    for (const auto& c : cases) {
        PluginReply r = get("/ws/fcgiphp/ws_get_dir?base=" + q(c.base));
        // The message shows at most 80 characters, since two of the paths have more than 65536.
        EXPECT_EQ(c.status, r.status()) << c.base.substr(0, 80);
        EXPECT_EQ(std::string::npos, r.body().find("secret"));
        EXPECT_EQ(std::string::npos, r.body().find("private"));
        // The 404 is a bare status with no headers at all; the refusals with 403 are not held to
        // that.
        if (c.status == 404) {
            EXPECT_EQ("", r.body());
            EXPECT_TRUE(r.headerLines().empty());
        }
    }
    // A request without the parameter is answered like one with an empty value.
    PluginReply absent = get("/ws/fcgiphp/ws_get_dir");
    EXPECT_EQ(404, absent.status());
    // With no body and no headers to look at, this shows that the reply was really sent and not
    // merely left unfinished.
    EXPECT_TRUE(absent.response().committed());
}

// ---------------------------------------------------------------- file writing

// Answers each request on a loopback port with a fixed reply, then closes.
struct OneShotServer {
    // The handler holds its own copy of the reply, because it runs after the constructor has
    // returned. An empty reply makes the client see a connection that closes without an answer.
    explicit OneShotServer(const std::string& reply)
        : server([reply](sitetools_test::Peer& peer) {
              std::string head;
              if (peer.readRequest(&head)) peer.send(reply);
          }),
          port(server.port()) {}
    // The first request's head.
    std::string received() {
        std::vector<std::string> all = server.requests();
        // If no request came, the empty string makes the caller's comparison fail, where all[0]
        // would read past the end of an empty vector.
        return all.empty() ? std::string() : all[0];
    }
    // server must stay declared before port: members are initialised in this order, and port is
    // read from the running server.
    sitetools_test::LoopbackServer server;
    // Tests pass this number as the port of their own request, which is where the service then
    // fetches from.
    int port;
};

TEST_F(SiteTools, WriteFileNeedsBothParameters) {
    // With both parameters missing, the message speaks of the first one, so in is checked before
    // out. These failures come with status 200, and the client has to read the JSON to learn of
    // them.
    const std::string expected = "{\"status\":\"failure\", \"description\":\"in file is not set\"}";
    PluginReply neither = get("/ws/fcgiphp/ws_write_file");
    EXPECT_EQ(200, neither.status());
    EXPECT_EQ(expected, neither.body());
    EXPECT_EQ((std::vector<std::string>{"Cache-Control: no-cache, no-store, max-age=0, must-revalidate",
                                        "Expires: Mon, 26 Jul 1997 05:00:00 GMT", "Pragma: no-cache",
                                        "Content-Type: text/html", "Content-Length: " + std::to_string(expected.size())}),
              neither.headerLines());
    EXPECT_EQ("{\"status\":\"failure\", \"description\":\"Out file is not set\"}",
              get("/ws/fcgiphp/ws_write_file?in=/ws/mm/img/file/sdcard/a.jpg").body());
    // Both parameters are set here, so the form of in is checked next. The first path has no /ws
    // and no /file; the second one has both, but /ws does not come first.
    EXPECT_EQ("{\"status\":\"failure\", \"description\":\"in file is not valid\"}",
              get("/ws/fcgiphp/ws_write_file?in=/img/a.jpg&out=/b.jpg").body());
    EXPECT_EQ("{\"status\":\"failure\", \"description\":\"in file is not valid\"}",
              get("/ws/fcgiphp/ws_write_file?in=/file/x/ws/a.jpg&out=/b.jpg").body());
}

TEST_F(SiteTools, WriteFileStoresWhatTheLocalServiceAnswers) {
    dir.mkdir("storage/DCIM/Camera");
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: image/jpeg\r\n\r\nJPEG!");
    // The path holds a space and a query of its own. The space must be encoded for the fetch,
    // while the query must stay a query and not become part of the file's name.
    const std::string in = "/ws/mm/img/thumbnail/64x64/file" + storage + "/DCIM/Camera/a b.jpg?w=1&h=2";
    PluginReply r = request("GET", "/ws/fcgiphp/ws_write_file?in=" + q(in) + "&out=" + q("/anything/new.jpg"), {}, "", server.port);
    // Only the last part of out is used: /anything is dropped, and new.jpg goes into DCIM, the
    // folder above the source file's own.
    const std::string destination = storage + "/DCIM/new.jpg";
    EXPECT_EQ("{\"status\":\"success\", \"destination\":\"" + destination + "\"}", r.body());
    EXPECT_EQ("JPEG!", dir.readFile("storage/DCIM/new.jpg"));
    // The temporary folder's name holds nothing that needs encoding but its slashes.
    ASSERT_EQ(std::string::npos, storage.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~/"));
    // The file path is sent as a single segment: every slash in it, the first one too, becomes %2F
    // and the space becomes %20, so it ends in Camera%2Fa%20b.jpg.
    std::string encodedFile = storage + "/DCIM/Camera/a b.jpg";
    ::SiteTools::replaceAll(encodedFile, "/", "%2F");
    ::SiteTools::replaceAll(encodedFile, " ", "%20");
    const std::string expectedPath = "/ws/mm/img/thumbnail/64x64/file/" + encodedFile;
    // Position 0 means that this is the request line itself. The query follows the encoded path
    // unchanged.
    EXPECT_EQ(0u, server.received().find("GET " + expectedPath + "?w=1&h=2 HTTP/1.1\r\n")) << server.received();
    // Nothing else may lie beside the new file, such as a partly written copy under another name.
    EXPECT_EQ((std::set<std::string>{"Camera", "new.jpg"}), namesIn(storage + "/DCIM"));
}

TEST_F(SiteTools, FailedFetchesLeaveTheOldFile) {
    dir.mkdir("storage/DCIM/Camera");
    dir.writeFile("storage/DCIM/new.jpg", "old");
    const std::string target = "/ws/fcgiphp/ws_write_file?in=" + q("/ws/mm/img/file" + storage + "/DCIM/Camera/a.jpg") +
                               "&out=new.jpg";
    // The replies are an error status, 5 of 100 announced bytes, a chunked body without its
    // closing chunk, text that is not HTTP, and a connection that closes at once. The second and
    // third begin like a success, so the fetch has to notice that the body is incomplete before
    // the old file is replaced.
    const char* const replies[] = {
        "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found",
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
        "garbage\r\n\r\n",
        "",
    };
    for (const char* reply : replies) {
        // Each round has a server of its own, so the port in the request changes with it.
        OneShotServer server(reply);
        PluginReply r = request("GET", target, {}, "", server.port);
        EXPECT_EQ("{\"status\":\"failure\", \"description\":\"Could not thumbnail\"}", r.body()) << reply;
        EXPECT_EQ("old", dir.readFile("storage/DCIM/new.jpg")) << reply;
        // A fetch that failed halfway must also take away whatever it had written up to then.
        EXPECT_EQ((std::set<std::string>{"Camera", "new.jpg"}), namesIn(storage + "/DCIM")) << reply;
    }
    // Nobody listening.
    PluginReply r = request("GET", target, {}, "", vt::freeLoopbackPort());
    // A refused connection gives the same message as a bad answer.
    EXPECT_EQ("{\"status\":\"failure\", \"description\":\"Could not thumbnail\"}", r.body());
    EXPECT_EQ("old", dir.readFile("storage/DCIM/new.jpg"));
}

TEST_F(SiteTools, WriteFileEmptyBodyGivesAnEmptyFile) {
    dir.mkdir("storage/DCIM/Camera");
    // A complete reply with a length of 0 is a success, in contrast to the connection that closes
    // without any reply.
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    PluginReply r = request("GET", "/ws/fcgiphp/ws_write_file?in=" + q("/ws/x/file" + storage + "/DCIM/Camera/a.jpg") + "&out=e.jpg",
                      {}, "", server.port);
    EXPECT_EQ("{\"status\":\"success\", \"destination\":\"" + storage + "/DCIM/e.jpg\"}", r.body());
    EXPECT_EQ("", dir.readFile("storage/DCIM/e.jpg"));
}

TEST_F(SiteTools, WriteFileStaysInTheStorageRoot) {
    dir.mkdir("outside/a/b");
    dir.mkdir("storage/appdata/x/y");
    // The result would go into the folder above the source file's folder. The first path therefore
    // aims at outside/a/owned.jpg, and the listings after the loop would show that file.
    const std::string cases[] = {
        "/ws/x/file" + dir.path() + "/outside/a/b/c.jpg",
        "/ws/x/file" + storage + "/../outside/a/b.jpg",
        "/ws/x/file" + dir.path() + "/storage/appdata/x/y.jpg",
        "/ws/x/file/etc/x/y",
    };
    for (const std::string& in : cases) {
        // The server would answer with a good reply, so a 403 comes from the check of the path and
        // not from a fetch that failed.
        OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nX");
        PluginReply r = request("GET", "/ws/fcgiphp/ws_write_file?in=" + q(in) + "&out=owned.jpg", {}, "", server.port);
        EXPECT_EQ(403, r.status()) << in;
    }
    EXPECT_EQ((std::set<std::string>{"b"}), namesIn(dir.path() + "/outside/a"));
    EXPECT_EQ((std::set<std::string>{"y"}), namesIn(dir.path() + "/storage/appdata/x"));
    // A name that is no file name.
    dir.mkdir("storage/p/q");
    PluginReply dots = get("/ws/fcgiphp/ws_write_file?in=" + q("/ws/x/file" + storage + "/p/q/r.jpg") + "&out=..");
    // The name .. means a folder and cannot be opened as a file. Just the beginning of the message
    // is compared here.
    EXPECT_EQ(0u, dots.body().find("{\"status\":\"failure\", \"description\":\"can't open file ")) << dots.body();
}

TEST_F(SiteTools, WriteFileEchoesNoMarkup) {
    dir.mkdir("storage/<b>/c");
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nX");
    PluginReply r = request("GET", "/ws/fcgiphp/ws_write_file?in=" + q("/ws/x/file" + storage + "/<b>/c/d.jpg") + "&out=" + q("\"<i>.jpg"),
                      {}, "", server.port);
    EXPECT_EQ("{\"status\":\"success\", \"destination\":\"" + storage + "/\\u003Cb\\u003E/\\\"\\u003Ci\\u003E.jpg\"}", r.body());
    // On the disk the names keep their real characters; the escapes belong to the reply alone.
    EXPECT_EQ("X", dir.readFile("storage/<b>/\"<i>.jpg"));
}

// ---------------------------------------------------------------- raw file access

const std::vector<std::string> NO_STORE = {"Cache-Control: no-cache, no-store, max-age=0, must-revalidate",
                                           "Expires: Mon, 26 Jul 1997 05:00:00 GMT", "Pragma: no-cache"};

// Builds the full list of expected headers: those given, then the three that forbid caching. The
// order counts, because the lists are compared as vectors.
std::vector<std::string> lines(std::initializer_list<std::string> first) {
    std::vector<std::string> all(first);
    all.insert(all.end(), NO_STORE.begin(), NO_STORE.end());
    return all;
}

TEST_F(SiteTools, RawPutHeadDelete) {
    // Neither new nor folder exists yet, and the PUT makes both.
    const std::string file = "/ws/fcgiphp/julf" + storage + "/new/folder/a.txt";
    PluginReply put = request("PUT", file, {}, "hello");
    EXPECT_EQ(200, put.status());
    EXPECT_EQ(lines({"Content-Length: 0"}), put.headerLines());
    EXPECT_EQ("", put.body());
    EXPECT_EQ("hello", dir.readFile("storage/new/folder/a.txt"));

    struct stat st;
    // The file's own times are read from the disk, so that HEAD is compared with the real value
    // and not with the clock.
    ASSERT_EQ(0, stat((storage + "/new/folder/a.txt").c_str(), &st));
    PluginReply head = request("HEAD", file);
    EXPECT_EQ(200, head.status());
    EXPECT_EQ("5", head.header("Content-Length"));
    // The header carries whole seconds, as st_mtime does, so the two can be compared for equality.
    const time_t modified = ::decodeRFC822Date(head.header("Last-Modified").c_str());
    EXPECT_EQ(st.st_mtime, modified) << head.header("Last-Modified");
    // Last-Modified comes before the other headers of the reply.
    EXPECT_EQ("Last-Modified", head.response().headers()[0].first);
    // A HEAD announces the 5 bytes but sends none of them.
    EXPECT_EQ("", head.body());

    // A second PUT replaces the file, keeping its permission bits.
    ASSERT_EQ(0, chmod((storage + "/new/folder/a.txt").c_str(), 0640));
    EXPECT_EQ(200, request("PUT", file, {}, "bye").status());
    EXPECT_EQ("bye", dir.readFile("storage/new/folder/a.txt"));
    ASSERT_EQ(0, stat((storage + "/new/folder/a.txt").c_str(), &st));
    // The mask drops the bits for the file type from st_mode and leaves the permission bits. A
    // replacement made as a new file would have default permissions unless the old ones were
    // carried over.
    EXPECT_EQ(0640u, st.st_mode & 07777);

    PluginReply gone = request("DELETE", file);
    EXPECT_EQ(204, gone.status());
    EXPECT_EQ(lines({"Content-Length: 0"}), gone.headerLines());
    EXPECT_FALSE(dir.exists("storage/new/folder/a.txt"));
    EXPECT_EQ(404, request("DELETE", file).status());
    PluginReply missing = request("HEAD", file);
    EXPECT_EQ(404, missing.status());
    EXPECT_EQ(lines({"Content-Length: 0"}), missing.headerLines());
    // The folders that the first PUT made stay after the DELETE, and no leftover from the two
    // writes lies in them.
    EXPECT_EQ((std::set<std::string>{}), namesIn(storage + "/new/folder"));
}

TEST_F(SiteTools, RawAccessFailures) {
    dir.mkdir("storage/folder");
    dir.writeFile("storage/a.txt", "a");
    // The lower-case head shows that method names are compared with their case. A folder is a
    // conflict (409) for PUT but a bad request (400) for DELETE, the storage root itself is a 400,
    // and a path that goes on below a plain file is refused with 403.
    const struct {
        const char* method;
        std::string path;
        int status;
    } cases[] = {
        {"PUT", storage + "/folder", 409},
        {"DELETE", storage + "/folder", 400},
        {"POST", storage + "/a.txt", 400},
        {"GET", storage + "/a.txt", 400},
        {"head", storage + "/a.txt", 400},
        {"PUT", storage, 400},
        {"PUT", storage + "/a.txt/b.txt", 403},
        {"GET", "", 400},
        {"PUT", "", 400},
    };
    for (const auto& c : cases) {
        PluginReply r = request(c.method, "/ws/fcgiphp/julf" + c.path, {}, "x");
        EXPECT_EQ(c.status, r.status()) << c.method << " " << c.path;
        // The 403 comes from the path check, whose reply has other headers, so it is left out of
        // this comparison.
        if (c.status != 403) {
            EXPECT_EQ(lines({"Content-Length: 0"}), r.headerLines()) << c.method << " " << c.path;
            // The length comes before the status in this reply.
            EXPECT_EQ(0u, r.raw().find("Content-Length: 0\r\nStatus: " + std::to_string(c.status)));
        }
    }
    // The refused PUT and DELETE left the folder alone, and the body x went into no file.
    EXPECT_TRUE(dir.exists("storage/folder"));
    EXPECT_EQ("a", dir.readFile("storage/a.txt"));
    // Nothing else came into the storage root.
    EXPECT_EQ((std::set<std::string>{"a.txt", "folder"}), namesIn(storage));
}

TEST_F(SiteTools, RawAccessStaysInTheStorageRoot) {
    dir.mkdir("outside");
    dir.writeFile("outside/keep.txt", "keep");
    dir.mkdir("storage/appdata");
    dir.writeFile("storage/appdata/security.xml", "secret");
    ASSERT_EQ(0, symlink((dir.path() + "/outside").c_str(), (storage + "/escape").c_str()));
    // This link leads to a single file outside, where escape leads to a folder, so both the last
    // part of a path and the parts before it are put to the test.
    ASSERT_EQ(0, symlink((dir.path() + "/outside/keep.txt").c_str(), (storage + "/keep-link").c_str()));
    // A PUT to keep-link is refused because writing would follow the link. The DELETE through
    // escape is refused because the link lies in the folder part of the path. The data folder is
    // closed although it is inside the storage, for names that exist and for new ones.
    const struct {
        const char* method;
        std::string path;
    } cases[] = {
        {"PUT", "/tmp/vorla-should-not-exist.txt"},
        {"PUT", storage + "/../outside/new.txt"},
        {"PUT", storage + "/escape/new.txt"},
        {"PUT", storage + "/keep-link"},
        {"HEAD", storage + "/escape/keep.txt"},
        {"DELETE", storage + "/escape/keep.txt"},
        {"DELETE", storage + "/appdata/security.xml"},
        {"PUT", storage + "/appdata/security.xml"},
        {"PUT", storage + "/appdata/lib/new.so"},
        {"PUT", storage + "/a" + std::string("\0", 1) + "/../../outside/x"},
        {"PUT", "/" + std::string(65536, 'a')},
    };
    for (const auto& c : cases) {
        PluginReply r = request(c.method, "/ws/fcgiphp/julf" + c.path, {}, "owned");
        // Every case must be a 403, not a 404, so the reply does not tell whether the target
        // exists.
        EXPECT_EQ(403, r.status()) << c.method << " " << c.path.substr(0, 80);
    }
    // The contents and the listings are checked besides the status: a request that wrote first and
    // was refused afterwards would show here.
    EXPECT_EQ("keep", dir.readFile("outside/keep.txt"));
    EXPECT_EQ((std::set<std::string>{"keep.txt"}), namesIn(dir.path() + "/outside"));
    EXPECT_EQ("secret", dir.readFile("storage/appdata/security.xml"));
    EXPECT_EQ((std::set<std::string>{"security.xml"}), namesIn(storage + "/appdata"));
    EXPECT_NE(0, access("/tmp/vorla-should-not-exist.txt", F_OK));
    // Deleting the link removes the link, never what it names.
    EXPECT_EQ(204, request("DELETE", "/ws/fcgiphp/julf" + storage + "/keep-link").status());
    EXPECT_EQ("keep", dir.readFile("outside/keep.txt"));
}

// DELETE removes a dangling link and a link to a folder themselves, as any link: the folder and
// what it holds stay.
TEST_F(SiteTools, RawDeleteRemovesDanglingLinksAndLinksToFoldersThemselves) {
    dir.writeFile("storage/folder/inner.txt", "stays");
    // Two targets do not exist and two are the folder, each given once as an absolute and once as
    // a relative path.
    const std::string links[] = {storage + "/nowhere/gone.txt", "gone.txt", storage + "/folder", "folder"};
    for (const std::string& target : links) {
        // The same link name is used in each round, and symlink fails if it still exists, so every
        // round also depends on the removal before it.
        ASSERT_EQ(0, symlink(target.c_str(), (storage + "/link").c_str())) << target;
        PluginReply r = request("DELETE", "/ws/fcgiphp/julf" + storage + "/link");
        EXPECT_EQ(204, r.status()) << target;
        struct stat st;
        // lstat looks at the link itself. stat would follow it and fail for a dangling link even
        // if the link were still there.
        EXPECT_NE(0, lstat((storage + "/link").c_str(), &st)) << target;
        EXPECT_EQ("stays", dir.readFile("storage/folder/inner.txt")) << target;
        EXPECT_EQ((std::set<std::string>{"folder"}), namesIn(storage)) << target;
    }
}

// PUT never makes a name that is not valid UTF-8, given as bytes or as escapes (U+DC00 plus the
// byte); a file that has such a name already is named by the escapes and read, replaced and deleted.
TEST_F(SiteTools, RawPutMakesNoNameThatIsNotUtf8) {
    // These are the escapes for the bytes FA and FB: ED B3 BA is the three-byte form of U+DCFA,
    // that is U+DC00 plus 0xFA.
    const std::string fa = "\xED\xB3\xBA", fb = "\xED\xB3\xBB";
    // Both spellings are tried in the file's name and in a folder's name. In the last path the
    // folder new would be valid by itself, yet it must not be made either.
    for (const std::string& path : {storage + "/\xFA\xFB.txt", storage + "/" + fa + fb + ".txt", storage + "/\xFA/new.txt",
                                    storage + "/new/" + fa + "/a.txt"}) {
        PluginReply r = request("PUT", "/ws/fcgiphp/julf" + path, {}, "new");
        EXPECT_EQ(400, r.status()) << path;
        EXPECT_EQ("The name is not valid UTF-8", r.body()) << path;
    }
    EXPECT_EQ((std::set<std::string>{}), namesIn(storage));
    // The file is put there directly, since the service itself refuses to make such a name.
    dir.writeFile("storage/\xFA\xFB.txt", "odd");
    const std::string escaped = "/ws/fcgiphp/julf" + storage + "/" + fa + fb + ".txt";
    // The length of "odd" is 3, so the escaped name was turned back into the two raw bytes and
    // found the file.
    EXPECT_EQ("3", request("HEAD", escaped).header("Content-Length"));
    EXPECT_EQ(200, request("PUT", escaped, {}, "even").status());
    // The PUT replaced the existing file under its raw name and did not add a second one; the
    // empty folder after the DELETE confirms it.
    EXPECT_EQ("even", dir.readFile("storage/\xFA\xFB.txt"));
    EXPECT_EQ(204, request("DELETE", escaped).status());
    EXPECT_EQ((std::set<std::string>{}), namesIn(storage));
}

// HEAD reads only files and folders. A FIFO, a socket or a device, also through a link, is
// answered as the download answers the same path: refused like a missing file (404), or, where the
// link leads out of the storage, refused by the path check (403).
TEST_F(SiteTools, RawHeadOfWhatIsNoFileAnswersAsTheDownload) {
    // The last case expects a 403 for a link that leaves the storage. If a storage root contained
    // /dev/zero, that expectation would be wrong, so the test stops here.
    for (const std::string& root : CommonPlugin::storageRoots()) ASSERT_FALSE(CommonPlugin::isInsideFolder("/dev/zero", root));
    const std::string fifo = storage + "/pipe";
    // A plain open for reading waits on a FIFO until someone writes to it, and nobody does here. A
    // HEAD or a download that opened it in that way would hang the test.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string socketPath = storage + "/sock";
    const int listener = vt::boundUnixSocket(socketPath);
    ASSERT_GE(listener, 0) << socketPath;
    ASSERT_EQ(0, symlink(fifo.c_str(), (storage + "/pipe-link").c_str()));
    ASSERT_EQ(0, symlink("/dev/zero", (storage + "/zero-link").c_str()));
    const auto download = [&](const std::string& path) { return get("/ws/fcgiphp/ws_send_file?file=" + q(path)); };
    const auto head = [&](const std::string& path) { return request("HEAD", "/ws/fcgiphp/julf" + path); };
    // The replies for a path that does not exist serve as the pattern: the FIFO and the socket
    // must look exactly like it.
    const PluginReply missingDownload = download(storage + "/missing");
    const PluginReply missingHead = head(storage + "/missing");
    ASSERT_EQ(404, missingHead.status());
    const struct {
        const char* what;
        std::string path;
        int status;
    } cases[] = {
        {"a FIFO", fifo, 404},
        {"a socket", socketPath, 404},
        {"a link to a FIFO", storage + "/pipe-link", 404},
        {"a link to /dev/zero, outside the storage", storage + "/zero-link", 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PluginReply got = download(c.path);
        const PluginReply r = head(c.path);
        EXPECT_EQ(c.status, r.status());
        // The download decides what is compared. Where it is refused, HEAD must be refused too;
        // otherwise each of the two must equal its own reply for the missing file.
        if (got.status() == 403) {
            EXPECT_EQ(403, r.status());
        } else {
            EXPECT_EQ(missingDownload.status(), got.status());
            EXPECT_EQ(missingDownload.body(), got.body());
            EXPECT_EQ(missingHead.status(), r.status());
            EXPECT_EQ(missingHead.headerLines(), r.headerLines());
        }
        // A date here would give away that the path exists, even with status 404.
        EXPECT_EQ("", r.header("Last-Modified"));
    }
    ::close(listener);
    struct stat st;
    // The requests have left the FIFO in place, and it is still a FIFO and not a regular file.
    ASSERT_EQ(0, lstat(fifo.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ((std::set<std::string>{"pipe", "pipe-link", "sock", "zero-link"}), namesIn(storage));
}

TEST_F(SiteTools, RawPutStoresExactlyTheAnnouncedLength) {
    dir.writeFile("storage/a.txt", "old contents");
    {
        // Longer than announced: only the announced bytes.
        PluginReply r = client.send("PUT", "/ws/fcgiphp/julf" + storage + "/b.txt", {}, std::string(3000, 'x') + "tail",
                                    [](vt::FakeRequest& req) { req.setContentLength(3000); });
        EXPECT_EQ(200, r.status());
        // 3004 bytes are sent and 3000 are announced, so the word tail is cut off.
        EXPECT_EQ(std::string(3000, 'x'), dir.readFile("storage/b.txt"));
    }
    {
        // Shorter than announced: refused, and the old file stays.
        PluginReply r = client.send("PUT", "/ws/fcgiphp/julf" + storage + "/a.txt", {}, "new",
                                    [](vt::FakeRequest& req) { req.setContentLength(5000); });
        EXPECT_EQ(400, r.status());
        // Three of 5000 bytes arrived. The old contents are still whole, so the file is not
        // emptied before the new body is complete.
        EXPECT_EQ("old contents", dir.readFile("storage/a.txt"));
    }
    // A PUT without a body is valid and makes an empty file.
    EXPECT_EQ(200, request("PUT", "/ws/fcgiphp/julf" + storage + "/empty.txt").status());
    EXPECT_EQ("", dir.readFile("storage/empty.txt"));
    // The listing shows that the refused PUT left no partial file behind.
    EXPECT_EQ((std::set<std::string>{"a.txt", "b.txt", "empty.txt"}), namesIn(storage));
}

TEST(SiteToolsFolders, MakePathStopsAtTheStorageRoots) {
    vt::TempDir dir;
    // Two roots are configured, but just sd is made, which leaves mnt as a root that does not
    // exist.
    vt::ScopedConfig config("STORAGE_ROOTS", dir.path() + "/sd," + dir.path() + "/mnt");
    dir.mkdir("sd");
    // makeDir takes the path of a file and makes the folders above it. Repeated slashes count as
    // one, so x and y are made, and file is not.
    EXPECT_EQ(0, ::SiteTools::makeDir(dir.path() + "/sd//x///y/file"));
    EXPECT_TRUE(dir.exists("sd/x/y"));
    // The folder above the file is the root, which exists, so there is nothing to make and the
    // result is still 0.
    EXPECT_EQ(0, ::SiteTools::makeDir(dir.path() + "/sd/file"));
    EXPECT_EQ(-1, ::SiteTools::makeDir(dir.path() + "/mnt/x/file"));  // the root itself is never made
    EXPECT_FALSE(dir.exists("mnt"));
    // A path below neither root fails before any part of it is made.
    EXPECT_EQ(-1, ::SiteTools::makeDir(dir.path() + "/other/file"));
    EXPECT_FALSE(dir.exists("other"));
    dir.writeFile("sd/plain", "x");
    // makePath takes the folder itself. A plain file in the way is a failure, and so is a plain
    // file at the very end, although the path exists.
    EXPECT_EQ(-1, ::SiteTools::makePath(dir.path() + "/sd/plain/z"));
    EXPECT_EQ(-1, ::SiteTools::makePath(dir.path() + "/sd/plain"));
    EXPECT_EQ(0, ::SiteTools::makePath(dir.path() + "/sd"));
    // The folder that holds the roots exists as well, but it is not inside one, so the result is
    // -1 and not 0.
    EXPECT_EQ(-1, ::SiteTools::makePath(dir.path()));
}

// Writes the storage has no room for (here, past a file-size limit): raw access answers 507 and
// the download's copy says so; the old file stays, nothing of the new one is left, and a body that
// fits is stored afterwards.
TEST_F(SiteTools, WritesBeyondTheRoomLeftAreThePhonesFailure) {
    const size_t ROOM = 64 * 1024;
    // 65536 plus 4096 gives 69632 bytes, which is over the limit, so the write fails partway and
    // not at the opening of the file.
    const std::string tooLarge(ROOM + 4096, 'x');
    dir.mkdir("storage/DCIM/Camera");
    dir.writeFile("storage/DCIM/old.jpg", "old");
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(tooLarge.size()) +
                         "\r\nContent-Type: image/jpeg\r\n\r\n" + tooLarge);
    const std::string writeTarget = "/ws/fcgiphp/ws_write_file?in=" + q("/ws/mm/img/file" + storage + "/DCIM/Camera/a.jpg") +
                                    "&out=old.jpg";
    {
        // The limit holds until the end of this block. The checks and the last PUT after it run
        // without it.
        vt::FileSizeLimit room(ROOM);
        // The paths are a new file, one that replaces a file, and one whose folder has to be made
        // first.
        for (const char* path : {"/DCIM/new.bin", "/DCIM/old.jpg", "/Made/new.bin"}) {
            PluginReply r = request("PUT", "/ws/fcgiphp/julf" + storage + path, {}, tooLarge);
            EXPECT_EQ(507, r.status()) << path;
            EXPECT_EQ("", r.body()) << path;
        }
        PluginReply copy = request("GET", writeTarget, {}, "", server.port);
        // The fetch itself succeeds here, so the message speaks of the storage and is not the one
        // for a failed fetch.
        EXPECT_EQ("{\"status\":\"failure\", \"description\":\"No space left on the phone's storage\"}", copy.body());
    }
    EXPECT_EQ("old", dir.readFile("storage/DCIM/old.jpg"));
    EXPECT_EQ((std::set<std::string>{"Camera", "old.jpg"}), namesIn(storage + "/DCIM"));
    // The folder made for the refused PUT stays, but it is empty.
    EXPECT_EQ(std::set<std::string>(), namesIn(storage + "/Made"));
    // The same name that was refused before works now, so the failed attempt left nothing that
    // blocks it.
    EXPECT_EQ(200, request("PUT", "/ws/fcgiphp/julf" + storage + "/DCIM/new.bin", {}, "fits").status());
    EXPECT_EQ("fits", dir.readFile("storage/DCIM/new.bin"));
}

}  // namespace
