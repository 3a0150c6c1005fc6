// Hostile but plausible requests from a browser on this machine, through lighttpd, the container,
// the dispatcher and the media service: every one gets an HTTP answer in good time (the service's
// own answer or a 4xx, never a 5xx for the client's mistake), nothing it must not touch changes,
// and the server still serves a normal request afterwards.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Container.h"
#include "PhoneFixture.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/PhoneHost.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

// A status of 0: no answer (closed, garbled or timed out).
struct Reply : vt::HttpReply {
    double seconds = 0;  // from connecting to the server's close
    std::string why;     // with a status of 0: what went wrong
};

// Sends the bytes as they are, closes the sending side, and reads the reply until the server
// closes (at most `timeout` seconds without data).
Reply sendBytes(int port, const std::string& bytes, int timeout = 15, const std::string& from = "127.0.0.1") {
    Reply r;
    const auto begin = std::chrono::steady_clock::now();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return r;
    // A client port must never keep another test's server from binding it.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Its port is chosen at the connect, apart from every other connection to the same server; bound
    // first with SO_REUSEADDR it could share one with such a connection, and the connect would fail.
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        r.why = std::string("bind: ") + strerror(errno);
        close(fd);
        return r;
    }
    timeval tv{timeout, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        r.why = std::string("connect: ") + strerror(errno);
        close(fd);
        return r;
    }
    // The server may answer and close before it has read everything (a too long request line).
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    std::string all;
    char buf[8192];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<size_t>(n));
    const int readError = n < 0 ? errno : 0;
    close(fd);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const size_t split = all.find("\r\n\r\n");
    if (all.compare(0, 5, "HTTP/") != 0 || split == std::string::npos) {
        r.why = "sent " + std::to_string(sent) + " of " + std::to_string(bytes.size()) + " bytes, then " +
                std::to_string(all.size()) + " bytes came, " + (readError ? strerror(readError) : "then the close") +
                ", after " + std::to_string(r.seconds) + " s";
        return r;
    }
    r.status = std::atoi(all.c_str() + all.find(' ') + 1);
    r.head = all.substr(0, split);
    r.body = all.substr(split + 4);
    return r;
}

Reply request(int port, const std::string& method, const std::string& target, const std::string& headers = "",
              const std::string& body = "", const std::string& from = "127.0.0.1") {
    // The test's own Host unless the case sends its own; no User-Agent, as a program's.
    std::string bytes = method + " " + target + " HTTP/1.0\r\n";
    if (headers.find("Host:") == std::string::npos) bytes += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    bytes += headers;
    if (!body.empty() || method == "POST" || method == "PUT")
        bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    bytes += "\r\n" + body;
    return sendBytes(port, bytes, 15, from);
}

// A path as a query value: every byte but the unreserved ones and "/" as %XX.
std::string encodedPath(const std::string& path) { return vorla::testing::percentEncoded(path, "-._~/"); }

using vorla::testing::addMediaRecord;

// One hostile request and the answers it may get: an exact status, or (when `any4xx`) any 4xx,
// with `also` naming further acceptable statuses.
struct Case {
    std::string what;
    std::string method;
    std::string target;
    std::string headers;
    std::set<int> statuses;
    bool any4xx = false;
};

Case exact(const std::string& what, const std::string& method, const std::string& target, int status,
           const std::string& headers = "") {
    return Case{what, method, target, headers, {status}, false};
}
Case clientError(const std::string& what, const std::string& method, const std::string& target,
                 std::set<int> also = {}, const std::string& headers = "") {
    return Case{what, method, target, headers, also, true};
}

class BadInput : public e2e::Phone {
protected:
    void configure() override {
        dir.writeFile("sd/a.txt", "abc");
        dir.writeFile("sd/music/one.mp3", "ID3");
        sd = dir.file("sd");
    }

    // Every case answers as listed and in good time, and a normal request is served after it.
    void sweep(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            // Printed first, so that a case that ends the process is named in the log.
            std::fprintf(stderr, "case: %s\n", c.what.c_str());
            const Reply r = request(port, c.method, c.target, c.headers);
            std::fprintf(stderr, "  -> %d\n", r.status);
            const bool ok = c.statuses.count(r.status) > 0 || (c.any4xx && r.status >= 400 && r.status < 500);
            EXPECT_TRUE(ok) << c.what << ": answered " << r.status << " after " << r.seconds << " s\n"
                            << r.head << "\n" << r.body.substr(0, 300);
            EXPECT_LT(r.seconds, 10.0) << c.what;
            expectStillServing(c.what);
        }
    }

    void expectStillServing(const std::string& after) {
        const Reply caps = request(port, "GET", "/ws/content/capabilities");
        EXPECT_EQ(caps.status, 200) << "not serving after: " << after;
        EXPECT_EQ(caps.body, "{\"runMediaScanner\":1}") << after;
    }

    bool exists(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }

    std::string sd;
};

