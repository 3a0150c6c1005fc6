// Deliverable: sitetoolsplugin. Download through the plugin's router with the request doubles,
// against real files in a temporary storage root.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "SiteToolsHelpers.h"
#include "SiteToolsTesting.h"
#include "SiteToolsWork.h"
#include "TransferTesting.h"
#include "TransferWork.h"

namespace {

using namespace sitetest;
// The fixture, not the service's namespace of the same name.
using sitetest::SiteTools;

// Follows the blank page in the body of every failed download: 20 characters, which with the
// page's 277 make the length of 297 that the tests expect.
const std::string FAILURE_PAGE_TAIL = "{\"status\":\"failure\"}";

class Download : public Transfer {
protected:
    // The query is appended as it stands, with its own "?" and "&", so a value with reserved
    // characters has to go through q() first. An empty query asks for the service with no
    // parameter at all.
    PluginReply send(const std::string& query, std::initializer_list<std::pair<std::string, std::string> > headers = {}) {
        return get("/ws/fcgiphp/ws_send_file" + query, headers);
    }
    // A failed download still answers 200, so only the body tells it from a success. The header
    // lines are compared as a whole list: one more header, even a harmless one, fails the check.
    void expectFailurePage(const PluginReply& r, const std::string& what) {
        EXPECT_EQ(200, r.status()) << what;
        EXPECT_EQ(std::string(::SiteTools::BLANK_PAGE) + FAILURE_PAGE_TAIL, r.body()) << what;
        EXPECT_EQ((std::vector<std::string>{"Content-Length: 297"}), r.headerLines()) << what;
    }
};

// toRfc822 hands over a buffer the caller has to free, so the text is copied into the string
// before the release.
std::string rfc822(time_t t) {
    char* text = toRfc822(t);
    std::string s(text);
    free(text);
    return s;
}

// A missing parameter, an empty one, a path that does not exist, a folder with or without its
// slash and a file that cannot be read all get the same page; the client is not told which it was.
TEST_F(Download, FailurePage) {
    // The length of 297 in expectFailurePage rests on this one, so a changed page stops the test
    // here with a clear cause.
    ASSERT_EQ(277u, strlen(::SiteTools::BLANK_PAGE));
    dir.mkdir("storage/folder");
    expectFailurePage(send(""), "no file");
    expectFailurePage(send("?file=" + q(sd("missing.txt"))), "missing");
    expectFailurePage(send("?file=" + q(sd("folder"))), "folder");
    expectFailurePage(send("?file=" + q(sd("folder/"))), "folder/");
    expectFailurePage(send("?file="), "empty");
    // Root reads a file whatever its mode bits say, so under root this case would deliver the file
    // instead of failing.
    if (geteuid() != 0) {
        dir.writeFile("storage/secret", "x");
        chmod(sd("secret").c_str(), 0);
        expectFailurePage(send("?file=" + q(sd("secret"))), "unreadable");
    }
}

TEST_F(Download, SendsTheFileWithItsDates) {
    const std::string content = pattern(5000);
    dir.writeFile("storage/My File.mp3", content);
    struct stat st;
    ASSERT_EQ(0, stat(sd("My File.mp3").c_str(), &st));
    // Expires is counted from the moment the handler runs. Reading the clock on both sides
    // brackets that moment, so a second that ticks over during the request does not fail the test.
    const time_t before = time(nullptr);
    PluginReply r = send("?file=" + q(sd("My File.mp3")));
    const time_t after = time(nullptr);
    EXPECT_EQ(200, r.status());
    EXPECT_EQ(content, r.body());
    const std::vector<std::string> lines = r.headerLines();
    ASSERT_EQ(8u, lines.size()) << r.raw().substr(0, 600);
    EXPECT_EQ("Content-Type: application/octet-stream", lines[0]);
    EXPECT_EQ("Last-Modified: " + rfc822(st.st_mtime), lines[1]);
    const time_t expires = decodeRFC822Date(r.header("Expires").c_str());
    EXPECT_GE(expires, before + 60);
    EXPECT_LE(expires, after + 60);
    // Only the name is compared here, for the order; the value was checked as a range just above.
    EXPECT_EQ("Expires", lines[2].substr(0, 7));
    EXPECT_EQ("Content-Length: 5000", lines[3]);
    EXPECT_EQ("Cache-Control: public, max-age=60", lines[4]);
    EXPECT_EQ("Content-Disposition: attachment; filename=\"My File.mp3\"", lines[5]);
    // Written through the answer, the file still runs as no page of the phone.
    EXPECT_EQ("Content-Security-Policy: sandbox", lines[6]);
    EXPECT_EQ("X-Content-Type-Options: nosniff", lines[7]);
}

// The file counts as unchanged only when the date equals its modification time. A date one second
// later gets the whole file again, just like one a second earlier, so this is no "not newer than"
// test; a date that cannot be read, or an empty one, counts as no match.
TEST_F(Download, IfModifiedSince) {
    dir.writeFile("storage/a.jpg", "jpeg");
    // Access and modification time, set to a whole second because the header's date carries no
    // fractions. 1700000000 is the 22:13:20 GMT written out below.
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, sd("a.jpg").c_str(), times, 0));
    PluginReply first = send("?file=" + q(sd("a.jpg")));
    const std::string lastModified = first.header("Last-Modified");
    PluginReply same = send("?file=" + q(sd("a.jpg")), {{"If-Modified-Since", lastModified}});
    EXPECT_EQ(304, same.status());
    EXPECT_EQ((std::vector<std::string>{"__Last-Modified: " + lastModified, "Content-Type: text/html"}), same.headerLines());
    EXPECT_EQ("", same.body());
    // The same instant written in another zone is the same instant.
    EXPECT_EQ(304, send("?file=" + q(sd("a.jpg")), {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}}).status());
    for (const std::string& other : {rfc822(1700000000 - 1), rfc822(1700000000 + 1), std::string("yesterday"), std::string("")}) {
        PluginReply r = send("?file=" + q(sd("a.jpg")), {{"If-Modified-Since", other}});
        EXPECT_EQ(200, r.status()) << other;
        EXPECT_EQ("jpeg", r.body()) << other;
    }
}

