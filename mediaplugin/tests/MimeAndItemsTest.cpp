// Deliverable: mediaplugin. The MIME type table endpoint and the date groups.
#include <algorithm>

#include "MediaPluginHarness.h"
#include "MimeType.h"

using namespace mediatest;

namespace {

// Compares the replies of /ws/content/mimetypes with the tables in CommonPlugin::MimeType, and
// checks the date groups and error replies of /ws/content/items. Expected extensions come straight
// from the C++ tables through tableOf, actual ones are parsed out of the plain-text reply by
// extensionsOf, and both are sorted so that order plays no part. The tests steer the plugin
// through state held on the Java side: API level, device name, revision, records and armed
// failures. The base fixture resets the fakes before each test, so a test sets what it depends on
// before it sends its request.
class MimeAndItemsTest : public MediaPluginTest {};

// The extensions a plain-text reply lists, sorted.
std::vector<std::string> extensionsOf(const std::string& body) {
    // Each line has the form "mp3 audio/mpeg" and must end in '\n', the last one included: that is
    // what brings start to body.size() and ends the loop. An empty body gives an empty list.
    std::vector<std::string> exts;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        const std::string line = body.substr(start, end - start);
        exts.push_back(line.substr(0, line.find(' ')));
        start = end + 1;
    }
    std::sort(exts.begin(), exts.end());
    return exts;
}

// Covers the half-open range [b, e). Duplicates are kept, so an extension listed twice on one side
// would show as a difference.
std::vector<std::string> tableOf(CommonPlugin::MimeType::const_iterator b, CommonPlugin::MimeType::const_iterator e) {
    std::vector<std::string> exts;
    for (; b != e; ++b) exts.push_back(b->first);
    std::sort(exts.begin(), exts.end());
    return exts;
}

TEST_F(MimeAndItemsTest, TableFollowsApiLevelAndModel) {
    const auto plain = std::make_pair(std::string("Accept"), std::string("text/plain"));
    setSdkVersion(7);
    // This model has a table of its own at level 8; at level 7 the name must make no difference.
    setDeviceName("RV-N3120");
    EXPECT_EQ(tableOf(CommonPlugin::MimeType::supported7Begin(), CommonPlugin::MimeType::supported7End()),
              extensionsOf(get("/ws/content/mimetypes", {plain}).body()));
    // Only the level changes here, and further down only the name, so each switch of table has a
    // single cause.
    setSdkVersion(8);
    const std::vector<std::string> fenwic = extensionsOf(get("/ws/content/mimetypes", {plain}).body());
    EXPECT_EQ(tableOf(CommonPlugin::MimeType::supported8FenwicBegin(), CommonPlugin::MimeType::supported8FenwicEnd()), fenwic);
    // The comparison above would also pass if the table itself were wrong, so one known entry is
    // checked in each level 8 table: no flv for this model, wav for other names.
    EXPECT_EQ(fenwic.end(), std::find(fenwic.begin(), fenwic.end(), "flv"));
    setDeviceName("Other");
    const std::vector<std::string> eight = extensionsOf(get("/ws/content/mimetypes", {plain}).body());
    EXPECT_EQ(tableOf(CommonPlugin::MimeType::supported8Begin(), CommonPlugin::MimeType::supported8End()), eight);
    EXPECT_NE(eight.end(), std::find(eight.begin(), eight.end(), "wav"));
}

TEST_F(MimeAndItemsTest, JsonFormSearchAndHeaders) {
    PluginReply r = get("/ws/content/mimetypes?searchQuery=.mp3");
    ASSERT_EQ(200, r.status());
    EXPECT_EQ("{\"items\":[{\"name\":\"audio/mpeg\",\"fileExtension\":\"mp3\"}]}", r.body());
    // Comparing vectors pins the order of the headers as well as their presence.
    EXPECT_EQ((std::vector<std::string>{"Content-Type", "ETag", "Cache-Control", "Content-Length", "Vary"}), r.headerNames());
    EXPECT_EQ("W\"" + CommonPlugin::MimeType::allRevision() + "\"", r.header("ETag"));
    EXPECT_EQ("private, must-revalidate, max-age=30", r.header("Cache-Control"));
    EXPECT_EQ(std::to_string(r.body().size()), r.header("Content-Length"));
    EXPECT_EQ("Accept", r.header("Vary"));

    PluginReply images = get("/ws/content/mimetypes?searchQuery=image", {{"Accept", "text/plain"}});
    size_t lines = 0;
    // The ++p steps past each hit; without it find would return the same position again and the
    // loop would not end.
    for (size_t p = 0; (p = images.body().find('\n', p)) != std::string::npos; ++p) ++lines;
    size_t imageLines = 0;
    for (size_t p = 0; (p = images.body().find(" image/", p)) != std::string::npos; ++p) ++imageLines;
    EXPECT_GT(lines, 3u);
    // Equal counts mean that no line of another type got through the search; the lower bound
    // before it keeps an empty reply from passing.
    EXPECT_EQ(lines, imageLines);
    // Accept lists that merely include text/plain give JSON.
    EXPECT_EQ('{', get("/ws/content/mimetypes", {{"Accept", "text/plain, */*"}}).body()[0]);
}

TEST_F(MimeAndItemsTest, UnparsableQueryListsNothingAnd304SkipsJava) {
    // Decodes to "title:a title:b", the same field twice. Here that gives 200 and an empty list,
    // while the songs and items endpoints answer 400 to it.
    PluginReply r = get("/ws/content/mimetypes?searchQuery=title:a%20title:b");
    EXPECT_EQ(200, r.status());
    EXPECT_EQ("{\"items\":[]}", r.body());
    EXPECT_EQ("12", r.header("Content-Length"));
    // Empties the call log, so that the getSDKVersion check below sees the cached request alone.
    vorla::testing::resetJavaFakes();
    PluginReply cached = get("/ws/content/mimetypes", {{"If-None-Match", r.header("ETag")}});
    EXPECT_EQ(304, cached.status());
    EXPECT_TRUE(callsOf("getSDKVersion").empty());
}