TEST_F(BadInput, PagingAndSortParametersOutOfRangeAre400) {
    std::vector<Case> cases;
    for (const char* list : {"/ws/content/songs", "/ws/content/albums", "/ws/content/photos", "/ws/content/videos"}) {
        const std::string l = list;
        cases.push_back(exact(l + " negative startIndex", "GET", l + "?startIndex=-1", 400));
        cases.push_back(exact(l + " startIndex past 32 bits", "GET", l + "?startIndex=4294967296", 400));
        cases.push_back(exact(l + " startIndex of 30 digits", "GET", l + "?startIndex=" + std::string(30, '9'), 400));
        cases.push_back(exact(l + " non-numeric startIndex", "GET", l + "?startIndex=abc", 400));
        cases.push_back(exact(l + " empty maxItems", "GET", l + "?maxItems=", 400));
        cases.push_back(exact(l + " negative maxItems", "GET", l + "?maxItems=-5", 400));
        cases.push_back(exact(l + " maxItems as hex", "GET", l + "?maxItems=0x10", 200));
        cases.push_back(exact(l + " largest startIndex", "GET", l + "?startIndex=4294967295", 200));
        cases.push_back(exact(l + " largest maxItems", "GET", l + "?maxItems=4294967295", 200));
        cases.push_back(exact(l + " unknown sort", "GET", l + "?sort=sideways", 400));
        cases.push_back(exact(l + " sort with NUL", "GET", l + "?sort=title%00", 400));
    }
    cases.push_back(exact("files listing negative maxItems", "GET", "/ws/content/files" + sd + "?maxItems=-1", 400));
    cases.push_back(exact("files listing unknown sort", "GET", "/ws/content/files" + sd + "?sort=%FF%FE", 400));
    addMediaRecord("song", {"trackId", "t1", "title", "One"});
    sweep(cases);
}

TEST_F(BadInput, HostileSearchQueriesAreAnsweredWithoutHarm) {
    addMediaRecord("song", {"trackId", "t1", "title", "One", "artistName", "Ann"});
    addMediaRecord("photo", {"id", "p1", "title", "Beach"});
    const std::string big(100 * 1024, 'x');
    std::vector<Case> cases;
    for (const char* list : {"/ws/content/songs?", "/ws/content/photos?", "/ws/content/artists?",
                             "/ws/content/items?groupBy=date-taken&", "/ws/content/songs/?", "/ws/content/albums/?"}) {
        const std::string l = list;
        // One record by search answers the documented 500 when nothing matches.
        const int found = l.find("/?") != std::string::npos ? 500 : 200;
        for (const char* q : {"title%3A%22abc", "%22%22%22", "title%3A%22a%22b%22", "%C3%28", "%FF%FE%FD",
                              "%ED%A0%80", "%F4%90%80%80", "%C0%AF", "title%3Aa%00b", "%00", "title%3A", "%3A%3A%3A",
                              "title%3A%5C", "%25", "%2"}) {
            cases.push_back(clientError(l + " searchQuery=" + q, "GET", l + "searchQuery=" + q, {200, found}));
        }
        // lighttpd may refuse a request this long itself; either way it is a 4xx, or a search.
        cases.push_back(clientError(l + " 100 kB searchQuery", "GET", l + "searchQuery=title%3A" + big, {200, found}));
        cases.push_back(clientError(l + " 6 kB searchQuery", "GET", l + "searchQuery=title%3A" + std::string(6000, 'y'), {200, found}));
    }
    cases.push_back(exact("groupBy of invalid UTF-8", "GET", "/ws/content/items?groupBy=%FF&searchQuery=a", 400));
    cases.push_back(exact("groupBy missing", "GET", "/ws/content/items?searchQuery=a", 400));
    cases.push_back(exact("searchQuery missing", "GET", "/ws/content/items?groupBy=date-taken", 400));
    // A record that is not there is answered with the service's documented 500 "Internal error,
    // contact developer" (the data layer cannot tell "none" from "failed"), or a 404.
    for (const char* id : {"%FF%FE", "t1%00x", "%C0%AF..", "%22%3E%3C"})
        for (const char* kind : {"songs", "albums", "artists", "playlists", "photos", "videos"})
            cases.push_back(clientError(std::string(kind) + " id " + id, "GET", std::string("/ws/content/") + kind + "/" + id, {500}));
    cases.push_back(clientError("album id of 6 kB", "GET", "/ws/content/albums/" + std::string(6000, 'z'), {500}));
    sweep(cases);
}