// A requested type is used only when it reads as type/subtype, with parameters if any; a space, a
// line break, a missing subtype or a bare ";" at the end brings back application/octet-stream. A
// disposition other than "inline" ends up as "attachment".
TEST_F(Download, ContentTypeAndDisposition) {
    dir.writeFile("storage/v.mp4", "video");
    struct Case {
        std::string query;
        std::string type;
        std::string disposition;
    } cases[] = {
        {"&mtype=video/mp4", "video/mp4", "attachment"},
        {"&mtype=" + q("video/mp4; codecs=\"avc1.42E01E\""), "video/mp4; codecs=\"avc1.42E01E\"", "attachment"},
        {"&mtype=" + q("text/html\r\nSet-Cookie: a=b"), "application/octet-stream", "attachment"},
        {"&mtype=" + q("a b/c"), "application/octet-stream", "attachment"},
        {"&mtype=video", "application/octet-stream", "attachment"},
        {"&mtype=" + q("video/"), "application/octet-stream", "attachment"},
        {"&mtype=" + q("video/mp4;"), "application/octet-stream", "attachment"},
        {"&mtype=", "application/octet-stream", "attachment"},
        {"&contentDisposition=inline", "application/octet-stream", "inline"},
        {"&contentDisposition=attachment", "application/octet-stream", "attachment"},
        {"&contentDisposition=" + q("form-data; x=\"y\""), "application/octet-stream", "attachment"},
    };
    for (const Case& c : cases) {
        PluginReply r = send("?file=" + q(sd("v.mp4")) + c.query);
        EXPECT_EQ(c.type, r.header("Content-Type")) << c.query;
        EXPECT_EQ(c.disposition + "; filename=\"v.mp4\"", r.header("Content-Disposition")) << c.query;
        // Zero shows that the handler replaced the bad value itself, rather than handing it on and
        // having the response turn it down.
        EXPECT_EQ(0, r.response().refusedHeaders()) << c.query;
    }
}

