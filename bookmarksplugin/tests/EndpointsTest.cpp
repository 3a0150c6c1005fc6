// Deliverable: bookmarksplugin. The router and the five handlers against a scripted browser.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "ScriptedBrowser.h"
#include "vorla/testing/PluginClient.h"
#include "vorla/testing/PluginLoader.h"
#include "vorla/testing/Testing.h"

namespace {

// Enters the plugin through its linked entry point and sends requests to its descriptor, with a
// scripted browser in place of the phone's. The browser writes down the calls it receives as short
// texts, such as "edit 3|u|" for id, url and title, and the tests compare these with the replies.
// Its answers are set through its fields before a request is sent. Tests that send several
// requests call freshBrowser between them where the recorded calls or the script must start anew.
const PluginDescriptor* descriptor() {
    static const PluginDescriptor* d = vorla::testing::enterPlugin(&pluginMainEntry);
    return d;
}

class BookmarkEndpoints : public ::testing::Test {
protected:
    void SetUp() override { freshBrowser(); }
    vorla::testing::PluginClient client{*descriptor()};
    // Asks browser() again on each use, so the result follows the browser that freshBrowser last
    // set up.
    const std::vector<std::string>& calls() { return browser().calls; }
};

TEST_F(BookmarkEndpoints, TheDescriptorOnlyHandlesRequests) {
    const PluginDescriptor* d = descriptor();
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(1, d->version);
    // No other slot may be filled: the plugin needs neither an init nor a shutdown call.
    EXPECT_EQ("handleRequest", vorla::testing::filledSlots(*d));
}

TEST_F(BookmarkEndpoints, RoutesOneBookmarkBeforeTheList) {
    // The first matching prefix decides, even when it lacks the method: POST to
    // /ws/browser/bookmarks/12 gets the 404 and does not fall through to the list's POST. Methods
    // and paths are case-sensitive, and of a longer path such as a/b only the last segment, b,
    // becomes the id.
    const struct {
        const char* method;
        const char* target;
        const char* call;  // first call made of the browser; "" for the router's 404
    } cases[] = {
        {"GET", "/ws/browser/bookmarks", "revision"},
        {"GET", "/ws/browser/bookmarksX", "revision"},
        {"POST", "/ws/browser/bookmarks?url=u", "add u|"},
        {"GET", "/ws/browser/bookmarks/3", "get 3"},
        {"GET", "/ws/browser/bookmarks/a/b", "get b"},
        {"PUT", "/ws/browser/bookmarks/3?url=u", "edit 3|u|"},
        {"DELETE", "/ws/browser/bookmarks/3", "delete 3"},
        {"DELETE", "/ws/browser/bookmarks/a/b", "delete b"},
        {"POST", "/ws/browser/bookmarks/", ""},
        {"POST", "/ws/browser/bookmarks/12?url=u", ""},
        {"PUT", "/ws/browser/bookmarks?url=u", ""},
        {"DELETE", "/ws/browser/bookmarks", ""},
        {"HEAD", "/ws/browser/bookmarks", ""},
        {"get", "/ws/browser/bookmarks", ""},
        {"GET", "/ws/browser/Bookmarks", ""},
        {"GET", "/ws/browser/", ""},
        {"GET", "/ws/browser/bookmark", ""},
    };
    for (const auto& c : cases) {
        // Starts each row with no recorded calls, so front() belongs to this row's request.
        freshBrowser();
        vorla::testing::PluginReply r = client.send(c.method, c.target);
        const std::string what = std::string(c.method) + " " + c.target;
        if (*c.call) {
            ASSERT_FALSE(calls().empty()) << what;
            EXPECT_EQ(c.call, calls().front()) << what;
        } else {
            // The 404 must come from the router itself, before a handler has reached the browser.
            EXPECT_TRUE(calls().empty()) << what;
            EXPECT_EQ(404, r.status()) << what;
            EXPECT_EQ("Unable to locate URL", r.body()) << what;
        }
    }
}

TEST_F(BookmarkEndpoints, APathWithFormatCharactersIsLoggedAsText) {
    vorla::testing::LogCapture log;
    // The path is an argument of the log call, not its format, so %s, %n and %d must come out
    // unchanged in the log and in the id.
    client.send("GET", "/ws/browser/bookmarks/%s%n%d");
    EXPECT_TRUE(log.contains("File - /ws/browser/bookmarks/%s%n%d")) << log.dump();
    EXPECT_EQ("get %s%n%d", calls().front());
}

// The paths here are what the container hands the plugin, decoded once already: a client's
// "%2531" arrives as "%31" and is the id "%31", never bookmark 1; "1%2500" arrives as "1%00", an
// id with a percent sign, never one with a NUL.
TEST_F(BookmarkEndpoints, TheIdIsTheDecodedPathsLastSegmentAsItStands) {
    // A lone percent sign, as in 100%, is kept, and a plus sign is not turned into a blank.
    const struct {
        const char* method;
        const char* path;
        const char* call;
    } cases[] = {
        {"GET", "/ws/browser/bookmarks/%31", "get %31"},
        {"PUT", "/ws/browser/bookmarks/%31", "edit %31|u|"},
        {"DELETE", "/ws/browser/bookmarks/%31", "delete %31"},
        {"GET", "/ws/browser/bookmarks/1%00", "get 1%00"},
        {"DELETE", "/ws/browser/bookmarks/1%00", "delete 1%00"},
        {"GET", "/ws/browser/bookmarks/100%", "get 100%"},
        {"GET", "/ws/browser/bookmarks/a+b", "get a+b"},
    };
    for (const auto& c : cases) {
        freshBrowser();
        // The url is there for PUT, which would otherwise be refused before it reached the
        // browser; GET and DELETE ignore it.
        client.send(c.method, std::string(c.path) + "?url=u");
        ASSERT_EQ(1u, calls().size()) << c.method << " " << c.path;
        EXPECT_EQ(c.call, calls().front()) << c.method << " " << c.path;
        // Had the plugin decoded %00 a second time, the recorded id would hold a NUL.
        EXPECT_EQ(std::string::npos, calls().front().find('\0')) << c.path;
    }
}

TEST_F(BookmarkEndpoints, AnEmptyIdIsNeverAskedFor) {
    for (const char* method : {"GET", "PUT", "DELETE"}) {
        freshBrowser();
        // With a url given, PUT cannot fail for the lack of one, so the 404 is due to the empty id
        // alone.
        vorla::testing::PluginReply r = client.send(method, "/ws/browser/bookmarks/?url=u");
        EXPECT_EQ(404, r.status()) << method;
        EXPECT_EQ("BookMark ID cannot be empty", r.body()) << method;
        EXPECT_TRUE(calls().empty()) << method;
    }
}

TEST_F(BookmarkEndpoints, TheListAndItsEntityTag) {
    Container::SharedPtr<Container::BookMark> one(new Container::BookMark());
    one->id = "1";
    one->url = "u";
    one->title = "t";
    browser().page->add(one);
    // Differs from the one item on the page, to show that "size" in the reply is the reported
    // estimate and not the item count.
    browser().page->estimatedResultSize = 30;
    vorla::testing::PluginReply r = client.send("GET", "/ws/browser/bookmarks");
    EXPECT_EQ(200, r.status());
    EXPECT_EQ("{\"items\":[{\"id\":\"1\",\"url\":\"u\",\"title\":\"t\"}],\"size\":30}", r.body());
    EXPECT_EQ("Content-Type ETag Cache-Control", r.headerNames(" "));
    EXPECT_EQ(vorla::testing::JSON_TYPE, r.header("Content-Type"));
    EXPECT_EQ("W\"42\"", r.header("ETag"));
    EXPECT_EQ("private, must-revalidate, max-age=0", r.header("Cache-Control"));
    // The revision is asked for first, as the tag is built from it. The list call then shows the
    // defaults: start 0, at most 10000 items, sort 0 (NATURAL).
    EXPECT_EQ((std::vector<std::string>{"revision", "list 0 10000 0"}), calls());
}

TEST_F(BookmarkEndpoints, OnlyTheExactTagIs304) {
    // The tag is compared before the parameters are read, so a bad startIndex and sort still give
    // 304, and the list is not fetched.
    vorla::testing::PluginReply same = client.send("GET", "/ws/browser/bookmarks?startIndex=x&sort=bogus", {{"If-None-Match", "W\"42\""}});
    EXPECT_EQ(304, same.status());
    EXPECT_EQ("", same.body());
    EXPECT_EQ("", same.headerNames(" "));
    EXPECT_EQ((std::vector<std::string>{"revision"}), calls());
    // The header is compared as one whole string: a trailing blank, missing quotes, a shorter
    // number or the wildcard all lead to a full reply.
    for (const char* tag : {"W\"42\" ", "42", "\"42\"", "W\"4\"", "*"}) {
        freshBrowser();
        EXPECT_EQ(200, client.send("GET", "/ws/browser/bookmarks", {{"If-None-Match", tag}}).status()) << tag;
    }
    freshBrowser();
    // Without a revision there is nothing to compare, so even the tag that matched above gets a
    // 500.
    browser().revisionKnown = false;
    vorla::testing::PluginReply noRevision = client.send("GET", "/ws/browser/bookmarks", {{"If-None-Match", "W\"42\""}});
    EXPECT_EQ(500, noRevision.status());
    EXPECT_EQ("Cant execute revision - please report this to developer", noRevision.body());
}

TEST_F(BookmarkEndpoints, ListParametersAreReadInOrder) {
    // Numbers are read from the front: 12abc gives 12 and a leading blank is skipped, but no
    // digits, a minus sign or a value beyond 32 bits (99999999999) is refused. A sort word may
    // also have text after it, so naturalXYZ is natural. Parameters are checked as startIndex,
    // maxItems, sort, and the first bad one decides the answer.
    const struct {
        const char* query;
        int status;
        const char* answer;  // the list call for 200, the body otherwise
    } cases[] = {
        {"?startIndex=12abc", 200, "list 12 10000 0"},
        {"?startIndex=%205&maxItems=25", 200, "list 5 25 0"},
        {"?sort=title-descending", 200, "list 0 10000 2"},
        {"?sort=naturalXYZ", 200, "list 0 10000 0"},
        {"?sort=most-visited&maxItems=0", 200, "list 0 0 7"},
        {"?startIndex=abc", 400, "Invalid startIndex"},
        {"?startIndex=", 400, "Invalid startIndex"},
        {"?startIndex=-2", 400, "Invalid startIndex"},
        {"?startIndex=99999999999", 400, "Invalid startIndex"},
        {"?startIndex=0&maxItems=x&sort=bogus", 400, "Invalid maxItems"},
        {"?sort=Natural", 400, "sort not valid"},
        {"?sort=", 400, "sort not valid"},
    };
    for (const auto& c : cases) {
        freshBrowser();
        vorla::testing::PluginReply r = client.send("GET", std::string("/ws/browser/bookmarks") + c.query);
        EXPECT_EQ(c.status, r.status()) << c.query;
        if (c.status == 200) {
            // The first call is the revision, the second the list with its parsed start, maximum
            // and sort.
            ASSERT_EQ(2u, calls().size()) << c.query;
            EXPECT_EQ(c.answer, calls()[1]) << c.query;
        } else {
            EXPECT_EQ(c.answer, r.body()) << c.query;
        }
    }
    freshBrowser();
    // The revision is still known, so the request gets past the tag and the 404 comes from the
    // refused list.
    browser().answer = false;
    vorla::testing::PluginReply missing = client.send("GET", "/ws/browser/bookmarks");
    EXPECT_EQ(404, missing.status());
    EXPECT_EQ("Bookmark list not found", missing.body());
}

TEST_F(BookmarkEndpoints, AddAnswersTheNewBookmarksLocation) {
    vorla::testing::PluginReply r = client.send("POST", "/ws/browser/bookmarks?url=http%3A%2F%2Fa.example%2F&title=");
    EXPECT_EQ(201, r.status());
    EXPECT_EQ("http://127.0.0.1:6789/ws/browser/bookmarks/9", r.header("Location"));
    EXPECT_EQ("Location", r.headerNames(" "));
    EXPECT_EQ("", r.body());
    // The url reaches the browser decoded, and the empty title is accepted.
    EXPECT_EQ((std::vector<std::string>{"add http://a.example/|"}), calls());
    // Java's id may hold anything: encoded, it stays one path segment; what the container makes
    // of the Location (decoded once) is the same id again.
    const struct {
        const char* id;
        const char* encoded;
    } ids[] = {
        {"a/b c?\r\n", "a%2Fb%20c%3F%0D%0A"},
        {"50%31 off\r\n", "50%2531%20off%0D%0A"},
    };
    for (const auto& c : ids) {
        freshBrowser();
        // Set after freshBrowser, which would otherwise put the default id back.
        browser().newId = c.id;
        vorla::testing::PluginReply odd = client.send("POST", "/ws/browser/bookmarks?url=u&title=t");
        EXPECT_EQ(201, odd.status());
        const std::string location = odd.header("Location");
        // The slash and the line break must be encoded: a raw slash would add a path segment, and
        // a raw CR LF would end the header line.
        EXPECT_EQ(std::string("http://127.0.0.1:6789/ws/browser/bookmarks/") + c.encoded, location);
        if (strchr(c.id, '/') != nullptr) continue;  // decoded, its slash ends the path's segment
        const std::string path = location.substr(std::string("http://127.0.0.1:6789").size());
        // Decodes once, as the container does: 50%2531 becomes 50%31, which the plugin must take
        // as it stands to find the same id.
        client.send("GET", Container::StringUtility::urlDecode(path, false));
        // The POST was recorded first, so the lookup is the last call.
        EXPECT_EQ(std::string("get ") + c.id, calls().back());
    }
}

TEST_F(BookmarkEndpoints, AddAndEditNeedAUrl) {
    // A missing and an empty url are treated alike, and a title does not make up for either.
    // Adding and editing have their own error texts.
    const struct {
        const char* method;
        const char* target;
        int status;
        const char* body;
    } cases[] = {
        {"POST", "/ws/browser/bookmarks", 400, "url not specified"},
        {"POST", "/ws/browser/bookmarks?url=", 400, "url not specified"},
        {"POST", "/ws/browser/bookmarks?title=t", 400, "url not specified"},
        {"PUT", "/ws/browser/bookmarks/7", 400, "url cannot be left blank"},
        {"PUT", "/ws/browser/bookmarks/7?url=&title=t", 400, "url cannot be left blank"},
    };
    for (const auto& c : cases) {
        freshBrowser();
        vorla::testing::PluginReply r = client.send(c.method, c.target);
        EXPECT_EQ(c.status, r.status()) << c.target;
        EXPECT_EQ(c.body, r.body()) << c.target;
        // The url is checked before the browser is asked, so a refused request changes nothing.
        EXPECT_TRUE(calls().empty()) << c.target;
    }
}

TEST_F(BookmarkEndpoints, WhatTheBrowserRefusesIsAnsweredWithItsText) {
    // Holds for all the rows: the loop does not call freshBrowser, which would make the browser
    // agree again.
    browser().answer = false;
    const struct {
        const char* method;
        const char* target;
        int status;
        const char* body;
    } cases[] = {
        {"POST", "/ws/browser/bookmarks?url=u", 500, "Failed to add bookmark, contact developer"},
        {"GET", "/ws/browser/bookmarks/7", 404, "Invalid bookMark ID"},
        {"PUT", "/ws/browser/bookmarks/7?url=u", 404, "Invalid bookmark ID. Failed to edit"},
        {"DELETE", "/ws/browser/bookmarks/7", 404, "Invalid bookmark ID. Failed to delete"},
    };
    for (const auto& c : cases) {
        vorla::testing::PluginReply r = client.send(c.method, c.target);
        EXPECT_EQ(c.status, r.status()) << c.method;
        EXPECT_EQ(c.body, r.body()) << c.method;
        // A refused add must not point the client to a bookmark that was not made.
        EXPECT_FALSE(r.hasHeader("Location")) << c.method;
    }
}

TEST_F(BookmarkEndpoints, GetEditAndDeleteAnswers) {
    browser().record->id = "7";
    browser().record->url = "u";
    browser().record->title = "t";
    // The tag is the one that gives 304 for the list. A single bookmark ignores it: the reply is
    // complete and carries no ETag.
    vorla::testing::PluginReply got = client.send("GET", "/ws/browser/bookmarks/7", {{"If-None-Match", "W\"42\""}});
    EXPECT_EQ(200, got.status());
    EXPECT_EQ("{\"id\":\"7\",\"url\":\"u\",\"title\":\"t\"}", got.body());
    EXPECT_EQ("Content-Type Cache-Control", got.headerNames(" "));
    EXPECT_EQ("no-cache", got.header("Cache-Control"));
    // An edit without a title is passed on with an empty one, just as the next request with
    // "title=" is, so the browser cannot tell the two apart.
    vorla::testing::PluginReply edited = client.send("PUT", "/ws/browser/bookmarks/7?url=v");
    EXPECT_EQ(200, edited.status());
    EXPECT_EQ("", edited.body());
    EXPECT_EQ("", edited.headerNames(" "));
    EXPECT_EQ("edit 7|v|", calls().back());
    client.send("PUT", "/ws/browser/bookmarks/7?url=v&title=");
    EXPECT_EQ("edit 7|v|", calls().back());
    // Parameters are found by name, so their order in the query does not matter.
    client.send("PUT", "/ws/browser/bookmarks/7?title=n&url=v");
    EXPECT_EQ("edit 7|v|n", calls().back());
    vorla::testing::PluginReply deleted = client.send("DELETE", "/ws/browser/bookmarks/7");
    EXPECT_EQ(200, deleted.status());
    EXPECT_EQ("", deleted.headerNames(" "));
}

}  // namespace