TEST_F(BadInput, HostileFolderListingsAreAnswered) {
    // Two links back to the folder that holds them: a walk that followed them would never end.
    dir.mkdir("sd/loop/inner");
    ASSERT_EQ(symlink("..", dir.file("sd/loop/inner/up").c_str()), 0);
    ASSERT_EQ(symlink(".", dir.file("sd/loop/here").c_str()), 0);
    ASSERT_EQ(symlink("self", dir.file("sd/loop/self").c_str()), 0);
    const std::string longName(300, 'n');
    std::string deep = sd;
    while (deep.size() < 5000) deep += "/abcdefgh";
    std::string params = "?";
    for (int i = 0; i < 2000; ++i) params += "p" + std::to_string(i) + "=" + std::to_string(i) + "&";
    std::string shortParams, repeated;
    for (int i = 0; i < 500; ++i) {
        shortParams += "q" + std::to_string(i % 10) + "&";
        repeated += i == 0 ? "startIndex=0&" : "startIndex=x&";
    }
    std::vector<Case> cases = {
        exact("missing folder", "GET", "/ws/content/files" + sd + "/missing", 200),
        exact("missing folder with slash", "GET", "/ws/content/files" + sd + "/missing/", 200),
        clientError("files with path parameter", "GET", "/ws/content/files?path=" + sd + "/missing", {200}),
        // lighttpd normalises the path first and may redirect.
        clientError("dot-dot climbing past the root", "GET", "/ws/content/files/../../../../../..", {200, 301}),
        exact("dot-dot inside the folder", "GET", "/ws/content/files" + sd + "/music/../music/..", 200),
        exact("encoded dot-dot out of the storage", "GET", "/ws/content/files" + sd + "/%2E%2E/%2E%2E", 403),
        clientError("NUL in the path", "GET", "/ws/content/files" + sd + "/a.txt%00/x", {200, 404}),
        clientError("invalid UTF-8 in the path", "GET", "/ws/content/files" + sd + "/%FF%C0%80", {200, 404}),
        clientError("name longer than a file name may be", "GET", "/ws/content/files" + sd + "/" + longName, {200}),
        clientError("path of 5 kB", "GET", "/ws/content/files" + deep, {200}),
        exact("folder with link loops, any depth", "GET", "/ws/content/files" + sd + "/loop", 200),
        exact("folder with link loops, deep", "GET", "/ws/content/files" + sd + "/loop?searchQuery=maxDepth%3A4294967294", 200),
        exact("a self link as the folder cannot be resolved", "GET", "/ws/content/files" + sd + "/loop/self", 403),
        exact("listing through a link loop", "GET", "/ws/content/files" + sd + "/loop/here/here/here/inner/up", 200),
        clientError("maxDepth not a number", "GET", "/ws/content/files" + sd + "?searchQuery=maxDepth%3A-1", {200}),
        clientError("2000 query parameters", "GET", "/ws/content/files" + sd + params, {200}),
        exact("500 short query parameters", "GET", "/ws/content/files" + sd + "?" + shortParams, 200),
        exact("startIndex given 500 times", "GET", "/ws/content/files" + sd + "?" + repeated, 200),
        exact("parameters without names or values", "GET", "/ws/content/files" + sd + "?&&=&==&a&%3D=%26&", 200),
        exact("If-None-Match of invalid bytes", "GET", "/ws/content/files" + sd, 200, "If-None-Match: \"\xff\xfe\"\r\n"),
    };
    sweep(cases);
    // The links are still there, and nothing was written into the folder.
    EXPECT_TRUE(exists(dir.file("sd/loop/self")));
    EXPECT_TRUE(exists(dir.file("sd/loop/inner/up")));
    EXPECT_EQ(dir.readFile("sd/a.txt"), "abc");
}

TEST_F(BadInput, ProtocolAbuseIsAnsweredByAStatus) {
    std::string manyHeaders;
    for (int i = 0; i < 60; ++i) manyHeaders += "X-H" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
    const std::string hugeUrl = "/ws/content/songs?searchQuery=" + std::string(200 * 1024, 'u');
    std::vector<Case> cases = {
        exact("unknown service", "GET", "/ws/unknown", 404),
        exact("unknown service path", "GET", "/ws/content/nothing", 404),
        exact("bare service prefix", "GET", "/ws/", 404),
        exact("service with query only", "GET", "/ws/content/?x=1", 404),
        exact("unknown method on a list", "PATCH", "/ws/content/songs", 404),
        exact("POST on a list", "POST", "/ws/content/songs", 404),
        clientError("very long request line", "GET", hugeUrl),
        clientError("header with a 100 kB value", "GET", "/ws/content/songs", {}, "X-Big: " + std::string(100 * 1024, 'h') + "\r\n"),
        exact("header with a 6 kB value", "GET", "/ws/content/songs", 200, "X-Big: " + std::string(6 * 1024, 'h') + "\r\n"),
        exact("header with invalid bytes", "GET", "/ws/content/songs", 200, "X-Odd: \xff\xfe\x80\r\n"),
        exact("60 headers", "GET", "/ws/content/songs", 200, manyHeaders),
        // The service routes by prefix: "/ws/content/songs..." is the song list.
        clientError("bad percent escape in the path", "GET", "/ws/content/songs%zz", {200, 404}),
        clientError("NUL in the service path", "GET", "/ws/content/songs%00/x", {404}),
        clientError("Content-Length that is not a number", "POST", "/ws/content/fileoperations", {}, "Content-Length: -1\r\n"),
    };
    sweep(cases);

    // A request whose body never arrives in full, and one that is only half a request line.
    for (const std::string& bytes : {std::string("POST /ws/content/fileoperations HTTP/1.0\r\nContent-Length: 1000\r\n\r\nshort"),
                                     std::string("GET /ws/content/songs"), std::string("\r\n\r\n"),
                                     std::string("GET /ws/content/songs HTTP/9.9\r\n\r\n")}) {
        const Reply r = sendBytes(port, bytes);
        EXPECT_LT(r.seconds, 10.0) << bytes;
        // 505 is the standard answer to an HTTP version the server does not speak.
        EXPECT_TRUE(r.status == 0 || r.status == 505 || (r.status >= 400 && r.status < 500)) << bytes << ": " << r.status;
        expectStillServing(bytes);
    }
}