// Some agents get the name percent-encoded, the others get it as a quoted string. For say
// "hi"\.txt the first form turns the quotes into %22 and the backslash into %5C, while the second
// puts a backslash before each of them.
TEST_F(Download, FileNameByUserAgent) {
    struct Case {
        const char* agent;
        bool encoded;
    } cases[] = {
        {"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1)", true},
        {"Mozilla/5.0 (Linux; U; Android 2.3; en-us) AppleWebKit/533.1 (KHTML, like Gecko) Mobile Safari/533.1", true},
        {"Mozilla/5.0 (Linux; U; Android 2.2; FROYO) AppleWebKit/533.1 (KHTML, like Gecko) Mobile Safari/533.1", false},
        {"Mozilla/5.0 (Macintosh) AppleWebKit/537.36 (KHTML, like Gecko) Safari/537.36", false},
        {"AndroidDownloadManager/4.0", true},
        {"Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0", false},
        {"", false},
    };
    dir.writeFile("storage/My File.mp3", "x");
    dir.writeFile("storage/say \"hi\"\\.txt", "x");
    for (const Case& c : cases) {
        PluginReply r = send("?file=" + q(sd("My File.mp3")), {{"User-agent", c.agent}});
        EXPECT_EQ(std::string("attachment; filename=\"") + (c.encoded ? "My%20File.mp3" : "My File.mp3") + "\"",
                  r.header("Content-Disposition"))
            << c.agent;
        PluginReply quoted = send("?file=" + q(sd("say \"hi\"\\.txt")), {{"User-agent", c.agent}});
        EXPECT_EQ(std::string("attachment; filename=\"") + (c.encoded ? "say%20%22hi%22%5C.txt" : "say \\\"hi\\\"\\\\.txt") + "\"",
                  quoted.header("Content-Disposition"))
            << c.agent;
    }
    PluginReply none = send("?file=" + q(sd("My File.mp3")));
    EXPECT_EQ("attachment; filename=\"My File.mp3\"", none.header("Content-Disposition"));
    // A line break in a name cannot cut the header.
    dir.writeFile("storage/two\r\nlines", "x");
    PluginReply broken = send("?file=" + q(sd("two\r\nlines")));
    // Even in the quoted form, used here as no agent is sent, CR and LF are written as %0D and
    // %0A.
    EXPECT_EQ("attachment; filename=\"two%0D%0Alines\"", broken.header("Content-Disposition"));
    EXPECT_EQ(0, broken.response().refusedHeaders());
}

// The paths leave the storage directly, through "..", or through a link that itself lies inside
// it. The application's data folder is refused although it is within the storage root.
TEST_F(Download, PathsOutsideTheStorageAreRefused) {
    dir.writeFile("outside/a.txt", "secret");
    dir.writeFile("storage/appdata/security.xml", "<x/>");
    ASSERT_EQ(0, symlink(dir.file("outside/a.txt").c_str(), sd("link.txt").c_str()));
    for (const std::string& path : {dir.file("outside/a.txt"), sd("../outside/a.txt"), sd("link.txt"), sd("appdata/security.xml"),
                                    std::string("/etc/passwd")}) {
        PluginReply r = send("?file=" + q(path));
        EXPECT_EQ(403, r.status()) << path;
        // The word is the content of the outside file and occurs in none of the paths, so finding
        // it would mean the file itself leaked into the refusal.
        EXPECT_EQ(std::string::npos, r.body().find("secret")) << path;
    }
}

// A response whose body goes nowhere: it counts, and may act on the bytes it receives or fail
// like a client that went away.
class CountingResponse : public vt::FakeResponse {
public:
    struct Sink : std::streambuf {
        long long count = 0;
        // Negative means the sink never fails.
        long long failAfter = -1;
        std::function<void(long long)> onWrite;
        std::streamsize xsputn(const char*, std::streamsize n) override {
            // The limit is tested before the bytes are counted, so the write that reaches it still
            // succeeds and the next one fails. Taking 0 of n bytes makes the stream set its bad
            // bit, which is how the handler learns that the client is gone.
            if (failAfter >= 0 && count >= failAfter) return 0;
            count += n;
            // Runs inside the write with the total so far, so a test can alter the file between
            // two of the handler's pieces.
            if (onWrite) onWrite(count);
            return n;
        }
        // The buffer has no put area, so a single character arrives here. The null pointer is
        // harmless because xsputn counts bytes without reading them.
        int overflow(int c) override { return c == EOF ? 0 : (xsputn(nullptr, 1) == 1 ? c : EOF); }
    };
    CountingResponse() : _body(&_sink) {}
    void commitHeaders() override {
        FakeResponse::commitHeaders();
        _committed = true;
    }
    // Until the headers are committed the base class's stream is handed out, so what is written
    // before that is not counted by the sink.
    std::ostream& outputStream() override { return _committed ? _body : FakeResponse::outputStream(); }
    Sink& sink() { return _sink; }

private:
    // Declared before _body, which writes into it: members are destroyed in reverse order, so the
    // stream goes first.
    Sink _sink;
    std::ostream _body;
    bool _committed = false;
};

