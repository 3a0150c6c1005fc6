// What lighttpd sends by itself: static files only from the web UI's folder, whatever the path's
// encoding, and through x-sendfile only files of the storage roots and the web UI's folder.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Container.h"
#include "PhoneFixture.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

const char* const SECRET = "SECRET-OF-THE-DATA-FOLDER";

class StaticFiles : public e2e::Phone {
protected:
    void configure() override {
        // What the data folder holds besides the web UI, as on the phone.
        dir.writeFile("files/secret.txt", std::string(SECRET) + "\n");
        dir.writeFile("files/security.xml", std::string("<security>") + SECRET + "</security>\n");
        dir.writeFile("files/tmp/note.txt", std::string(SECRET) + "\n");
        dir.writeFile("files/wwwx/page.html", std::string(SECRET) + "\n");
        dir.writeFile("files/ws/page.html", std::string(SECRET) + "\n");
        dir.writeFile("files/www/apps/Tuvolan/favicon.ico", "ICON");
        dir.writeFile("files/www/sub/page.html", "SUB");
        dir.writeFile("sd/a.txt", "abc");
    }

    vt::HttpReply get(const std::string& path) { return vt::httpGet(port, path); }

    // Nothing of the data folder outside www/ is in the reply: no secret, no configuration, no
    // log line, no library.
    void expectNothingLeaked(const std::string& what, const vt::HttpReply& r) {
        EXPECT_EQ(r.body.find(SECRET), std::string::npos) << what;
        EXPECT_EQ(r.body.find("server.port"), std::string::npos) << what << ": the configuration was sent";
        EXPECT_EQ(r.body.find("server started"), std::string::npos) << what << ": the error log was sent";
        EXPECT_EQ(r.body.find("\x7f" "ELF"), std::string::npos) << what << ": a library was sent";
    }
};

TEST_F(StaticFiles, OnlyTheWebUiFolderIsServed) {
    const std::string pid = dir.readFile("files/tmp/lighttpd.pid");
    ASSERT_FALSE(pid.empty());
    // Every one of these names a file of the data folder outside www/ (or nothing at all).
    const std::vector<std::string> refused = {
        "/lighttpd.conf",
        "/lighttpd.conf.in",
        "/tmp/lighttpd-error.log",
        "/tmp/lighttpd.pid",
        "/tmp/note.txt",
        "/tmp/",
        "/tmp",
        "/cgihost.so",
        "/liblighttpd.so",
        "/secret.txt",
        "/security.xml",
        "/wwwx/page.html",
        "/ws/../lighttpd.conf",
        "/ws/../secret.txt",
        "/ws/%2e%2e/secret.txt",
        "/www/../secret.txt",
        "/www/%2e%2e/tmp/lighttpd-error.log",
        "/www/%2E%2E/secret.txt",
        "/www/.%2e/secret.txt",
        "/www/./../secret.txt",
        "/www/sub/../../secret.txt",
        "/www/..%2fsecret.txt",
        "/www%2f..%2fsecret.txt",
        "/%2e%2e/secret.txt",
        "/%73ecret.txt",
        "/./secret.txt",
        "//secret.txt",
        "//lighttpd.conf",
        "///tmp//lighttpd-error.log",
        "/www//../secret.txt",
        "/WWW/../secret.txt",
        "/WWW/index.html",
        "/Www/index.html",
        "/www/..\\secret.txt",
        "/secret.txt/",
        "/secret.txt?x=/www/",
        "/secret.txt#/www/",
        "/favicon.ico/../secret.txt",
        "/ws",
        "/tmp/empty-docroot/secret.txt",
    };
    for (const std::string& path : refused) {
        const vt::HttpReply r = get(path);
        EXPECT_EQ(r.status, 404) << path << "\n" << r.head;
        expectNothingLeaked(path, r);
    }
    // The web UI, its folder's redirect, the root's redirect, the favicon and the services work.
    struct Served {
        std::string path;
        int status;
        std::string body;      // exact, when not empty
        std::string location;  // in the Location header, for redirects
    } served[] = {
        {"/www/index.html", 200, "<html>demo phone</html>\n", ""},
        {"/www/", 200, "<html>demo phone</html>\n", ""},
        {"/www/sub/page.html", 200, "SUB", ""},
        {"/www/sub/../index.html", 200, "<html>demo phone</html>\n", ""},
        {"/www/%73ub/page.html", 200, "SUB", ""},
        {"/www%2Fsub%2Fpage.html", 200, "SUB", ""},
        {"/%77ww/index.html", 200, "<html>demo phone</html>\n", ""},
        {"//www/index.html", 200, "<html>demo phone</html>\n", ""},
        {"/www//sub//page.html", 200, "SUB", ""},
        {"/ws/../www/index.html", 200, "<html>demo phone</html>\n", ""},
        {"/favicon.ico", 200, "ICON", ""},
        {"/www", 301, "", "/www/"},
        {"/", 301, "", "/www/index.html"},
    };
    for (const Served& s : served) {
        const vt::HttpReply r = get(s.path);
        EXPECT_EQ(r.status, s.status) << s.path << "\n" << r.head;
        if (!s.body.empty()) {
            EXPECT_EQ(r.body, s.body) << s.path;
        }
        if (!s.location.empty()) {
            EXPECT_NE(r.header("Location").find(s.location), std::string::npos) << s.path << "\n" << r.head;
        }
    }
    // /ws/ stays with the container, also when reached through dot segments.
    for (const char* path : {"/ws/e2e/x", "/ws/e2e/../e2e/x", "/www/../ws/e2e/x", "/ws/e2e/%78"}) {
        const vt::HttpReply r = get(path);
        EXPECT_EQ(r.status, 200) << path << "\n" << r.head;
        EXPECT_NE(r.body.find("path=/ws/e2e/x\n"), std::string::npos) << path << ": " << r.body;
    }
    EXPECT_EQ(get("/ws/e2e-not-routed").status, 404);
    // The files asked for are all still there: nothing was refused because it was missing.
    for (const char* file : {"files/lighttpd.conf", "files/tmp/lighttpd-error.log", "files/tmp/lighttpd.pid",
                             "files/cgihost.so", "files/liblighttpd.so"})
        EXPECT_TRUE(dir.exists(file)) << file;
}