TEST_F(BadInput, FileOperationsWithMissingOrBadParametersChangeNothing) {
    const std::string ops = "/ws/content/fileoperations";
    const std::string a = encodedPath(sd + "/a.txt");
    const std::string index = encodedPath(data + "/www/index.html");
    dir.writeFile("files/www/shot.jpg", "JPEG");
    ASSERT_EQ(symlink(data.c_str(), dir.file("sd/link").c_str()), 0);
    ASSERT_EQ(symlink((data + "/www/new.txt").c_str(), dir.file("sd/dangling").c_str()), 0);
    std::vector<Case> cases = {
        exact("create without operation", "POST", ops, 400),
        exact("create with a wrong operation", "POST", ops + "?operation=delete-file&path=" + a, 400),
        exact("create without path", "POST", ops + "?operation=create-folder&folderName=x", 400),
        exact("create without folderName", "POST", ops + "?operation=create-folder&path=" + encodedPath(sd + "/"), 400),
        exact("create on a file name", "POST", ops + "?operation=create-folder&path=" + a + "&folderName=x", 400),
        exact("create an existing folder", "POST", ops + "?operation=create-folder&path=" + encodedPath(sd + "/") + "&folderName=music", 400),
        exact("create inside the data folder by dot-dot", "POST",
              ops + "?operation=create-folder&path=" + encodedPath(sd + "/../files/www/") + "&folderName=evil", 403),
        clientError("create with a NUL in the name", "POST",
                    ops + "?operation=create-folder&path=" + encodedPath(sd + "/") + "&folderName=x%00y"),
        exact("rename without operation", "PUT", ops, 400),
        exact("rename without destination", "PUT", ops + "?operation=rename-file&source=" + a, 400),
        exact("rename without source", "PUT", ops + "?operation=rename-file&destination=" + encodedPath(sd + "/b.txt"), 400),
        exact("rename a missing file", "PUT",
              ops + "?operation=rename-file&source=" + encodedPath(sd + "/none.txt") + "&destination=" + encodedPath(sd + "/b.txt"), 400),
        exact("rename into the data folder", "PUT",
              ops + "?operation=rename-file&source=" + a + "&destination=" + encodedPath(sd + "/../files/www/a.txt"), 403),
        exact("rename the data folder's page out", "PUT",
              ops + "?operation=rename-file&source=" + index + "&destination=" + encodedPath(sd + "/index.html"), 403),
        exact("delete without operation", "DELETE", ops, 400),
        exact("delete without path", "DELETE", ops + "?operation=delete-file", 400),
        exact("delete with an empty path (the root)", "DELETE", ops + "?operation=delete-file&path=", 403),
        exact("delete a missing file", "DELETE", ops + "?operation=delete-file&path=" + encodedPath(sd + "/none.txt"), 400),
        exact("delete the data folder's page", "DELETE", ops + "?operation=delete-file&path=" + index, 403),
        exact("delete the data folder's page by dot-dot", "DELETE",
              ops + "?operation=delete-file&path=" + encodedPath(sd + "/music/../../files/www/index.html"), 403),
        clientError("delete a folder", "DELETE", ops + "?operation=delete-file&path=" + encodedPath(sd + "/music")),
        exact("media scan with a bad synchronous", "POST", "/ws/content/files/?synchronous=maybe", 400),
        exact("consume with a bad synchronous", "PUT", "/ws/content/files" + sd + "/a.txt?synchronous=2", 400),
        exact("create through a link into the data folder", "POST",
              ops + "?operation=create-folder&path=" + encodedPath(sd + "/link/www/") + "&folderName=evil", 403),
        exact("rename through a link into the data folder", "PUT",
              ops + "?operation=rename-file&source=" + a + "&destination=" + encodedPath(sd + "/link/www/a.txt"), 403),
        exact("rename through a dangling link into the data folder", "PUT",
              ops + "?operation=rename-file&source=" + a + "&destination=" + encodedPath(sd + "/dangling/"), 403),
        exact("delete through a link into the data folder", "DELETE",
              ops + "?operation=delete-file&path=" + encodedPath(sd + "/link/www/index.html"), 403),
        exact("delete media inside the data folder", "DELETE", "/ws/content/files" + data + "/www/shot.jpg", 403),
        exact("delete media through a link", "DELETE", "/ws/content/files" + sd + "/link/www/shot.jpg", 403),
        exact("unknown method on files", "PATCH", "/ws/content/files" + sd, 404),
        exact("unknown method on operations", "GET", ops + "?operation=delete-file&path=" + a, 404),
    };
    sweep(cases);
    EXPECT_EQ(dir.readFile("sd/a.txt"), "abc") << "a refused operation changed the file";
    EXPECT_TRUE(exists(dir.file("sd/music/one.mp3")));
    EXPECT_FALSE(exists(dir.file("sd/b.txt")));
    EXPECT_FALSE(exists(dir.file("files/www/evil")));
    EXPECT_FALSE(exists(dir.file("files/www/a.txt")));
    EXPECT_FALSE(exists(dir.file("sd/index.html")));
    EXPECT_EQ(dir.readFile("files/www/index.html"), "<html>demo phone</html>\n");
    EXPECT_EQ(dir.readFile("files/www/shot.jpg"), "JPEG");
    EXPECT_FALSE(exists(dir.file("files/www/new.txt")));
}

