// The authorizer's rule on requests of other sites' pages: the Host a request was sent to, its
// Origin, its fetch metadata and its Referer, as lighttpd passes them in CGI parameters; and the
// proof a browser's request for a service must carry that a page of the phone's made it.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ForeignSite.h"
#include "LogText.h"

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
    {"OriginOfTheAbsoluteName", {{"HTTP_HOST", "localhost.:6789"}, {"HTTP_ORIGIN", "http://localhost.:6789"}},
     site::ALLOWED},
    {"OriginOfTheNameWithoutItsDot", {{"HTTP_HOST", "localhost.:6789"}, {"HTTP_ORIGIN", "http://localhost:6789"}},
     site::ALLOWED},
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
    // An agent that names no known program may be a browser's, whatever else it says.
    {"AgentWithMozillaInside", {{"HTTP_USER_AGENT", "fetcher (like Mozilla/5.0)"}}, site::NO_PROOF},
    {"AgentInOtherCase", {{"HTTP_USER_AGENT", "mozilla/5.0"}}, site::NO_PROOF},
    {"NoAgent", {{"HTTP_REFERER", "http://127.0.0.1:6789/www/index.html"}}, site::ALLOWED},
    // A browser told to send no agent (Chromium's --user-agent=) sends an empty one.
    {"EmptyAgent", {{"HTTP_USER_AGENT", ""}}, site::NO_PROOF},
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
    // Browsers whose agent does not begin with a browser's usual "Mozilla/".
    {"Safari",
     {{"HTTP_USER_AGENT",
       "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 "
       "Safari/605.1.15"}},
     true},
    {"Edge",
     {{"HTTP_USER_AGENT",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 "
       "Safari/537.36 Edg/126.0.2592.87"}},
     true},
    {"OperaPrestoHbbTV",
     {{"HTTP_USER_AGENT",
       "Opera/9.80 (Linux mips; U; HbbTV/1.1.1 (; Sony; KDL40HX751; PKG1.902EUA; 2012;); en) Presto/2.12.407 "
       "Version/12.50"}},
     true},
    {"NetSurf", {{"HTTP_USER_AGENT", "NetSurf/3.10 (Linux)"}}, true},
    {"Dillo", {{"HTTP_USER_AGENT", "Dillo/3.0.5"}}, true},
    {"Lynx", {{"HTTP_USER_AGENT", "Lynx/2.9.0dev.12 libwww-FM/2.14 SSL-MM/1.4.1 GNUTLS/3.7.9"}}, true},
    {"W3m", {{"HTTP_USER_AGENT", "w3m/0.5.3+git20230121"}}, true},
    {"SamsungTvBrowser",
     {{"HTTP_USER_AGENT",
       "Mozilla/5.0 (SMART-TV; Linux; Tizen 6.0) AppleWebKit/538.1 (KHTML, like Gecko) Version/6.0 TV "
       "Safari/538.1"}},
     true},
    {"LgTvBrowser",
     {{"HTTP_USER_AGENT",
       "Mozilla/5.0 (Web0S; Linux/SmartTV) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/87.0.4280.88 "
       "Safari/537.36 WebAppManager"}},
     true},
    // Programs, by their HTTP stacks, in any case.
    {"SamsungTvPlayer", {{"HTTP_USER_AGENT", "SEC_HHP_[TV] UE40ES6100/1.0 DLNADOC/1.50"}}, false},
    {"LgTvPlayer", {{"HTTP_USER_AGENT", "Linux/3.10 UPnP/1.0 DLNADOC/1.50 LGE_DLNA_SDK/1.6.0"}}, false},
    {"WindowsMediaUPnP", {{"HTTP_USER_AGENT", "Microsoft-Windows/10.0 UPnP/1.0 Microsoft-DLNA DLNADOC/1.50"}}, false},
    {"BubbleUPnP", {{"HTTP_USER_AGENT", "BubbleUPnP UPnP/1.1"}}, false},
    {"Kodi",
     {{"HTTP_USER_AGENT", "Kodi/20.2 (X11; Linux x86_64) App_Bitness/64 Version/20.2-(20.2.0)-Git:20230629-5f418d0b13"}},
     false},
    {"Vlc", {{"HTTP_USER_AGENT", "VLC/3.0.20 LibVLC/3.0.20"}}, false},
    {"FFmpeg", {{"HTTP_USER_AGENT", "Lavf/60.16.100"}}, false},
    {"CurlAgent", {{"HTTP_USER_AGENT", "curl/8.5.0"}}, false},
    {"ThePhonesOwnClient", {{"HTTP_USER_AGENT", "SimpleHttpRequester (Linux/Unix)"}}, false},
    {"CurlInCapitals", {{"HTTP_USER_AGENT", "CURL/8.5.0"}}, false},
    {"Wget", {{"HTTP_USER_AGENT", "Wget/1.21.4"}}, false},
    {"PythonRequests", {{"HTTP_USER_AGENT", "python-requests/2.31.0"}}, false},
    {"PythonUrllib", {{"HTTP_USER_AGENT", "Python-urllib/3.12"}}, false},
    {"Aiohttp", {{"HTTP_USER_AGENT", "Python/3.12 aiohttp/3.9.5"}}, false},
    {"Java", {{"HTTP_USER_AGENT", "Java/17.0.11"}}, false},
    {"OkHttp", {{"HTTP_USER_AGENT", "okhttp/4.12.0"}}, false},
    {"Go", {{"HTTP_USER_AGENT", "Go-http-client/1.1"}}, false},
    {"Perl", {{"HTTP_USER_AGENT", "libwww-perl/6.72"}}, false},
    {"PowerShell",
     {{"HTTP_USER_AGENT", "Mozilla/5.0 (Windows NT 10.0; Microsoft Windows 10.0.22631; en-US) PowerShell/7.4.2"}},
     false},
    // Media players and the platforms' HTTP stacks, as they write their agents; a player handed a
    // file's URL cannot take the start page's cookie first.
    {"WindowsMediaPlayer", {{"HTTP_USER_AGENT", "Windows-Media-Player/12.0.19041.3636"}}, false},
    {"NSPlayer", {{"HTTP_USER_AGENT", "NSPlayer/12.00.19041.3636 WMFSDK/12.00.19041.3636"}}, false},
    {"AppleCoreMedia",
     {{"HTTP_USER_AGENT", "AppleCoreMedia/1.0.0.21F90 (iPhone; U; CPU OS 17_5_1 like Mac OS X; en_us)"}}, false},
    {"Roku", {{"HTTP_USER_AGENT", "Roku/DVP-12.0 (12.0.0.4182-88)"}}, false},
    {"Foobar2000", {{"HTTP_USER_AGENT", "foobar2000/2.0"}}, false},
    {"Mpv", {{"HTTP_USER_AGENT", "mpv 0.35.1"}}, false},
    {"Libmpv", {{"HTTP_USER_AGENT", "libmpv"}}, false},
    {"Gvfs", {{"HTTP_USER_AGENT", "gvfs/1.50.3"}}, false},
    {"GStreamer", {{"HTTP_USER_AGENT", "GStreamer souphttpsrc 1.22.0 libsoup/3.4.2"}}, false},
    {"Dalvik", {{"HTTP_USER_AGENT", "Dalvik/2.1.0 (Linux; U; Android 14; Pixel 8 Build/AP2A.240605.024)"}}, false},
    {"Stagefright", {{"HTTP_USER_AGENT", "stagefright/1.2 (Linux;Android 14)"}}, false},
    {"ExoPlayer", {{"HTTP_USER_AGENT", "MyPlayer/3.1 (Linux;Android 14) ExoPlayerLib/2.19.1"}}, false},
    {"Media3", {{"HTTP_USER_AGENT", "MyPlayer/3.1 (Linux; Android 14) AndroidXMedia3/1.3.1"}}, false},
    {"HTTPie", {{"HTTP_USER_AGENT", "HTTPie/3.2.2"}}, false},
    {"NodeFetch", {{"HTTP_USER_AGENT", "node-fetch/1.0 (+https://github.com/bitinn/node-fetch)"}}, false},
    {"NodeFetch3", {{"HTTP_USER_AGENT", "node-fetch"}}, false},
    {"NodesOwnFetch", {{"HTTP_USER_AGENT", "node"}}, false},
    {"Axios", {{"HTTP_USER_AGENT", "axios/1.6.0"}}, false},
    {"Httpx", {{"HTTP_USER_AGENT", "python-httpx/0.27.0"}}, false},
    {"ApacheHttpClient", {{"HTTP_USER_AGENT", "Apache-HttpClient/4.5.14 (Java/17.0.11)"}}, false},
    {"Libcurl", {{"HTTP_USER_AGENT", "libcurl/8.5.0"}}, false},
    {"LibcurlAgent", {{"HTTP_USER_AGENT", "libcurl-agent/1.0"}}, false},
    // "node" is a program's only as the whole agent.
    {"NodeInsideAnAgent", {{"HTTP_USER_AGENT", "nodebrowser/1.0"}}, true},
    {"NodeAfterABrowser", {{"HTTP_USER_AGENT", "Mozilla/5.0 (X11; Linux x86_64) node"}}, true},
    // Present but empty: a browser told to send none.
    {"Empty", {{"HTTP_USER_AGENT", ""}}, true},
    // A program's stack named anywhere but where it writes itself is no program's.
    {"ToolNamedInsideAnAgent", {{"HTTP_USER_AGENT", "Mozilla/5.0 (X11; Linux x86_64) curl/8.5.0"}}, true},
    // A listed program with fetch metadata or a client hint is a browser that says so.
    {"ProgramWithFetchMetadata", {{"HTTP_USER_AGENT", "curl/8.5.0"}, {"HTTP_SEC_FETCH_MODE", "cors"}}, true},
    {"ProgramWithAClientHint", {{"HTTP_USER_AGENT", "okhttp/4.12.0"}, {"HTTP_SEC_CH_UA", "\"Chromium\";v=\"126\""}}, true},
};

