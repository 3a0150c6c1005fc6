// The host's environment defaults, its paths under the data folder and the configuration template.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "HttpHost.h"
#include "LighttpdConfig.h"
#include "vorla/testing/Testing.h"

namespace {

namespace vt = vorla::testing;

// Building a std::string from a null pointer is undefined, so an unset variable gets a text of its
// own, which also keeps it apart from one set to the empty string.
std::string env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "(unset)";
}

// The first call of instance() has to come before the checks, as the defaults are expected to be
// in the environment once it returns. The preset values are not set in this test: they must be in
// place before it runs.
TEST(HttpHost, EnvironmentDefaultsFollowTheDataFolderAndKeepPresetValues) {
    Container::HttpHost::instance();
    const std::string data = "/tmp/vorla-httphost-defaults/files";
    EXPECT_EQ(env("VORLA_WWW"), "/preset/www");  // set before: kept
    EXPECT_EQ(env("VORLA_TMP"), data + "/tmp");
    EXPECT_EQ(env("VORLA_CONF"), data);
    EXPECT_EQ(env("VORLA_LOG"), data + "/tmp");
    EXPECT_EQ(env("VORLA_HTTP_PORT"), "6123");
    EXPECT_EQ(env("VORLA_HTTPS_PORT"), "6124");
    EXPECT_EQ(env("SERVER_ROOT_REDIRECT"), "/www/index.html");
    EXPECT_EQ(env("FAVICON"), "/www/apps/Tuvolan/favicon.ico");
}

TEST(HttpHost, PathsLieUnderTheDataFolder) {
    using namespace Container::HttpHostPaths;
    EXPECT_EQ(dataFolder(), "/tmp/vorla-httphost-defaults/files");
    EXPECT_EQ(lighttpdLibrary(), "/tmp/vorla-httphost-defaults/files/liblighttpd.so");
    EXPECT_EQ(lighttpdConf(), "/tmp/vorla-httphost-defaults/files/lighttpd.conf");
    EXPECT_EQ(cgihostLibrary(), "/tmp/vorla-httphost-defaults/files/cgihost.so");
    EXPECT_EQ(cgihostSocket(), "/tmp/vorla-httphost-defaults/files/tmp/cgihost.socket");
}

TEST(HttpHost, TemplateFillsKnownNamesOnly) {
    std::map<std::string, std::string> values = {{"PORT", "6789"}, {"WWW", "/data/www"}};
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"server.port = @PORT@", "server.port = 6789"},
        {"@WWW@/x @PORT@", "/data/www/x 6789"},
        {"mail me @ home", "mail me @ home"},
        {"@UNKNOWN@ stays", "@UNKNOWN@ stays"},
        {"a@b @PORT@", "a@b 6789"},
        {"trailing @", "trailing @"},
        {"", ""},
    };
    // In "a@b @PORT@" the first two @ enclose "b ", which is no known name. The second @ must then
    // still be free to open @PORT@, so a filler that skips both after a failed match would leave
    // the port unfilled.
    for (const Case& c : cases) EXPECT_EQ(Container::fillTemplate(c.in, values), c.out) << c.in;
}

// The names pin the rule from both sides: "lighttpd-upload-" has to stand at the very start and
// include its last dash, so "lighttpd-upload" and "my-lighttpd-upload-1" stay.
TEST(HttpHost, BodyFilesOfAnEarlierLighttpdAreRemoved) {
    vt::TempDir dir;
    const std::string folder = dir.mkdir("tmp");
    const std::string outside = dir.writeFile("kept.bin", "k");
    struct Case {
        const char* name;
        bool removed;
    } cases[] = {
        {"lighttpd-upload-Ab12Cd", true},
        {"lighttpd-upload-x", true},
        {"lighttpd.pid", false},
        {"lighttpd-upload", false},
        {"my-lighttpd-upload-1", false},
        {"cgihost.socket", false},
    };
    for (const Case& c : cases) dir.writeFile(std::string("tmp/") + c.name, "body");
    // Only regular files are lighttpd's: neither a folder nor a link of that name is touched.
    dir.mkdir("tmp/lighttpd-upload-folder");
    ASSERT_EQ(0, symlink(outside.c_str(), (folder + "/lighttpd-upload-link").c_str()));

    // The result counts the files removed: the two rows marked true. A new row of that kind has to
    // raise this number too.
    EXPECT_EQ(2, Container::removeLeftBodyFiles(folder));
    for (const Case& c : cases) EXPECT_EQ(!c.removed, dir.exists(std::string("tmp/") + c.name)) << c.name;
    EXPECT_TRUE(dir.exists("tmp/lighttpd-upload-folder"));
    EXPECT_TRUE(dir.exists("tmp/lighttpd-upload-link"));
    // The link's target lies outside the folder and must keep its content, which a removal or
    // truncation through the link would destroy.
    EXPECT_EQ("k", dir.readFile("kept.bin"));
    EXPECT_EQ(0, Container::removeLeftBodyFiles(dir.file("missing")));
}

// The web UI's cookie is the data folder's for good: the same at every start, kept for its owner
// only; another phone's is another; a kept value that is not one of ours is replaced.
TEST(HttpHost, TheWebUisCookieIsKeptInTheDataFolder) {
    vt::TempDir dir;
    const std::string data = dir.mkdir("data");
    const std::string first = Container::webUiCookie(data, "6789");
    ASSERT_EQ(0u, first.find("vorla_ui_6789=")) << first;
    const std::string value = first.substr(first.find('=') + 1);
    EXPECT_EQ(32u, value.size());
    EXPECT_EQ(std::string::npos, value.find_first_not_of("0123456789abcdef")) << value;
    // The file holds the bare value and a line end, without the cookie's name. That is why the
    // same value can serve under another port's name below.
    EXPECT_EQ(value + "\n", dir.readFile("data/web-ui-cookie"));
    struct stat st;
    ASSERT_EQ(0, stat((data + "/web-ui-cookie").c_str(), &st));
    // The mask keeps the set-id and sticky bits as well, so none of them may be set either.
    EXPECT_EQ(0600u, st.st_mode & 07777);

    EXPECT_EQ(first, Container::webUiCookie(data, "6789")) << "a restart keeps it";
    EXPECT_EQ("vorla_ui_80=" + value, Container::webUiCookie(data, "80")) << "another port names it otherwise";
    const std::string other = Container::webUiCookie(dir.mkdir("other"), "6789");
    EXPECT_NE(first, other) << "another phone's";

    // Each kept text breaks the form in its own way: nothing, too short, 32 digits but in upper
    // case, and characters that would add an attribute to the cookie.
    for (const char* kept : {"", "short\n", "00112233445566778899AABBCCDDEEFF\n", "; Path=/evil\n"}) {
        SCOPED_TRACE(kept);
        dir.writeFile("data/web-ui-cookie", kept);
        const std::string fresh = Container::webUiCookie(data, "6789");
        EXPECT_NE(first, fresh);
        EXPECT_EQ(32u, fresh.size() - strlen("vorla_ui_6789="));
        // A second call returning the same cookie shows that the replacement was stored, not just
        // made up for one answer.
        EXPECT_EQ(fresh, Container::webUiCookie(data, "6789"));
    }
}

// No test here starts the host, so this holds in whatever order they run: creating the instance
// alone must not count as running.
TEST(HttpHost, NotRunningBeforeStart) {
    EXPECT_FALSE(Container::HttpHost::instance()->isRunning());
}

}  // namespace