// A path with a NUL names a file that cannot exist; the operation must not fall on the file whose
// name ends at the NUL.
TEST_F(BadInput, NulInAFileOperationPathDoesNotTouchAnotherFile) {
    const std::string ops = "/ws/content/fileoperations";
    const std::vector<Case> cases = {
        clientError("delete a.txt<NUL>.jpg", "DELETE", ops + "?operation=delete-file&path=" + encodedPath(sd + "/a.txt") + "%00.jpg"),
        clientError("delete a.txt<NUL>", "DELETE", ops + "?operation=delete-file&path=" + encodedPath(sd + "/a.txt") + "%00"),
        clientError("rename a.txt<NUL>x", "PUT",
                    ops + "?operation=rename-file&source=" + encodedPath(sd + "/a.txt") + "%00x&destination=" + encodedPath(sd + "/b.txt")),
        clientError("rename onto b.txt<NUL>x", "PUT",
                    ops + "?operation=rename-file&source=" + encodedPath(sd + "/a.txt") + "&destination=" + encodedPath(sd + "/c.txt") + "%00x"),
    };
    for (const Case& c : cases) {
        dir.writeFile("sd/a.txt", "abc");
        sweep({c});
        EXPECT_EQ(dir.readFile("sd/a.txt"), "abc") << c.what;
    }
}

// Lists read by 8 clients at once while the media store grows: every answer is whole and 200.
TEST_F(BadInput, ConcurrentListingsWhileTheStoreIsFilled) {
    std::atomic<int> failures(0);
    std::vector<std::string> seen[8];
    std::vector<std::thread> clients;
    const char* lists[] = {"/ws/content/songs?maxItems=5", "/ws/content/albums", "/ws/content/photos?startIndex=3",
                           "/ws/content/videos", "/ws/content/songs?searchQuery=title%3As1", "/ws/content/capabilities"};
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const Reply r = request(port, "GET", lists[(t + i) % 6]);
                if (r.status != 200 || r.body.empty() || (r.body[0] != '{' && r.body[0] != '[')) {
                    if (failures++ < 5)
                        seen[t].push_back(std::to_string(r.status) + " " + lists[(t + i) % 6] + " " + r.body.substr(0, 200) + r.why);
                }
            }
        });
    }
    int added = 0;
    while (added < 400) {
        const std::string n = std::to_string(added);
        addMediaRecord("song", {"trackId", "s" + n, "title", "s" + n, "albumId", "a" + n});
        addMediaRecord("photo", {"id", "p" + n, "title", "p" + n});
        ++added;
    }
    for (std::thread& c : clients) c.join();
    for (const auto& list : seen)
        for (const std::string& s : list) ADD_FAILURE() << s;
    EXPECT_EQ(failures.load(), 0);
    const Reply all = request(port, "GET", "/ws/content/songs?maxItems=1000");
    EXPECT_EQ(all.status, 200);
    EXPECT_NE(all.body.find("\"s0\""), std::string::npos) << all.body.substr(0, 400);
    EXPECT_NE(all.body.find("\"s399\""), std::string::npos) << all.body.substr(0, 400);
    expectStillServing("the concurrent run");
}

std::string callText(jobject object, const char* method) {
    JNIEnv* env = vt::jniEnv();
    jclass cls = env->GetObjectClass(object);
    jmethodID id = env->GetMethodID(cls, method, "()Ljava/lang/String;");
    jobject text = id ? env->CallObjectMethod(object, id) : nullptr;
    const std::string error = vt::takeJavaException(env);
    env->DeleteLocalRef(cls);
    if (!error.empty()) throw std::runtime_error(error);
    return vt::stdString(text);
}

