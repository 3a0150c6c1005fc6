// Deliverable: sitetoolsplugin. Language matching, the platform of a User-Agent, and the two
// handlers that use them.
#include <gtest/gtest.h>

#include <string>

#include "SiteToolsTesting.h"
#include "SiteToolsWork.h"

namespace {

using namespace sitetest;
// The fixture, not the service's namespace of the same name.
using sitetest::SiteTools;

// Follows two request headers to the replies they decide: Accept-Language becomes an index into
// languageTable, and User-Agent becomes a platform number. The functions are checked directly
// first, then through requests made with the fixture's get. tagOf turns an index into its tag,
// with "-1" for no match, so the cases need no table positions.
std::string tagOf(int index) { return index < 0 ? "-1" : ::SiteTools::languageTable[index]; }

TEST(SiteToolsLanguage, TableHoldsTagsThenTheirPrefixes) {
    // Stops the test if the count differs, before the fixed positions below are read.
    ASSERT_EQ(137, ::SiteTools::LANGUAGE_COUNT);
    EXPECT_STREQ("ar-AR", ::SiteTools::languageTable[0]);
    EXPECT_STREQ("ko-KR", ::SiteTools::languageTable[37]);
    EXPECT_STREQ("zh-CN", ::SiteTools::languageTable[70]);
    EXPECT_STREQ("ar", ::SiteTools::languageTable[71]);
    EXPECT_STREQ("de", ::SiteTools::languageTable[79]);
    EXPECT_STREQ("en", ::SiteTools::languageTable[81]);
    EXPECT_STREQ("zh", ::SiteTools::languageTable[136]);
}

// Items are tried in header order, and the first that matches wins. An item is normalized, then
// looked up whole, then by its first three characters: "en-AU" is not listed, so "en-" finds
// "en-GB". A blank after a comma stays part of the item, so "xx, de" finds nothing while "xx,de"
// finds "de". Empty items are skipped, even 20000 of them.
TEST(SiteToolsLanguage, MatchingAcceptLanguage) {
    const struct {
        std::string header;
        std::string tag;
    } cases[] = {
        {"en-us", "en-US"},
        {"en-AU", "en-GB"},
        {"de", "de"},
        {"pt-BR", "pt-PT"},
        {"fil", "fi-FI"},
        {"de-DE,de;q=0.9,en;q=0.8", "de-DE"},
        {"fr-CA", "fr-FR"},
        {"zh-TW", "zh-TW"},
        {"ZH-tw", "-1"},
        {"x-klingon-long,de", "de"},
        {"en-US, de", "en-US"},
        {"xx, de", "-1"},
        {"xx,de", "de"},
        {"en_gb;q=0.5", "en-GB"},
        {"", "-1"},
        {",", "-1"},
        {"de,", "de"},
        {"qq,,", "-1"},
        {"ko", "ko"},
        {"ko-KP", "ko-KR"},
        {std::string(70000, 'a'), "-1"},
        {std::string(20000, ',') + "it", "it"},
    };
    // Cutting the header to 40 characters keeps a failure of the 70000-character row readable.
    for (const auto& c : cases) EXPECT_EQ(c.tag, tagOf(::SiteTools::matchLanguage(c.header))) << c.header.substr(0, 40);
}

// The order of the checks matters where an agent names several systems. Android beats Linux and
// Windows Phone, but "Windows NT" beats Android. An iPod's "like Mac OS X" does not count as a
// Mac, and 0 stands for no known platform.
TEST(SiteToolsLanguage, PlatformCodes) {
    const struct {
        const char* agent;
        int code;
    } cases[] = {
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64)", 1},
        {"Mozilla/5.0 (Windows Phone 10.0; Android 6.0.1)", 10},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", 2},
        {"Mozilla/5.0 (iPod touch; CPU iPhone OS 12_0 like Mac OS X)", 0},
        {"Mozilla/5.0 (X11; Linux x86_64)", 3},
        {"Mozilla/5.0 (Linux; Android 13; Pixel 7)", 10},
        {"Mozilla/5.0 (X11; SunOS i86pc)", 4},
        {"AmigaOS", 5},
        {"Mozilla/5.0 (X11; FreeBSD amd64)", 6},
        {"DragonFly", 7},
        {"OpenSolaris", 8},
        {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0)", 9},
        {"Mozilla/5.0 (Windows NT 10.0; Android)", 1},
        {"", 0},
        {"curl/8.0", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.code, ::SiteTools::platformCode(c.agent)) << c.agent;
        // detectPlatform must be true for code 10 and false for the other codes.
        EXPECT_EQ(c.code == 10, ::SiteTools::detectPlatform(c.agent)) << c.agent;
    }
}

