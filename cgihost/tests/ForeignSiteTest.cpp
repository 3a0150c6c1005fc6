// The authorizer's rule on requests of other sites' pages: the Host a request was sent to, its
// Origin, its fetch metadata and its Referer, as lighttpd passes them in CGI parameters; and the
// proof a browser's request for a service must carry that a page of the phone's made it.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ForeignSite.h"

namespace {

namespace site = Container::ForeignSite;

// Parameters changed from those of a browser's request to the phone at 127.0.0.1:6789 for a
// service; a null value leaves the parameter out.
typedef std::pair<const char*, const char*> Change;

const Change FROM_CROSS_SITE = {"HTTP_SEC_FETCH_SITE", "cross-site"};
const Change FROM_SAME_SITE = {"HTTP_SEC_FETCH_SITE", "same-site"};
const Change NAVIGATES = {"HTTP_SEC_FETCH_MODE", "navigate"};
const Change NO_CORS = {"HTTP_SEC_FETCH_MODE", "no-cors"};
Change target(const char* requestUri) { return {"REQUEST_URI", requestUri}; }
const Change BROWSER = {"HTTP_USER_AGENT", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0"};
// The cookie the web UI's pages set at this phone.
const char* const PAGE_COOKIE = "vorla_ui_6789=00112233445566778899aabbccddeeff";
Change cookie(const char* header) { return {"HTTP_COOKIE", header}; }

struct SiteCase {
    const char* name;
    std::vector<Change> changes;
    site::Verdict expected;
    std::vector<std::string> hostNames = {"phone.lan", "Media.Example."};
    const char* pageCookie = PAGE_COOKIE;
};

void PrintTo(const SiteCase& c, std::ostream* os) { *os << c.name; }

const SiteCase CASES[] = {
    // The Host: an IP literal, localhost or a configured name, with or without its port.
    {"AddressWithPort", {}, site::ALLOWED},
    {"AddressWithoutPort", {{"HTTP_HOST", "192.168.1.5"}}, site::ALLOWED},
    {"AddressWithEmptyPort", {{"HTTP_HOST", "192.168.1.5:"}}, site::ALLOWED},
    {"IPv6InBrackets", {{"HTTP_HOST", "[::1]:6789"}}, site::ALLOWED},
    {"IPv6InBracketsWithoutPort", {{"HTTP_HOST", "[fe80::1]"}}, site::ALLOWED},
    {"Localhost", {{"HTTP_HOST", "localhost:6789"}}, site::ALLOWED},
    {"LocalhostInCapitalsAbsolute", {{"HTTP_HOST", "LOCALHOST.:6789"}}, site::ALLOWED},
    {"ConfiguredName", {{"HTTP_HOST", "phone.lan:6789"}}, site::ALLOWED},
    {"ConfiguredNameWrittenOtherwise", {{"HTTP_HOST", "media.example"}}, site::ALLOWED},
    {"ForeignName", {{"HTTP_HOST", "evil.example:6789"}}, site::FOREIGN_HOST},
    {"ForeignNameWithoutPort", {{"HTTP_HOST", "evil.example"}}, site::FOREIGN_HOST},
    {"NameBelowLocalhost", {{"HTTP_HOST", "evil.localhost"}}, site::FOREIGN_HOST},
    {"NameEndingLikeAConfiguredOne", {{"HTTP_HOST", "evilphone.lan"}}, site::FOREIGN_HOST},
    {"NameStartingWithAConfiguredOne", {{"HTTP_HOST", "phone.lan.evil.example"}}, site::FOREIGN_HOST},
    {"NameStartingWithAnAddress", {{"HTTP_HOST", "127.0.0.1.evil.example"}}, site::FOREIGN_HOST},
    {"ConfiguredNameWhenNoneIsConfigured", {{"HTTP_HOST", "phone.lan"}}, site::FOREIGN_HOST, {}},
    {"IPv6WithoutBrackets", {{"HTTP_HOST", "::1"}}, site::FOREIGN_HOST},
    {"NameInBrackets", {{"HTTP_HOST", "[phone.lan]"}}, site::FOREIGN_HOST},
    {"PortThatIsNoNumber", {{"HTTP_HOST", "127.0.0.1:http"}}, site::FOREIGN_HOST},
    {"PortOutOfRange", {{"HTTP_HOST", "127.0.0.1:70000"}}, site::FOREIGN_HOST},
    {"EmptyHost", {{"HTTP_HOST", ""}}, site::FOREIGN_HOST},
    {"NoHostOverHttp11", {{"HTTP_HOST", nullptr}}, site::FOREIGN_HOST},
    {"NoHostWithoutProtocol", {{"HTTP_HOST", nullptr}, {"SERVER_PROTOCOL", nullptr}}, site::FOREIGN_HOST},
    {"NoHostOverHttp10", {{"HTTP_HOST", nullptr}, {"SERVER_PROTOCOL", "HTTP/1.0"}}, site::ALLOWED},

    // The Origin: served only when it is the origin the request was sent to.
    {"MatchingOrigin", {{"HTTP_ORIGIN", "http://127.0.0.1:6789"}}, site::ALLOWED},
    {"MatchingOriginWrittenOtherwise", {{"HTTP_HOST", "127.0.0.1"}, {"HTTP_ORIGIN", "HTTP://127.0.0.1:80"}},
     site::ALLOWED},
    {"MatchingOriginOfAConfiguredName", {{"HTTP_HOST", "phone.lan:6789"}, {"HTTP_ORIGIN", "http://Phone.Lan.:6789"}},
     site::ALLOWED},
    {"MatchingOriginOfIPv6", {{"HTTP_HOST", "[::1]:6789"}, {"HTTP_ORIGIN", "http://[0:0::1]:6789"}}, site::ALLOWED},
    {"MatchingOriginDecidesOverFetchMetadata", {{"HTTP_ORIGIN", "http://127.0.0.1:6789"}, FROM_CROSS_SITE},
     site::ALLOWED},
    {"ForeignOrigin", {{"HTTP_ORIGIN", "http://evil.example"}}, site::FOREIGN_ORIGIN},
    {"ForeignOriginOnAPage", {{"HTTP_ORIGIN", "http://evil.example"}, target("/www/index.html")},
     site::FOREIGN_ORIGIN},
    {"OriginOfAnotherPort", {{"HTTP_ORIGIN", "http://127.0.0.1:6790"}}, site::FOREIGN_ORIGIN},
    {"OriginWithoutThePort", {{"HTTP_ORIGIN", "http://127.0.0.1"}}, site::FOREIGN_ORIGIN},
    {"OriginOfAnotherAddress", {{"HTTP_ORIGIN", "http://127.0.0.2:6789"}}, site::FOREIGN_ORIGIN},
    {"OriginOfLocalhostForTheAddress", {{"HTTP_ORIGIN", "http://localhost:6789"}}, site::FOREIGN_ORIGIN},
    {"OriginOfAnotherScheme", {{"HTTP_ORIGIN", "https://127.0.0.1:6789"}}, site::FOREIGN_ORIGIN},
    {"NullOrigin", {{"HTTP_ORIGIN", "null"}}, site::FOREIGN_ORIGIN},
    {"EmptyOrigin", {{"HTTP_ORIGIN", ""}}, site::FOREIGN_ORIGIN},
    {"OriginWithAPath", {{"HTTP_ORIGIN", "http://127.0.0.1:6789/"}}, site::FOREIGN_ORIGIN},
    {"OriginWithAUser", {{"HTTP_ORIGIN", "http://evil@127.0.0.1:6789"}}, site::FOREIGN_ORIGIN},
    {"TwoOrigins", {{"HTTP_ORIGIN", "http://127.0.0.1:6789, http://evil.example"}}, site::FOREIGN_ORIGIN},
    {"OriginWithoutHostOverHttp10",
     {{"HTTP_HOST", nullptr}, {"SERVER_PROTOCOL", "HTTP/1.0"}, {"HTTP_ORIGIN", "http://127.0.0.1:6789"}},
     site::FOREIGN_ORIGIN},
    {"ForeignNameWithItsOwnOrigin", {{"HTTP_HOST", "evil.example:6789"}, {"HTTP_ORIGIN", "http://evil.example:6789"}},
     site::FOREIGN_HOST},

    // Without an Origin, the fetch metadata: another site's page only navigates to pages.
    {"SameOrigin", {{"HTTP_SEC_FETCH_SITE", "same-origin"}, {"HTTP_SEC_FETCH_MODE", "cors"}}, site::ALLOWED},
    {"TypedByTheUserOnAPage", {{"HTTP_SEC_FETCH_SITE", "none"}, NAVIGATES, target("/www/index.html")}, site::ALLOWED},
    {"CrossSiteNoCors", {FROM_CROSS_SITE, NO_CORS}, site::CROSS_SITE},
    {"SameSiteCors", {FROM_SAME_SITE, {"HTTP_SEC_FETCH_MODE", "cors"}}, site::CROSS_SITE},
    {"CrossSiteWithoutMode", {FROM_CROSS_SITE}, site::CROSS_SITE},
    {"CrossSiteInCapitals", {{"HTTP_SEC_FETCH_SITE", "Cross-Site"}, NO_CORS}, site::CROSS_SITE},
    {"CrossSiteImageOfAPage", {FROM_CROSS_SITE, NO_CORS, target("/www/a.png")}, site::CROSS_SITE},
    {"CrossSiteNavigationToAService", {FROM_CROSS_SITE, NAVIGATES}, site::CROSS_SITE},
    {"SameSiteNavigationToAService", {FROM_SAME_SITE, NAVIGATES}, site::CROSS_SITE},
    {"CrossSiteNavigationToTheStartPage", {FROM_CROSS_SITE, NAVIGATES, target("/www/index.html")}, site::ALLOWED},
    {"CrossSiteNavigationToTheRoot", {FROM_CROSS_SITE, {"HTTP_SEC_FETCH_MODE", "NAVIGATE"}, target("/")},
     site::ALLOWED},
    {"SameSiteNavigationToAPageWithAQuery", {FROM_SAME_SITE, NAVIGATES, target("/www/?go=/ws/x")}, site::ALLOWED},
    {"CrossSiteNavigationToAPageNamedLikeServices", {FROM_CROSS_SITE, NAVIGATES, target("/www/ws/a.html")},
     site::ALLOWED},
    {"CrossSiteNavigationBesideServices", {FROM_CROSS_SITE, NAVIGATES, target("/wsx")}, site::ALLOWED},
    {"CrossSiteFrame", {FROM_CROSS_SITE, {"HTTP_SEC_FETCH_MODE", "nested-navigate"}, target("/www/index.html")},
     site::CROSS_SITE},
    {"CrossSiteNavigationWithoutTarget", {FROM_CROSS_SITE, NAVIGATES, target(nullptr)}, site::CROSS_SITE},
    {"CrossSiteNavigationToAbsoluteTarget",
     {FROM_CROSS_SITE, NAVIGATES, target("http://127.0.0.1:6789/www/index.html")}, site::CROSS_SITE},

    // Without Origin and fetch metadata (a browser over plain HTTP to a network address), the
    // Referer: another origin's page reaches no service, but still opens the web UI's pages.
    {"ForeignReferer", {{"HTTP_REFERER", "http://127.0.0.2:6802/"}}, site::FOREIGN_REFERER},
    {"ForeignRefererOnANavigationToAService", {{"HTTP_REFERER", "http://evil.example/"}, target("/ws/fcgiphp/switch")},
     site::FOREIGN_REFERER},
    {"ForeignRefererToAServiceSpelledOtherwise", {{"HTTP_REFERER", "http://evil.example/"}, target("/www/../ws/x")},
     site::FOREIGN_REFERER},
    {"SecureRefererOfTheSameHost", {{"HTTP_REFERER", "https://127.0.0.1:6789/www/index.html"}},
     site::FOREIGN_REFERER},
    {"ForeignRefererOnTheStartPage", {{"HTTP_REFERER", "http://evil.example/"}, target("/www/index.html")},
     site::ALLOWED},
    {"ForeignRefererOnTheRoot", {{"HTTP_REFERER", "http://evil.example/"}, target("/")}, site::ALLOWED},
    {"SameOriginReferer", {{"HTTP_REFERER", "http://127.0.0.1:6789/www/index.html"}}, site::ALLOWED},
    {"SameOriginRefererOfAConfiguredName",
     {{"HTTP_HOST", "phone.lan:6789"}, {"HTTP_REFERER", "http://phone.lan:6789/www/index.html?tab=files"}},
     site::ALLOWED},
    {"RefererThatIsNoURL", {{"HTTP_REFERER", "garbage"}}, site::ALLOWED},
    {"EmptyReferer", {{"HTTP_REFERER", ""}}, site::ALLOWED},
    {"MatchingOriginDecidesOverReferer", {{"HTTP_ORIGIN", "http://127.0.0.1:6789"}, {"HTTP_REFERER", "http://evil.example/"}},
     site::ALLOWED},
    {"ForeignOriginDecidesOverReferer",
     {{"HTTP_ORIGIN", "http://evil.example"}, {"HTTP_REFERER", "http://127.0.0.1:6789/"}}, site::FOREIGN_ORIGIN},
    {"FetchMetadataDecidesOverReferer",
     {{"HTTP_SEC_FETCH_SITE", "same-origin"}, {"HTTP_REFERER", "http://evil.example/"}}, site::ALLOWED},
    {"CrossSiteNavigationToThePageWithItsReferer",
     {FROM_CROSS_SITE, NAVIGATES, target("/www/index.html"), {"HTTP_REFERER", "http://evil.example/"}},
     site::ALLOWED},
    {"ForeignHostDecidesOverReferer", {{"HTTP_HOST", "evil.example"}, {"HTTP_REFERER", "http://evil.example/"}},
     site::FOREIGN_HOST},
    {"RefererWithoutHostOverHttp10",
     {{"HTTP_HOST", nullptr}, {"SERVER_PROTOCOL", "HTTP/1.0"}, {"HTTP_REFERER", "http://127.0.0.1:6789/"}},
     site::FOREIGN_REFERER},

    // A browser's request for a service: served only with a proof that a page of the phone's
    // made it. Without: a page on HTTPS (no Referer at all), a page sandboxed in the phone's
    // origin (its Referer is the phone's), a typed URL before the start page was opened.
    {"HttpsPageWithoutReferer", {BROWSER}, site::NO_PROOF},
    {"SandboxedPageWithTheOwnReferer", {BROWSER, {"HTTP_REFERER", "http://127.0.0.1:6789/ws/x/evil.html"}},
     site::NO_PROOF},
    {"TypedByTheUser", {BROWSER, {"HTTP_SEC_FETCH_SITE", "none"}, NAVIGATES}, site::NO_PROOF},
    {"ServiceSpelledOtherwise", {BROWSER, target("/www/../ws/x")}, site::NO_PROOF},
    {"OtherCookies", {BROWSER, cookie("theme=dark; lang=en")}, site::NO_PROOF},
    {"CookieOfAnotherValue", {BROWSER, cookie("vorla_ui_6789=00112233445566778899aabbccddeefe")}, site::NO_PROOF},
    {"CookieValueCutShort", {BROWSER, cookie("vorla_ui_6789=00112233445566778899aabbccddee")}, site::NO_PROOF},
    {"CookieValueLonger", {BROWSER, cookie("vorla_ui_6789=00112233445566778899aabbccddeeff0")}, site::NO_PROOF},
    {"CookieOfAnotherPort", {BROWSER, cookie("vorla_ui_6790=00112233445566778899aabbccddeeff")}, site::NO_PROOF},
    {"CookieInsideAnotherCookie", {BROWSER, cookie("x=vorla_ui_6789=00112233445566778899aabbccddeeff")},
     site::NO_PROOF},
    {"EmptyCookie", {BROWSER, cookie("")}, site::NO_PROOF},
    // What marks a browser besides its User-Agent: fetch metadata and client hints.
    {"FetchDestinationAlone", {{"HTTP_SEC_FETCH_DEST", "image"}}, site::NO_PROOF},
    {"FetchUserAlone", {{"HTTP_SEC_FETCH_USER", "?1"}}, site::NO_PROOF},
    {"TypedWithoutAgent", {{"HTTP_SEC_FETCH_SITE", "none"}}, site::NO_PROOF},
    {"ClientHintAlone", {{"HTTP_SEC_CH_UA", "\"Chromium\";v=\"120\""}}, site::NO_PROOF},
    {"ClientHintOfThePlatform", {{"HTTP_SEC_CH_UA_PLATFORM", "\"Linux\""}}, site::NO_PROOF},
    // Each proof.
    {"TheCookie", {BROWSER, cookie(PAGE_COOKIE)}, site::ALLOWED},
    {"TheCookieAmongOthers", {BROWSER, cookie("theme=dark;vorla_ui_6789=00112233445566778899aabbccddeeff ; lang=en")},
     site::ALLOWED},
    {"TheCookieOnATypedURL", {BROWSER, {"HTTP_SEC_FETCH_SITE", "none"}, NAVIGATES, cookie(PAGE_COOKIE)}, site::ALLOWED},
    {"SameOriginFetchMetadata", {BROWSER, {"HTTP_SEC_FETCH_SITE", "same-origin"}, NO_CORS}, site::ALLOWED},
    {"OwnOrigin", {BROWSER, {"HTTP_ORIGIN", "http://127.0.0.1:6789"}}, site::ALLOWED},
    // No proof makes another site's request the phone's.
    {"CookieWithAForeignReferer", {BROWSER, cookie(PAGE_COOKIE), {"HTTP_REFERER", "http://evil.example/"}},
     site::FOREIGN_REFERER},
    {"CookieFromCrossSite", {BROWSER, cookie(PAGE_COOKIE), FROM_CROSS_SITE, NO_CORS}, site::CROSS_SITE},
    {"CookieWithANullOrigin", {BROWSER, cookie(PAGE_COOKIE), {"HTTP_ORIGIN", "null"}}, site::FOREIGN_ORIGIN},
    // No proof is needed for a page, nor by a client without a mark of a browser.
    {"BrowserOnTheStartPage", {BROWSER, target("/www/index.html")}, site::ALLOWED},
    {"BrowserOnTheRoot", {BROWSER, target("/")}, site::ALLOWED},
    {"BrowserBesideServices", {BROWSER, target("/wsx")}, site::ALLOWED},
    {"Curl", {{"HTTP_USER_AGENT", "curl/7.88.1"}}, site::ALLOWED},
    {"JavaLauncher", {{"HTTP_USER_AGENT", "Java/17.0.9"}}, site::ALLOWED},
    {"ControlPoint", {{"HTTP_USER_AGENT", "Linux/6.1 UPnP/1.0 Portable SDK for UPnP devices/1.14"}}, site::ALLOWED},
    {"AgentWithMozillaInside", {{"HTTP_USER_AGENT", "fetcher (like Mozilla/5.0)"}}, site::ALLOWED},
    {"AgentInOtherCase", {{"HTTP_USER_AGENT", "mozilla/5.0"}}, site::ALLOWED},
    {"NoAgent", {{"HTTP_REFERER", "http://127.0.0.1:6789/www/index.html"}}, site::ALLOWED},
    {"CookieNeverConfigured", {BROWSER, cookie("=")}, site::NO_PROOF, {}, ""},
};

// The origin a Referer names, against the request's Host.
struct RefererCase {
    const char* referer;
    const char* host;
    site::RefererOrigin expected;
};

const RefererCase REFERERS[] = {
    // The origin the request reached, however the URL goes on.
    {"http://127.0.0.1:6789/", "127.0.0.1:6789", site::REACHED_ORIGIN},
    {"http://127.0.0.1:6789", "127.0.0.1:6789", site::REACHED_ORIGIN},
    {"http://127.0.0.1:6789/www/index.html?x=http://evil.example/#top", "127.0.0.1:6789", site::REACHED_ORIGIN},
    {"http://127.0.0.1:6789?q=1", "127.0.0.1:6789", site::REACHED_ORIGIN},
    {"http://127.0.0.1:6789#top", "127.0.0.1:6789", site::REACHED_ORIGIN},
    {"HTTP://127.0.0.1:80/", "127.0.0.1", site::REACHED_ORIGIN},
    {"http://127.0.0.1/", "127.0.0.1:80", site::REACHED_ORIGIN},
    {"http://Phone.Lan.:6803/www/", "phone.lan:6803", site::REACHED_ORIGIN},
    {"http://[0:0::1]:6789/", "[::1]:6789", site::REACHED_ORIGIN},
    {"http://10.77.0.1:6804/www/index.html", "10.77.0.1:6804", site::REACHED_ORIGIN},

    // Another origin: host, port, scheme, or an authority that no browser writes.
    {"http://127.0.0.2:6802/", "127.0.0.1:6789", site::OTHER_ORIGIN},
    {"http://evil.example/", "127.0.0.1:6789", site::OTHER_ORIGIN},
    {"http://127.0.0.1:6790/", "127.0.0.1:6789", site::OTHER_ORIGIN},
    {"http://127.0.0.1/", "127.0.0.1:6789", site::OTHER_ORIGIN},
    {"http://localhost:6789/", "127.0.0.1:6789", site::OTHER_ORIGIN},
    {"https://127.0.0.1:6789/", "127.0.0.1:6789", site::OTHER_ORIGIN},
    {"https://127.0.0.1/", "127.0.0.1:443", site::OTHER_ORIGIN},
    {"ftp://127.0.0.1:6789/", "127.0.0.1:6789", site::OTHER_ORIGIN},
    {"chrome-extension://abcdef/page.html", "127.0.0.1:6789", site::OTHER_ORIGIN},
    {"http://127.0.0.1:6789.evil.example/", "127.0.0.1:6789", site::OTHER_ORIGIN},
    {"http://127.0.0.1.evil.example:6789/", "127.0.0.1:6789", site::OTHER_ORIGIN},
    {"http://evil@127.0.0.1:6789/", "127.0.0.1:6789", site::OTHER_ORIGIN},
    {"http://127.0.0.1:6789@evil.example/", "127.0.0.1:6789", site::OTHER_ORIGIN},
    {"http://127.0.0.1:6789\\@evil.example/", "127.0.0.1:6789", site::OTHER_ORIGIN},
    {"http://127.0.0.1:6789, http://evil.example/", "127.0.0.1:6789", site::OTHER_ORIGIN},
    {"http:///www/index.html", "127.0.0.1:6789", site::OTHER_ORIGIN},
    {"http://", "127.0.0.1:6789", site::OTHER_ORIGIN},
    {"http://127.0.0.1:http/", "127.0.0.1:6789", site::OTHER_ORIGIN},
    {"http://[::1/", "[::1]:6789", site::OTHER_ORIGIN},
    {"http://127.0.0.1:6789/", nullptr, site::OTHER_ORIGIN},

    // No absolute URL: no origin named.
    {nullptr, "127.0.0.1:6789", site::NO_ORIGIN},
    {"", "127.0.0.1:6789", site::NO_ORIGIN},
    {"garbage", "127.0.0.1:6789", site::NO_ORIGIN},
    {"/www/index.html", "127.0.0.1:6789", site::NO_ORIGIN},
    {"//evil.example/", "127.0.0.1:6789", site::NO_ORIGIN},
    {"127.0.0.1:6789", "127.0.0.1:6789", site::NO_ORIGIN},
    {"about:blank", "127.0.0.1:6789", site::NO_ORIGIN},
    {"1http://evil.example/", "127.0.0.1:6789", site::NO_ORIGIN},
    {"ht tp://evil.example/", "127.0.0.1:6789", site::NO_ORIGIN},
};

// Spellings of the services' folder and of paths in it, which lighttpd resolves before it routes a
// request but passes on as sent (REQUEST_URI).
const char* const SERVICE_SPELLINGS[] = {
    "/ws",      "/ws/",           "/ws/content/files?x=1", "/www/../ws/content/files",
    "/%77s/x",  "/www/..%2Fws/x", "/www/%2E%2E/ws/x",      "/www/a/../../../ws/x",
    "//ws/x",   "/./ws/x",        "/../ws/x",              "/www/a#/../../ws/x",
};

class ForeignSiteRule : public ::testing::TestWithParam<SiteCase> {};

site::Verdict decide(const std::vector<Change>& changes, const std::vector<std::string>& hostNames,
                     const std::string& pageCookie = PAGE_COOKIE) {
    std::map<std::string, const char*> params = {{"HTTP_HOST", "127.0.0.1:6789"},
                                                 {"SERVER_PROTOCOL", "HTTP/1.1"},
                                                 {"REQUEST_URI", "/ws/content/files"}};
    for (const auto& change : changes) params[change.first] = change.second;
    return site::decide(
        [&params](const char* name) {
            auto found = params.find(name);
            return found == params.end() ? nullptr : found->second;
        },
        hostNames, pageCookie);
}

TEST_P(ForeignSiteRule, DecidesByHostOriginAndFetchMetadata) {
    const SiteCase& c = GetParam();
    EXPECT_EQ(c.expected, decide(c.changes, c.hostNames, c.pageCookie));
}

INSTANTIATE_TEST_SUITE_P(Requests, ForeignSiteRule, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<SiteCase>& p) { return std::string(p.param.name); });

// Which User-Agents mark a browser, whose requests for a service need proof. UPnP control points
// and DLNA renderers write a browser's agent before their stack's and keep no cookies.
struct AgentCase {
    const char* name;
    std::vector<Change> changes;
    bool browser;
};

const AgentCase AGENTS[] = {
    {"WindowsUPnP", {{"HTTP_USER_AGENT", "Mozilla/4.0 (compatible; UPnP/1.0; Windows NT/5.1)"}}, false},
    {"DlnaRenderer", {{"HTTP_USER_AGENT", "Mozilla/5.0 (Linux; Android 9) DLNADOC/1.50 Renderer/2.0"}}, false},
    {"TvDlnaPlayer",
     {{"HTTP_USER_AGENT", "Mozilla/5.0 (SMART-TV; Linux; Tizen 5.0) UPnP/1.0 DLNADOC/1.50 SEC_HHP_TV/1.0"}}, false},
    {"StackInOtherCase", {{"HTTP_USER_AGENT", "Mozilla/5.0 (Linux) upnp/1.0 dlnadoc/1.50"}}, false},
    {"Chrome",
     {{"HTTP_USER_AGENT",
       "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36"}},
     true},
    {"Firefox", {{"HTTP_USER_AGENT", "Mozilla/5.0 (X11; Linux x86_64; rv:140.0) Gecko/20100101 Firefox/140.0"}}, true},
    {"StackNameWithoutItsSlash", {{"HTTP_USER_AGENT", "Mozilla/5.0 (X11; Linux x86_64) UPnP-Browser DLNADOC"}}, true},
    // Fetch metadata and client hints come from browsers alone, whatever the agent names.
    {"StackWithFetchMetadata",
     {{"HTTP_USER_AGENT", "Mozilla/5.0 (X11) UPnP/1.0"}, {"HTTP_SEC_FETCH_SITE", "none"}, NAVIGATES}, true},
    {"StackWithAClientHint", {{"HTTP_USER_AGENT", "Mozilla/5.0 DLNADOC/1.50"}, {"HTTP_SEC_CH_UA_MOBILE", "?0"}}, true},
    {"StackWithoutMozilla", {{"HTTP_USER_AGENT", "Linux/6.1 UPnP/1.0 DLNADOC/1.50 Player/3"}}, false},
};

TEST(ForeignSiteAgents, UPnPAndDlnaStacksNeedNoProof) {
    for (const AgentCase& c : AGENTS) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.browser ? site::NO_PROOF : site::ALLOWED, decide(c.changes, {}));
        // With the cookie every one of them is served.
        std::vector<Change> withCookie = c.changes;
        withCookie.push_back(cookie(PAGE_COOKIE));
        EXPECT_EQ(site::ALLOWED, decide(withCookie, {}));
    }
}