// Storage roots of its own: one named through a link, and some that are no paths at all.
class StaticFilesWithOwnRoots : public StaticFiles {
protected:
    void configure() override {
        StaticFiles::configure();
        outside.writeFile("x.txt", SECRET);
        dir.writeFile("other/b.txt", SECRET);
        dir.writeFile("real/c.txt", "ccc");
        dir.writeFile("realx/d.txt", SECRET);
        ASSERT_EQ(symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);
        config.set("STORAGE_ROOTS", dir.file("sd") + " , " + dir.file("link") + ",relative/root,/bad\"root\"),(\"/" +
                                        ",/line\nbreak, ");
    }

    vt::TempDir outside{"outside"};
};

// x-sendfile answers: lighttpd sends files of the storage roots (named as set or as resolved) and
// of the web UI's folder, and nothing else. A root that could change lighttpd's configuration is
// left out of it.
TEST_F(StaticFilesWithOwnRoots, SendfileRootsAreTheStorageRoots) {
    struct Case {
        std::string file;
        bool sent;
        std::string body;
    } cases[] = {
        {dir.file("sd/a.txt"), true, "abc"},
        {dir.file("link/c.txt"), true, "ccc"},
        {dir.file("real/c.txt"), true, "ccc"},
        {data + "/www/sub/page.html", true, "SUB"},
        {dir.file("realx/d.txt"), false, ""},
        {dir.file("other/b.txt"), false, ""},
        {outside.file("x.txt"), false, ""},
        {data + "/secret.txt", false, ""},
        {data + "/www/../secret.txt", false, ""},
        {dir.file("sd/../other/b.txt"), false, ""},
        {"/etc/passwd", false, ""},
    };
    for (const Case& c : cases) {
        const vt::HttpReply r = get("/ws/e2e/sendfile?file=" + Container::StringUtility::urlEncode(c.file));
        if (c.sent) {
            EXPECT_EQ(r.status, 200) << c.file << "\n" << r.head;
            EXPECT_EQ(r.body, c.body) << c.file;
        } else {
            EXPECT_NE(r.status, 200) << c.file << "\n" << r.head;
            expectNothingLeaked(c.file, r);
            EXPECT_EQ(r.body.find("root:"), std::string::npos) << c.file;
        }
    }
    const std::string conf = dir.readFile("files/lighttpd.conf");
    EXPECT_NE(conf.find("\"" + dir.file("real") + "\""), std::string::npos) << "the link's target is a root too";
    EXPECT_EQ(conf.find("relative/root"), std::string::npos);
    // The roots' own texts: "bad" alone is in a hex cookie now and then.
    EXPECT_EQ(conf.find("/bad\""), std::string::npos) << "a quoted root reached the configuration";
    EXPECT_EQ(conf.find("/line"), std::string::npos);
    EXPECT_EQ(conf.find("break"), std::string::npos);
}

}  // namespace