// A client the user has not decided on, with a hostile User-Agent and query: the question reaches
// the application with the text readable, escaped and cut short, and the user's answer and name (with
// characters markup must escape) hold for its next request.
TEST_F(BadInput, HostileClientAtTheGateIsAskedAboutAndRemembered) {
    const std::string agent = "Mozilla \xff\xfe\xc0\xaf \xed\xa0\x80 \xf0\x9f\x98\x80 <x>&" + std::string(5000, 'a');
    // Such an agent may be a browser's: it shows the cookie that the redirect of / gave it.
    const Reply root = request(port, "GET", "/", "", "", "127.0.0.2");
    const std::string set = root.head.substr(root.head.find("Set-Cookie: ") + 12);
    const std::string cookie = "Cookie: " + set.substr(0, set.find(';')) + "\r\n";
    ASSERT_EQ(0u, cookie.find("Cookie: vorla_ui_")) << root.head;
    std::thread first;
    Reply r;
    first = std::thread([&] { r = request(port, "GET", "/ws/e2e/gate?q=%C3%28%ED%A0%80x", "User-Agent: " + agent + "\r\n" + cookie, "", "127.0.0.2"); });
    jobject question = nextQuestion(15.0);
    if (!question) {
        first.join();
        FAIL() << "no question about 127.0.0.2; the request answered " << r.status << "\n" << r.head << "\n" << r.body;
    }
    std::string seen;
    EXPECT_NO_THROW(seen = callText(question, "userAgent"));
    // As the question shows it: quoted, the bytes that are not UTF-8 escaped, cut after 120 bytes.
    EXPECT_EQ("\"Mozilla \\xFF\\xFE\\xC0\\xAF \\xED\\xA0\\x80 \xf0\x9f\x98\x80 <x>&" + std::string(94, 'a') + "\"...", seen);
    const std::string name = "Ann's <desk> & \"co\" \xc3\xa9";
    JNIEnv* env = vt::jniEnv();
    jclass cls = env->GetObjectClass(question);
    env->CallVoidMethod(question, env->GetMethodID(cls, "setName", "(Ljava/lang/String;)V"), vt::javaString(name));
    ASSERT_EQ(vt::takeJavaException(env), "");
    env->DeleteLocalRef(cls);
    vt::callStaticVoid("com.norvane.vorla.security.SecurityTestControl", "answer",
                       "(Lcom/norvane/vorla/security/Connection;I)V", question, 1);
    first.join();
    EXPECT_EQ(r.status, 200) << r.head;
    EXPECT_NE(r.body.find("user=" + name + "\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("q=\xc3(\xed\xa0\x80x\n"), std::string::npos) << "the query's bytes were changed: " << r.body;
    const Reply again = request(port, "GET", "/ws/e2e/again", "User-Agent: \xff\r\n" + cookie, "", "127.0.0.2");
    EXPECT_EQ(again.status, 200);
    EXPECT_NE(again.body.find("user=" + name + "\n"), std::string::npos) << again.body;
    EXPECT_EQ(vt::callStaticInt("com.norvane.vorla.security.SecurityTestControl", "questionCalls", "()I"), 1);
}

// A rejected client gets 401 for every hostile request too: nothing odd slips past the gate.
TEST_F(BadInput, RejectedClientIsRefusedWhateverItSends) {
    Reply r;
    std::thread first([&] { r = request(port, "GET", "/ws/e2e/x", "", "", "127.0.0.3"); });
    jobject question = nextQuestion(15.0);
    if (!question) {
        first.join();
        FAIL() << "no question about 127.0.0.3; the request answered " << r.status;
    }
    vt::callStaticVoid("com.norvane.vorla.security.SecurityTestControl", "answer",
                       "(Lcom/norvane/vorla/security/Connection;I)V", question, 5);
    first.join();
    ASSERT_EQ(r.status, 401);
    const std::string ops = "/ws/content/fileoperations";
    struct Probe {
        const char* method;
        std::string target;
        std::string headers;
    } probes[] = {
        {"DELETE", ops + "?operation=delete-file&path=" + encodedPath(sd + "/a.txt"), ""},
        {"POST", ops + "?operation=create-folder&path=" + encodedPath(sd + "/") + "&folderName=in", ""},
        {"GET", "/ws/content/files" + sd + "/%2E%2E/%2E%2E", ""},
        {"GET", "/ws/content/songs?searchQuery=%FF%00", ""},
        {"GET", "/ws/e2e/x", "Authorization: Basic YWRtaW46YWRtaW4=\r\nX-Forwarded-For: 127.0.0.1\r\n"},
        {"GET", "/ws/e2e/x", "Host: localhost\r\nUser-Agent: " + std::string(6000, 'z') + "\r\n"},
        {"GET", "/ws/e2e/%2e%2e/%2e%2e/www/index.html", ""},
        {"GET", "/www/../ws/e2e/x", ""},
        {"GET", "//ws/e2e/x", ""},
        {"GET", "/ws/e2e/x?" + std::string(20000, 'q'), ""},
        {"POST", "/ws/e2e/x", "Transfer-Encoding: chunked\r\n"},
    };
    for (const Probe& p : probes) {
        const Reply refused = request(port, p.method, p.target, p.headers, "", "127.0.0.3");
        EXPECT_TRUE(refused.status == 401 || (refused.status >= 400 && refused.status < 500 && refused.status != 404))
            << p.method << " " << p.target.substr(0, 80) << ": " << refused.status << "\n" << refused.body.substr(0, 200);
        EXPECT_EQ(refused.body.find("user="), std::string::npos) << "served: " << p.target.substr(0, 80);
    }
    EXPECT_EQ(dir.readFile("sd/a.txt"), "abc");
    EXPECT_FALSE(exists(dir.file("sd/in")));
    EXPECT_EQ(vt::callStaticInt("com.norvane.vorla.security.SecurityTestControl", "questionCalls", "()I"), 1);
    expectStillServing("a rejected client's requests");
}

// Unknown clients waiting for the user's decision do not hold up a client that is already known.
TEST_F(BadInput, PendingQuestionsDoNotStallKnownClients) {
    const int pending = 6;  // twice the workers
    std::vector<Reply> replies(pending);
    std::vector<std::thread> unknown;
    for (int i = 0; i < pending; ++i)
        unknown.emplace_back([&, i] { replies[i] = request(port, "GET", "/ws/e2e/wait", "", "", "127.0.0." + std::to_string(20 + i)); });
    // The user is asked about one client at a time; the others wait their turn.
    jobject question = nextQuestion(10.0);
    ASSERT_NE(question, nullptr);
    const Reply known = request(port, "GET", "/ws/content/capabilities");
    EXPECT_EQ(known.status, 200);
    EXPECT_LT(known.seconds, 5.0) << "a known client waited for the user's decisions on others";
    int asked = 0;
    while (question) {
        ++asked;
        vt::callStaticVoid("com.norvane.vorla.security.SecurityTestControl", "answer",
                           "(Lcom/norvane/vorla/security/Connection;I)V", question, 5);
        question = asked < pending ? nextQuestion(10.0) : nullptr;
    }
    EXPECT_EQ(asked, pending) << "not every unknown client was asked about";
    for (std::thread& t : unknown) t.join();
    for (int i = 0; i < pending; ++i) EXPECT_EQ(replies[i].status, 401) << "client " << i;
    expectStillServing("pending questions");
}

// Bodies nobody reads, clients that leave before their answer, idle connections and a kept-alive
// connection: none of them takes a worker away from the next client.
TEST_F(BadInput, AbandonedAndOddConnectionsLeaveTheWorkersFree) {
    const std::string body(1024 * 1024, 'b');
    for (const char* target : {"/ws/content/songs", "/ws/content/fileoperations", "/ws/content/files/?synchronous=x"}) {
        const Reply r = request(port, "POST", target, "Content-Type: application/octet-stream\r\n", body);
        EXPECT_TRUE(r.status >= 400 && r.status < 500) << target << ": " << r.status << "\n" << r.head;
        EXPECT_LT(r.seconds, 10.0) << target;
    }
    for (int i = 0; i < 40; ++i) dir.writeFile("sd/many/f" + std::to_string(i) + ".txt", std::string(100, 'c'));
    // More clients than workers leave at once, some with a reset, before reading a byte.
    for (int i = 0; i < 30; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string req = "GET /ws/content/files" + sd + "/many?maxItems=1000 HTTP/1.0\r\n\r\n";
        send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        if (i % 2) {
            linger l{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        close(fd);
    }
    // Idle connections that never send a request.
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        idle.push_back(fd);
    }
    std::vector<std::thread> clients;
    std::vector<Reply> replies(6);
    for (int t = 0; t < 6; ++t)
        clients.emplace_back([&, t] { replies[t] = request(port, "GET", "/ws/content/files" + sd + "/many?maxItems=1000"); });
    for (std::thread& c : clients) c.join();
    for (const Reply& r : replies) {
        EXPECT_EQ(r.status, 200) << r.head << "\n" << dir.readFile("files/tmp/lighttpd-error.log");
        EXPECT_NE(r.body.find("\"f39.txt\""), std::string::npos) << r.body.substr(0, 200);
        EXPECT_LT(r.seconds, 10.0);
    }
    // Two requests on one kept-alive connection are both answered, in order.
    const std::string two = "GET /ws/content/capabilities HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                            "GET /ws/content/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const Reply pipelined = sendBytes(port, two);
    EXPECT_EQ(pipelined.status, 200) << pipelined.head;
    const size_t second = pipelined.body.find("HTTP/1.1 ");
    ASSERT_NE(second, std::string::npos) << pipelined.body;
    EXPECT_EQ(pipelined.body.compare(second, 12, "HTTP/1.1 404"), 0) << pipelined.body.substr(second, 100);
    for (int fd : idle) close(fd);
    expectStillServing("abandoned connections");
}

// Listings of a folder that clients change at the same time: every listing answers 200, every
// change succeeds, and the listing afterwards shows every change.
TEST_F(BadInput, ListingsStayCurrentWhileClientsChangeTheFolder) {
    dir.mkdir("sd/busy");
    for (int i = 0; i < 20; ++i) dir.writeFile("sd/busy/old" + std::to_string(i) + ".txt", "x");
    const std::string busy = sd + "/busy";
    const std::string listing = "/ws/content/files" + busy + "?searchQuery=filter%3Afile-folder%20maxDepth%3A1&maxItems=1000";
    // Listed once before, so that a cached listing would be seen afterwards.
    const Reply before = request(port, "GET", listing);
    ASSERT_EQ(before.status, 200);
    ASSERT_NE(before.body.find("\"old19.txt\""), std::string::npos) << before.body.substr(0, 300);
    std::atomic<int> failures(0);
    std::vector<std::string> seen[6];
    std::vector<std::thread> clients;
    for (int t = 0; t < 6; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                Reply r;
                std::string what;
                if (t < 3) {
                    what = "list";
                    r = request(port, "GET", "/ws/content/files" + busy + "?searchQuery=filter%3Afile-folder%20maxDepth%3A1");
                } else if (t < 5) {
                    what = "create " + std::to_string(t) + "_" + std::to_string(i);
                    r = request(port, "POST", "/ws/content/fileoperations?operation=create-folder&path=" + encodedPath(busy + "/") +
                                                  "&folderName=new" + std::to_string(t) + "_" + std::to_string(i));
                } else {
                    what = "delete old" + std::to_string(i % 20);
                    if (i >= 20) continue;
                    r = request(port, "DELETE", "/ws/content/fileoperations?operation=delete-file&path=" +
                                                    encodedPath(busy + "/old" + std::to_string(i) + ".txt"));
                }
                if (r.status != 200 && failures++ < 5) seen[t].push_back(what + ": " + std::to_string(r.status) + " " + r.body.substr(0, 200));
            }
        });
    }
    for (std::thread& c : clients) c.join();
    for (const auto& list : seen)
        for (const std::string& s : list) ADD_FAILURE() << s;
    EXPECT_EQ(failures.load(), 0);
    const Reply after = request(port, "GET", listing);
    ASSERT_EQ(after.status, 200);
    for (int t = 3; t < 5; ++t)
        for (int i = 0; i < 25; ++i) {
            const std::string name = "new" + std::to_string(t) + "_" + std::to_string(i);
            EXPECT_NE(after.body.find("\"" + name + "\""), std::string::npos) << name << " is missing from the listing: " << after.body.substr(0, 600);
            EXPECT_TRUE(exists(busy + "/" + name)) << name;
        }
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(after.body.find("\"old" + std::to_string(i) + ".txt\""), std::string::npos) << "old" << i << " is still listed";
        EXPECT_FALSE(exists(busy + "/old" + std::to_string(i) + ".txt"));
    }
}