// An absent header, an empty one and one without a match all give "en-GB". The header lines are
// compared as a whole list, so an extra line or another order fails too; 27 is the byte length of
// the default body.
TEST_F(SiteTools, DetectLanguageAnswersTheTagOrTheDefault) {
    PluginReply none = get("/ws/fcgiphp/detectLanguage");
    EXPECT_EQ(200, none.status());
    EXPECT_EQ("{\"defaultLanguage\":\"en-GB\"}", none.body());
    EXPECT_EQ((std::vector<std::string>{"Content-Type: application/x-javascript; charset=utf-8",
                                        "Cache-Control: no-cache, must-revalidate, max-age=0", "Content-Length: 27"}),
              none.headerLines());
    EXPECT_EQ("{\"defaultLanguage\":\"de-DE\"}",
              get("/ws/fcgiphp/detectLanguage", {{"Accept-Language", "de-DE,de;q=0.9,en;q=0.8"}}).body());
    EXPECT_EQ("{\"defaultLanguage\":\"en-GB\"}", get("/ws/fcgiphp/detectLanguage", {{"Accept-Language", "ZH-tw"}}).body());
    EXPECT_EQ("{\"defaultLanguage\":\"en-GB\"}", get("/ws/fcgiphp/detectLanguage", {{"Accept-Language", ""}}).body());
}

// Code 10 alone leads to the mobile page. A Windows Phone agent without the word Android, like an
// iPhone, therefore gets the main page.
TEST_F(SiteTools, SwitchSendsAndroidBrowsersToTheMobileUi) {
    const struct {
        const char* agent;
        const char* page;
    } cases[] = {
        {"Mozilla/5.0 (Linux; Android 13; Pixel 7) Mobile Safari", "/www/apps/TuvolanMobileUI/index.php"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "/www/apps/Tuvolan/main.gz.htm"},
        {"Mozilla/5.0 (compatible; MSIE 10.0; Windows Phone 8.0; Trident/6.0)", "/www/apps/Tuvolan/main.gz.htm"},
        {"Mozilla/5.0 (Windows Phone 10.0; Android 6.0.1; Lumia 950)", "/www/apps/TuvolanMobileUI/index.php"},
        {"Mozilla/5.0 (Windows NT 10.0) Android", "/www/apps/Tuvolan/main.gz.htm"},
        {"", "/www/apps/Tuvolan/main.gz.htm"},
    };
    for (const auto& c : cases) {
        PluginReply r = get("/ws/fcgiphp/switch", {{"User-Agent", c.agent}});
        EXPECT_EQ(302, r.status()) << c.agent;
        // Comparing the full list also shows that Location is the sole header line of the
        // redirect.
        EXPECT_EQ((std::vector<std::string>{std::string("Location: ") + c.page}), r.headerLines()) << c.agent;
        EXPECT_EQ("", r.body());
        EXPECT_TRUE(r.response().committed());
    }
    // A request without a User-Agent is treated like an empty one.
    PluginReply absent = get("/ws/fcgiphp/switch");
    EXPECT_EQ("/www/apps/Tuvolan/main.gz.htm", absent.header("Location"));
}

}  // namespace