// A cookie belongs to one host name: the refusal names the start page at the Host the request came
// to, or at the address it reached when it sent none.
TEST(ForeignSiteRefusal, NamesTheStartPageAtTheRequestsOwnHost) {
    const std::string before = "the browser's request comes from no page of the phone's own: open the phone's "
                               "start page (http://";
    const std::string after = "/) in this browser first";
    struct RefusalCase {
        std::map<std::string, const char*> params;
        std::string start;
    } cases[] = {
        {{{"HTTP_HOST", "127.0.0.1:6789"}}, "127.0.0.1:6789"},
        {{{"HTTP_HOST", "localhost:6789"}}, "localhost:6789"},
        {{{"HTTP_HOST", "phone.lan"}}, "phone.lan"},
        {{{"HTTP_HOST", "[::1]:6789"}}, "[::1]:6789"},
        {{{"SERVER_ADDR", "10.9.0.1"}, {"SERVER_PORT", "6789"}}, "10.9.0.1:6789"},
        {{{"SERVER_ADDR", "10.9.0.1"}, {"SERVER_PORT", "80"}}, "10.9.0.1"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.start);
        const auto parameter = [&c](const char* name) {
            auto found = c.params.find(name);
            return found == c.params.end() ? nullptr : found->second;
        };
        EXPECT_EQ(before + c.start + after, site::refusal(site::NO_PROOF, parameter));
        // The other refusals keep their words.
        EXPECT_EQ(site::reason(site::CROSS_SITE), site::refusal(site::CROSS_SITE, parameter));
        EXPECT_EQ(site::reason(site::FOREIGN_HOST), site::refusal(site::FOREIGN_HOST, parameter));
    }
}

TEST(ForeignSiteReferers, TheOriginOfAnAbsoluteURLComparedWithTheHost) {
    for (const RefererCase& c : REFERERS) {
        SCOPED_TRACE(std::string(c.referer ? c.referer : "(none)") + " to " + (c.host ? c.host : "(no Host)"));
        EXPECT_EQ(c.expected, site::refererOrigin(c.referer, c.host));
    }
}

// However a path to the services is spelled, another site's page cannot navigate to it; the
// same path without fetch metadata is left to the client's address.
TEST(ForeignSiteTargets, EverySpellingOfAServicePathIsOne) {
    for (const char* spelling : SERVICE_SPELLINGS) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(site::CROSS_SITE, decide({FROM_CROSS_SITE, NAVIGATES, {"REQUEST_URI", spelling}}, {}));
        EXPECT_EQ(site::ALLOWED, decide({{"REQUEST_URI", spelling}}, {}));
        EXPECT_EQ(site::FOREIGN_REFERER, decide({{"HTTP_REFERER", "http://evil.example/"}, {"REQUEST_URI", spelling}}, {}));
        EXPECT_EQ(site::NO_PROOF, decide({BROWSER, {"REQUEST_URI", spelling}}, {}));
    }
}

}  // namespace