// The server's port is taken by someone else: the start fails, and stopping then ends promptly and
// cleanly, with nothing left running on freed memory.
//
// Disabled: it fails today. lighttpd exits at once ("can't bind to socket"), the host logs "Starting
// .../liblighttpd.so has failed", yet stop() still waits the whole grace period ("Active
// WorkerThreads 2" ... "Timed out waiting for worker threads. Killing process"): the container's
// workers sit in the FastCGI listener's poll, and the only wake-up the host sends goes through
// lighttpd (the "/ws/shutdown" request), which is not there. The host then destroys the thread
// objects while the threads still run ("thread object destroyed while its thread runs; detaching
// it") and unloads the container, whose listener a worker is still polling: the next line is "The
// listening socket 1667331173 is not open", a descriptor read from freed memory. Then the process
// either dies of SIGSEGV in libc or ends at once with status 0 in the middle of the test (after
// "main: bye"), so a caller sees success. In a parallel run where a test's port was taken, the
// same path hung the test until ctest's 120 s timeout.
// Look at the failed-start path of HttpHost's stop/join (httphost/HttpHost.cpp) and
// FastCGIListner::stop/waitForClient (cgihost/FastCGIListner.cpp): a stop should wake the
// listener itself and join the workers before the library goes.
std::atomic<bool> stopTestRunning(false);