TEST(ForeignSiteAgents, EveryBrowserButNoKnownProgramNeedsProof) {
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
    const std::string after = "/) in this browser first and reach the phone by that very name (a name written with a "
                              "trailing dot is another one to the browser); a program gets the start page's cookie "
                              "first, as in curl -c jar http://";
    struct RefusalCase {
        std::map<std::string, const char*> params;
        std::string start;
    } cases[] = {
        {{{"HTTP_HOST", "127.0.0.1:6789"}}, "127.0.0.1:6789"},
        {{{"HTTP_HOST", "localhost:6789"}}, "localhost:6789"},
        {{{"HTTP_HOST", "localhost.:6789"}}, "localhost.:6789"},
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
        EXPECT_EQ(before + c.start + after + c.start + "/ then curl -b jar ...", site::refusal(site::NO_PROOF, parameter));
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

// A client's text in a log line: it cannot end the line, close its quotes to write fields of its
// own, or put bytes that are not UTF-8 into the log.
TEST(ForeignSiteLogText, ClientTextIsQuotedAndEscaped) {
    namespace log = Container::LogText;
    const struct {
        std::string text;
        std::string logged;
    } cases[] = {
        {"http://127.0.0.1:6789/www/index.html", "\"http://127.0.0.1:6789/www/index.html\""},
        {"x\") (Host \"evil\", Origin none, Referer none", "\"x\\\") (Host \\\"evil\\\", Origin none, Referer none\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"line\r\nWARNING forged", "\"line\\x0D\\x0AWARNING forged\""},
        {"tab\tdel\x7f", "\"tab\\x09del\\x7F\""},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"\xff\xfe \xc0\xaf \xed\xa0\x80 \xc3", "\"\\xFF\\xFE \\xC0\\xAF \\xED\\xA0\\x80 \\xC3\""},
        {std::string("nul\0byte", 8), "\"nul\\x00byte\""},
        {"", "\"\""},
        // A C1 control (a terminal's command) and the marks that turn the text's direction, byte
        // by byte; other characters beyond ASCII stay.
        {"a\xc2\x9b" "2J b", "\"a\\xC2\\x9B2J b\""},
        {"x\xe2\x80\xae" "cba \xe2\x81\xa6y\xe2\x81\xa9 \xe2\x80\x8f", "\"x\\xE2\\x80\\xAEcba \\xE2\\x81\\xA6y\\xE2\\x81\\xA9 \\xE2\\x80\\x8F\""},
        {"nbsp\xc2\xa0 dash\xe2\x80\x94", "\"nbsp\xc2\xa0 dash\xe2\x80\x94\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        EXPECT_EQ(c.logged, log::quoted(c.text));
    }
    EXPECT_EQ("none", log::quoted(static_cast<const char*>(nullptr)));
}

// A text shown cut short ends between two characters, its cut marked after the quotes.
TEST(ForeignSiteLogText, ClientTextCutShortBetweenCharacters) {
    namespace log = Container::LogText;
    const struct {
        std::string text;
        size_t most;
        std::string shown;
    } cases[] = {
        {"abc", 3, "\"abc\""},
        {"abcdef", 3, "\"abc\"..."},
        {"ab\xc3\xa9", 3, "\"ab\"..."},
        {"ab\xc3\xa9", 4, "\"ab\xc3\xa9\""},
        {"a\xf0\x9f\x98\x80z", 4, "\"a\"..."},
        {"ab\xff\xfe", 3, "\"ab\\xFF\"..."},
        {"a\"\\b", 3, "\"a\\\"\\\\\"..."},
        {"", 0, "\"\""},
        {"x", 0, "\"\"..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(c.shown, log::quoted(c.text, c.most));
    }
}

}  // namespace

