// Deliverable: bookmarksplugin. The plugin in a real JVM against the Java fake bookmark store:
// the whole road of each endpoint, Java's failures, and hostile texts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "BookmarksHarness.h"
#include "BrowserAPI.h"

using bookmarkstest::JavaBookmarks;
using bookmarkstest::putBookmark;
using bookmarkstest::storeCount;
using bookmarkstest::storeOrder;
using bookmarkstest::storeText;

namespace {

// JNI signature of a Java method that takes one String and returns a String.
const char* const DESCRIBE = "(Ljava/lang/String;)Ljava/lang/String;";
// JNI signature of a Java method that takes nothing and returns a String.
const char* const CALLS = "()Ljava/lang/String;";

// The count is still 0 before any request, 1 after the first and 1 after the second, so loading is
// put off until it is needed and then happens once.
TEST_F(JavaBookmarks, TheBrowserLoadsWithTheFirstRequest) {
    EXPECT_EQ(0, storeCount("loadings"));
    EXPECT_EQ(200, client.send("GET", "/ws/browser/bookmarks").status());
    EXPECT_EQ(1, storeCount("loadings"));
    client.send("GET", "/ws/browser/bookmarks/1");
    EXPECT_EQ(1, storeCount("loadings"));
    EXPECT_EQ(0, storeCount("unloadings"));
}

// Follows one bookmark through its life. The steps build on each other: the add must come first,
// since the later requests rely on the store having given it the id 1.
TEST_F(JavaBookmarks, AddReadEditDelete) {
    vorla::testing::PluginReply added = client.send("POST", "/ws/browser/bookmarks?url=http%3A%2F%2Fa.example%2F&title=A");
    ASSERT_EQ(201, added.status()) << added.body();
    EXPECT_EQ("http://127.0.0.1:6789/ws/browser/bookmarks/1", added.header("Location"));
    EXPECT_EQ("A|http://a.example/", storeText("describe", DESCRIBE, "1"));
    EXPECT_EQ("{\"id\":\"1\",\"url\":\"http://a.example/\",\"title\":\"A\"}", client.send("GET", "/ws/browser/bookmarks/1").body());
    EXPECT_EQ(200, client.send("PUT", "/ws/browser/bookmarks/1?url=http%3A%2F%2Fb.example%2F").status());
    // The PUT sent no title, and the old title A is gone: an edit replaces both fields instead of
    // keeping the one left out.
    EXPECT_EQ("|http://b.example/", storeText("describe", DESCRIBE, "1"));
    // Only one bookmark was added, so id 2 names nothing and the edit must be refused.
    EXPECT_EQ(404, client.send("PUT", "/ws/browser/bookmarks/2?url=x").status());
    EXPECT_EQ(200, client.send("DELETE", "/ws/browser/bookmarks/1").status());
    EXPECT_EQ(0, storeCount("count"));
    // With the bookmark gone, reading and deleting it both fail, each with its own wording. The
    // texts are compared exactly, capitals included.
    vorla::testing::PluginReply gone = client.send("GET", "/ws/browser/bookmarks/1");
    EXPECT_EQ(404, gone.status());
    EXPECT_EQ("Invalid bookMark ID", gone.body());
    EXPECT_EQ("Invalid bookmark ID. Failed to delete", client.send("DELETE", "/ws/browser/bookmarks/1").body());
}

TEST_F(JavaBookmarks, ThePageJavaMakesWithItsTag) {
    // Ids follow the order of adding: b is 1, c is 2 and a is 3. The last argument is what the
    // most-visited sort goes by, so c with 9 comes first there.
    putBookmark("b", "http://2/", 5);
    putBookmark("c", "http://1/", 9);
    putBookmark("a", "http://3/", 0);
    // By title the order is a, b, c. Starting at index 1 skips a, and one item at most leaves b,
    // which has id 1. The size is still 3, because it counts the whole list and not the page.
    vorla::testing::PluginReply page = client.send("GET", "/ws/browser/bookmarks?sort=title-ascending&startIndex=1&maxItems=1");
    ASSERT_EQ(200, page.status());
    EXPECT_EQ("{\"items\":[{\"id\":\"1\",\"url\":\"http://2/\",\"title\":\"b\"}],\"size\":3}", page.body());
    EXPECT_EQ("W\"4\"", page.header("ETag"));
    // A find result of 0 means that the body starts with this text, so id 2 is the first item; the
    // rest of the page is not checked.
    EXPECT_EQ(0u, client.send("GET", "/ws/browser/bookmarks?sort=most-visited").body().find("{\"items\":[{\"id\":\"2\","));
    // Sending back the current tag gives 304. The delete that follows changes the revision, so the
    // same tag no longer matches and the list is sent again with 200.
    EXPECT_EQ(304, client.send("GET", "/ws/browser/bookmarks", {{"If-None-Match", "W\"4\""}}).status());
    client.send("DELETE", "/ws/browser/bookmarks/3");
    EXPECT_EQ(200, client.send("GET", "/ws/browser/bookmarks", {{"If-None-Match", "W\"4\""}}).status());
    const std::string calls = storeText("calls", CALLS);
    // The numbers are start index, item limit and sort as Java received them; the last 1 is
    // title-ascending.
    EXPECT_NE(std::string::npos, calls.find("getBookmarkList 1 1 1")) << calls;
    // The most-visited request named no start or limit, so Java got 0 and 10000, with 7 for the
    // sort.
    EXPECT_NE(std::string::npos, calls.find("getBookmarkList 0 10000 7")) << calls;
}

// Makes one Java method at a time fail or return null and checks the status and text the client
// gets. All cases run against the same store, so none may leave a trace that disturbs the next.
TEST_F(JavaBookmarks, JavaFailingIsTheOperationsFailure) {
    const std::string id = putBookmark("t", "u");
    // Each row holds the order for the store, the Java method it applies to, the request that
    // reaches that method, and the expected answer. The list request asks Java for the revision as
    // well as the list, so it appears with both: a failing revision gives 500, a failing list 404.
    const struct {
        const char* order;
        const char* method;
        const char* verb;
        std::string target;
        int status;
        const char* body;
    } cases[] = {
        {"failNext", "revision", "GET", "/ws/browser/bookmarks", 500, "Cant execute revision - please report this to developer"},
        {"nullNext", "revision", "GET", "/ws/browser/bookmarks", 500, "Cant execute revision - please report this to developer"},
        {"failNext", "getBookmarkList", "GET", "/ws/browser/bookmarks", 404, "Bookmark list not found"},
        {"nullNext", "getBookmarkList", "GET", "/ws/browser/bookmarks", 404, "Bookmark list not found"},
        {"failNext", "add", "POST", "/ws/browser/bookmarks?url=u", 500, "Failed to add bookmark, contact developer"},
        {"failNext", "get", "GET", "/ws/browser/bookmarks/" + id, 404, "Invalid bookMark ID"},
        {"nullNext", "get", "GET", "/ws/browser/bookmarks/" + id, 404, "Invalid bookMark ID"},
        {"failNext", "edit", "PUT", "/ws/browser/bookmarks/" + id + "?url=v", 404, "Invalid bookmark ID. Failed to edit"},
        {"failNext", "delete", "DELETE", "/ws/browser/bookmarks/" + id, 404, "Invalid bookmark ID. Failed to delete"},
    };
    for (const auto& c : cases) {
        storeOrder(c.order, c.method);
        vorla::testing::PluginReply r = client.send(c.verb, c.target);
        EXPECT_EQ(c.status, r.status()) << c.order << " " << c.method;
        EXPECT_EQ(c.body, r.body()) << c.order << " " << c.method;
        // This matters most for the failed add, which must not point the client to a bookmark that
        // was never made.
        EXPECT_FALSE(r.hasHeader("Location"));
    }
    // The failed add, edit and delete changed nothing: the one bookmark is still there with its
    // first title and url.
    EXPECT_EQ(1, storeCount("count"));
    EXPECT_EQ("t|u", storeText("describe", DESCRIBE, id.c_str()));
    // A plain request succeeds again, so neither an order nor a Java failure outlives the request
    // it was meant for.
    EXPECT_EQ(200, client.send("GET", "/ws/browser/bookmarks").status());
}

TEST_F(JavaBookmarks, HostileTextsComeBackAsValidJson) {
    // 1 << 20 is 1048576 characters, sent in the url and expected back whole.
    const std::string huge(1 << 20, 'x');
    // A text that is not UTF-8 is refused before the store sees it.
    vorla::testing::PluginReply stray = client.send("POST", "/ws/browser/bookmarks?url=http%3A%2F%2Fa&title=end%FF");
    // %FF decodes to the byte FF, which cannot occur in UTF-8.
    EXPECT_EQ(400, stray.status());
    EXPECT_EQ("The text is not valid UTF-8", stray.body());
    // The title decodes to a quote, a backslash, the byte 1, a NUL, "end" and an e with an acute
    // accent in two UTF-8 bytes. The NUL in the middle shows whether the text is cut short on its
    // way to Java or back.
    vorla::testing::PluginReply big = client.send("POST", "/ws/browser/bookmarks?url=http%3A%2F%2F" + huge + "&title=%22%5C%01%00end%C3%A9");
    ASSERT_EQ(201, big.status()) << big.body();
    // The id is 1 although an add came before, so the refused text used up no id.
    vorla::testing::PluginReply back = client.send("GET", "/ws/browser/bookmarks/1");
    ASSERT_EQ(200, back.status());
    EXPECT_EQ("{\"id\":\"1\",\"url\":\"http://" + huge + "\",\"title\":\"\\\"\\\\\\u0001\\u0000end\xC3\xA9\"}", back.body());
    // An id of Java's that is no plain word: encoded in the Location, one path segment.
    storeOrder("setNextId", "a b/c%");
    vorla::testing::PluginReply odd = client.send("POST", "/ws/browser/bookmarks?url=u");
    ASSERT_EQ(201, odd.status());
    // The space becomes %20, the slash %2F and the percent sign %25. A bare slash would split the
    // id into two path segments.
    EXPECT_EQ("http://127.0.0.1:6789/ws/browser/bookmarks/a%20b%2Fc%25", odd.header("Location"));
    // Found again by the path the container makes of such a Location (decoded once).
    storeOrder("setNextId", "50%31 off");
    vorla::testing::PluginReply percent = client.send("POST", "/ws/browser/bookmarks?url=v");
    ASSERT_EQ(201, percent.status());
    // The id's own percent sign is encoded to %25, so 50%31 turns into 50%2531 and one decoding
    // gives the id back.
    EXPECT_EQ("http://127.0.0.1:6789/ws/browser/bookmarks/50%2531%20off", percent.header("Location"));
    // The path is given as already decoded. Decoding it once more would turn %31 into 1 and look
    // for "501 off", which does not exist.
    EXPECT_EQ("{\"id\":\"50%31 off\",\"url\":\"v\",\"title\":\"\"}", client.send("GET", "/ws/browser/bookmarks/50%31 off").body());
}

// The paths are what the container hands the plugin: a client's "%2531" arrives as "%31", the id
// "%31", which is no bookmark (never bookmark 1); "1%2500" arrives as "1%00", no NUL in it.
TEST_F(JavaBookmarks, AnEncodedPercentIsNoOtherBookmark) {
    const std::string id = putBookmark("t", "u");
    // The cases depend on this id: %31 decoded a second time would be 1 and would hit this very
    // bookmark.
    ASSERT_EQ("1", id);
    // The PUT carries no title, so the call noted for it ends with the space after the url.
    const struct {
        const char* method;
        const char* path;
        const char* body;
        const char* call;  // what Java was asked
    } cases[] = {
        {"GET", "/ws/browser/bookmarks/%31", "Invalid bookMark ID", "get %31"},
        {"PUT", "/ws/browser/bookmarks/%31?url=x", "Invalid bookmark ID. Failed to edit", "edit %31 x "},
        {"DELETE", "/ws/browser/bookmarks/%31", "Invalid bookmark ID. Failed to delete", "delete %31"},
        {"GET", "/ws/browser/bookmarks/1%00", "Invalid bookMark ID", "get 1%00"},
        {"DELETE", "/ws/browser/bookmarks/1%00", "Invalid bookmark ID. Failed to delete", "delete 1%00"},
    };
    for (const auto& c : cases) {
        vorla::testing::PluginReply r = client.send(c.method, c.path);
        EXPECT_EQ(404, r.status()) << c.method << " " << c.path;
        EXPECT_EQ(c.body, r.body()) << c.method << " " << c.path;
        // The 404 alone could come from the plugin; the store's notes show that Java was asked
        // with the percent sign still in the id.
        const std::string calls = storeText("calls", CALLS);
        EXPECT_NE(std::string::npos, calls.find(c.call)) << c.path << ": " << calls;
    }
    // Neither an edit nor a delete reached bookmark 1 by way of its encoded form.
    EXPECT_EQ(1, storeCount("count"));
    EXPECT_EQ("t|u", storeText("describe", DESCRIBE, id.c_str()));
}

// Eight threads send their first request at nearly the same moment, and the store must still be
// loaded only once.
TEST_F(JavaBookmarks, ConcurrentFirstRequestsMakeOneBrowser) {
    putBookmark("t", "u");
    // ready holds the threads back until all have started; ok counts the good answers, so the
    // checks can be made on the main thread.
    std::atomic<int> ready(0), ok(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // Each thread has its own client, while the plugin behind the descriptor is shared.
            vorla::testing::PluginClient own(*bookmarkstest::loaded().descriptor);
            // Each thread reports in and then waits until the count is 8. Without this the first
            // thread could finish its request before the last one started, and nothing would
            // overlap.
            ++ready;
            while (ready.load() < 8) std::this_thread::yield();
            if (own.send("GET", "/ws/browser/bookmarks").body().find("\"size\":1}") != std::string::npos) ++ok;
        });
    }
    // The threads use ready and ok by reference, so they must end before the counts are read and
    // the variables go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(8, ok.load());
    EXPECT_EQ(1, storeCount("loadings"));
}

// Calls the browser directly with a null result pointer, which no request does here, and expects
// success without a question to Java.
TEST_F(JavaBookmarks, NoAnswerWantedAsksNoJava) {
    typedef Container::SharedPtr<Container::BrowserAPI> Instance();
    // The mangled name of Container::BrowserAPI::instance(), looked up in the loaded plugin so
    // that its own instance is used. Renaming the function, its class or its namespace changes
    // this symbol, and the lookup then gives null.
    void* symbol = dlsym(bookmarkstest::loaded().handle, "_ZN9Container10BrowserAPI8instanceEv");
    ASSERT_NE(nullptr, symbol);
    // The lookup yields an untyped pointer, so the type declared above must match the real
    // function: the compiler cannot check it.
    Container::SharedPtr<Container::BrowserAPI> browser = reinterpret_cast<Instance*>(symbol)();
    EXPECT_TRUE(browser->get("1", nullptr));
    EXPECT_TRUE(browser->getBookmarkList(0, 5, Container::BookMark::NATURAL, nullptr));
    // Loading is the only call noted; neither get nor getBookmarkList appears.
    EXPECT_EQ("pluginLoading", storeText("calls", CALLS));
}

}  // namespace