TEST(BadInputStart, StopAfterAFailedStartEndsPromptlyAndCleanly) {
    // An exit from inside the server while this test runs is a failure, whatever its status.
    stopTestRunning = true;
    std::atexit([] {
        if (stopTestRunning) {
            std::fprintf(stderr, "the process was ended while stopping after a failed start\n");
            std::_Exit(1);
        }
    });
    vt::LogCapture log;
    vt::TempDir dir;
    vt::ScopedConfig config;
    const std::string data = dir.mkdir("files");
    dir.mkdir("files/tmp");
    dir.writeFile("files/www/index.html", "<html></html>\n");
    ASSERT_EQ(symlink((vt::libDir() + "/liblighttpd.so").c_str(), (data + "/liblighttpd.so").c_str()), 0);
    ASSERT_EQ(symlink((vt::libDir() + "/libcgihost.so").c_str(), (data + "/cgihost.so").c_str()), 0);
    int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 4), 0);
    socklen_t len = sizeof a;
    getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    config.set("APP_DATA_FOLDER", data);
    config.set("SERVER_PORT", std::to_string(ntohs(a.sin_port)));
    config.set("SERVER_BIND_ADDRESS", "127.0.0.1");
    config.set("PLUGIN_FOLDER", vt::libDir());
    config.set("DISPATCHER_ROUTES", "/ws/content/=libmediaplugin.so");
    config.set("SECURITY_MANAGER_FILE_PATH", data + "/security.xml");
    config.set("WORKER_THREAD_COUNT", "2");
    vt::resetJavaFakes();
    vt::callStaticVoid("com.norvane.vorla.testing.TestControl", "load", "(Ljava/lang/String;)V",
                       vt::javaString(vt::libDir() + "/libhttphost.so"));
    // lighttpd gives up on the taken port at once: the start fails with its reason, leaving what
    // it started to the stop.
    std::string failure;
    try {
        vt::callStaticVoid("com.norvane.vorla.service.httphost.HttpHostJNI", "start", "()V");
    } catch (const std::exception& e) {
        failure = e.what();
    }
    EXPECT_NE(std::string::npos, failure.find("lighttpd ended during its start: can't bind to socket: 127.0.0.1:" +
                                              std::to_string(ntohs(a.sin_port)) + ": "))
        << failure << "\n" << log.dump();
    ASSERT_TRUE(log.waitFor("liblighttpd.so has failed", 10.0)) << log.dump();
    EXPECT_FALSE(vt::callStaticBoolean("com.norvane.vorla.service.httphost.HttpHostJNI", "isRunning", "()Z"))
        << "the host still runs without its server";
    auto stopped = std::make_shared<std::promise<void> >();
    std::future<void> done = stopped->get_future();
    std::thread([stopped] {
        vt::callStaticVoid("com.norvane.vorla.service.httphost.HttpHostJNI", "stop", "()V");
        vt::callStaticVoid("com.norvane.vorla.service.httphost.HttpHostJNI", "join", "()V");
        stopped->set_value();
    }).detach();
    const auto begin = std::chrono::steady_clock::now();
    const bool ended = done.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    close(holder);
    if (!ended) {
        ADD_FAILURE() << "stop and join did not return within 15 s\n" << log.dump();
        std::fflush(nullptr);
        std::_Exit(1);  // the stuck thread holds the JVM: nothing else can end cleanly
    }
    EXPECT_LT(seconds, 5.0) << "stop waited for workers of a server that never started";
    EXPECT_FALSE(log.contains("Timed out waiting for worker threads")) << log.dump();
    EXPECT_FALSE(log.contains("thread object destroyed while its thread runs")) << log.dump();
    EXPECT_FALSE(log.contains("is not open")) << log.dump();
    stopTestRunning = false;
}

}  // namespace