// Each form carries a tag of its own: a client that holds one form and asks for the other
// revalidates with the first one's tag and gets the form it asked for; each form gets its own 304,
// and every reply says Vary: Accept.
TEST_F(MimeAndItemsTest, TheTagOfOneFormNeverValidatesTheOther) {
    const PluginReply json = get("/ws/content/mimetypes");
    const PluginReply plain = get("/ws/content/mimetypes", {{"Accept", "text/plain"}});
    const std::string jsonBody = json.body(), plainBody = plain.body();
    ASSERT_EQ(200, json.status());
    ASSERT_EQ(200, plain.status());
    ASSERT_EQ('{', json.body().at(0));
    ASSERT_NE('{', plain.body().at(0));
    EXPECT_NE(json.header("ETag"), plain.header("ETag"));
    EXPECT_EQ(0u, plain.header("ETag").find("W\"")) << plain.header("ETag");
    EXPECT_EQ('"', plain.header("ETag").back());

    // Rows refer to the replies and body copies above, which must outlive the table. A null body
    // stands for an expected 304 with nothing in it.
    const struct {
        const char* name;
        const PluginReply& held;
        const char* accept;   // of the form asked for; null: none
        int status;
        const std::string* body;
    } revalidations[] = {
        {"text after JSON", json, "text/plain", 200, &plainBody},
        {"JSON after text", plain, nullptr, 200, &jsonBody},
        {"JSON after text, asked in a list", plain, "text/plain, */*", 200, &jsonBody},
        {"JSON after JSON", json, nullptr, 304, nullptr},
        {"JSON after JSON, asked in a list", json, "application/json, text/plain", 304, nullptr},
        {"text after text", plain, "text/plain", 304, nullptr},
    };
    for (const auto& r : revalidations) {
        SCOPED_TRACE(r.name);
        const std::string held = r.held.header("ETag");
        const PluginReply e = r.accept ? get("/ws/content/mimetypes", {{"If-None-Match", held}, {"Accept", r.accept}})
                                       : get("/ws/content/mimetypes", {{"If-None-Match", held}});
        EXPECT_EQ(r.status, e.status());
        EXPECT_EQ("Accept", e.header("Vary"));
        if (r.body) {
            EXPECT_EQ(*r.body, e.body());
        } else {
            EXPECT_EQ("", e.body());
            // Vary is the one header left on this 304; the song and album lists send none with
            // theirs.
            EXPECT_EQ((std::vector<std::string>{"Vary"}), e.headerNames());
        }
    }
}

TEST_F(MimeAndItemsTest, MimeTypesSurviveJavaFailures) {
    // With the API level unavailable the endpoint must still answer; which table it then uses is
    // not checked.
    failNext("getSDKVersion");
    EXPECT_EQ(200, get("/ws/content/mimetypes").status());
}

TEST_F(MimeAndItemsTest, DateGroups) {
    addMediaRecord("item", {"dateTaken", "1300000000", "size", "4"});
    addMediaRecord("item", {"dateTaken", "-2", "size", "1"});
    setRevision("r2");
    // The search query is present but empty: that satisfies the mandatory check and reaches Java
    // as an empty term list.
    PluginReply r = get("/ws/content/items?groupBy=date-taken&searchQuery=");
    ASSERT_EQ(200, r.status());
    // The outer size counts the groups, 2 here, and not the sum of their sizes, which would be 5.
    // A negative date passes through with its sign.
    EXPECT_EQ("{\"items\":[{\"dateTaken\":1300000000,\"size\":4},{\"dateTaken\":-2,\"size\":1}],\"size\":2}", r.body());
    EXPECT_EQ("W\"r2\"", r.header("ETag"));
    EXPECT_EQ((std::vector<std::string>{"getItemList 0 []"}), callsOf("getItemList"));

    struct Case {
        const char* query;
        int status;
        const char* body;
    };
    // The rows also fix the order of the checks: groupBy present, groupBy valid, searchQuery
    // present, searchQuery parsable. "groupBy=date" lacks a search query as well, yet the
    // complaint is about groupBy.
    const Case cases[] = {
        {"", 400, "groupBy is a mandatory parameter"},
        {"searchQuery=x", 400, "groupBy is a mandatory parameter"},
        {"groupBy=date-taken", 400, "searchQuery is a mandatory parameter"},
        {"groupBy=date", 400, "groupBy not valid"},
        {"groupBy=Date-Taken&searchQuery=", 400, "groupBy not valid"},
        {"groupBy=date-taken&searchQuery=title:a%20title:b", 400, "Invalid request, please check parameters"},
    };
    for (const Case& c : cases) {
        PluginReply e = get(std::string("/ws/content/items?") + c.query);
        EXPECT_EQ(c.status, e.status()) << c.query;
        EXPECT_EQ(c.body, e.body()) << c.query;
    }
    // Armed after the loop because it hits the next getItemList call. The parameters that follow
    // are valid, so the 500 can only stem from Java.
    failNext("getItemList");
    PluginReply failed = get("/ws/content/items?groupBy=date-taken&searchQuery=sea");
    EXPECT_EQ(500, failed.status());
    EXPECT_EQ("Internal error, contact developer", failed.body());
}

}  // namespace