// The count includes "." and ".." and the descriptor opendir itself uses. That surplus is the same
// on each call, so only the difference between two calls means anything.
int openFiles() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d && readdir(d)) ++n;
    if (d) closedir(d);
    return n;
}

TEST_F(Download, FilesLargerThanTwoGigabytes) {
    const std::string path = sd("big.bin");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Beyond 32 bits, signed or unsigned: a length cut to 32 bits would be announced as 705032704.
    // ftruncate sets the size without writing data, so the file is sparse where the file system
    // allows it.
    const long long size = 5000000000LL;
    ASSERT_EQ(0, ftruncate(fd, size));
    close(fd);
    vt::FakeRequest req;
    req.setTarget("/ws/fcgiphp/ws_send_file?file=" + q(path));
    CountingResponse response;
    // The client goes away after a few megabytes: the handler stops there.
    response.sink().failAfter = 4 << 20;
    const int before = openFiles();
    ::SiteTools::handleSystemRequest(req, response);
    EXPECT_EQ("5000000000", response.header("Content-Length"));
    // Exact only while the handler's pieces add up to 4194304: with equal pieces that do not
    // divide it, the last accepted write would overshoot the limit.
    EXPECT_EQ(4 << 20, response.sink().count);
    // The file has to be closed on the path where the write fails too.
    EXPECT_EQ(before, openFiles());
}

TEST_F(Download, FilesThatChangeWhileSent) {
    // Several of the handler's reads long, cut or grown after the first piece went out.
    const size_t length = 200000, shrunk = 100000;
    const std::string content = pattern(length);
    for (bool grow : {false, true}) {
        // Written anew for each round, since the round before left the file cut.
        dir.writeFile("storage/changing.bin", content);
        vt::FakeRequest req;
        req.setTarget("/ws/fcgiphp/ws_send_file?file=" + q(sd("changing.bin")));
        CountingResponse response;
        // The sink calls back on every piece; without this flag the file would grow by another
        // 10000 bytes each time.
        bool changed = false;
        const std::string path = sd("changing.bin");
        response.sink().onWrite = [&](long long) {
            if (changed) return;
            changed = true;
            if (grow) {
                FILE* f = fopen(path.c_str(), "ab");
                fputs(std::string(10000, 'g').c_str(), f);
                fclose(f);
            } else {
                // A failed assertion in here leaves the callback only, and the download goes on.
                ASSERT_EQ(0, truncate(path.c_str(), static_cast<off_t>(shrunk)));
            }
        };
        ::SiteTools::handleSystemRequest(req, response);
        // The length is settled before the first piece goes out, so it stays 200000 whether the
        // file then holds 100000 or 210000 bytes.
        EXPECT_EQ(std::to_string(length), response.header("Content-Length"));
        // Never more than announced; a file that shrank ends the body early.
        EXPECT_EQ(static_cast<long long>(grow ? length : shrunk), response.sink().count) << grow;
    }
}

TEST_F(Download, PiecesAndOpenFiles) {
    dir.writeFile("storage/a.bin", pattern(5000));
    const int before = openFiles();
    for (int i = 0; i < 50; ++i) {
        PluginReply r = send("?file=" + q(sd("a.bin")));
        ASSERT_EQ(pattern(5000), r.body());
    }
    // Fifty downloads make a leak plain: one descriptor left open per request would raise the
    // count by 50.
    EXPECT_EQ(before, openFiles());
}

}  // namespace
