// The UI's language from the browser's Accept-Language header, and the choice between the
// desktop and the mobile UI by the browser's User-Agent.
#include <sstream>
#include <string>

#include "JsonMembers.h"
#include "SiteToolsHandlers.h"
#include "SiteToolsHelpers.h"
#include "SiteToolsReply.h"
#include "SiteToolsWork.h"

namespace SiteTools {

// The UI's own language names: 71 tags, then their distinct two-letter prefixes in the same order.
const char* const languageTable[] = {
    "ar-AR", "as-AS", "az-AZ", "bg-BG", "bn-BN", "ca-CA", "cs-CS", "da-DA", "de-DE", "el-EL", "en-GB",
    "en-PH", "en-US", "es-ES", "et-ET", "eu-EU", "fa-FA", "fi-FI", "fr-FR", "ga-GA", "gl-GL", "gu-GU",
    "ha-HA", "he-HE", "hi-HI", "hr-HR", "hu-HU", "hy-HY", "id-ID", "ig-IG", "is-IS", "it-IT", "ja-JA",
    "jv-JV", "ka-KA", "kk-KK", "kn-KN", "ko-KR", "lt-LT", "lv-LV", "mk-MK", "ml-ML", "mr-MR", "ms-MS",
    "nl-NL", "no-NO", "or-OR", "pa-PA", "pl-PL", "pt-PT", "ro-RO", "ru-RU", "si-SI", "sk-SK", "sl-SL",
    "sr-SR", "sv-SV", "sw-SW", "ta-TA", "te-TE", "th-TH", "tr-TR", "uk-UK", "ur-UR", "uz-UZ", "vi-VI",
    "yo-YO", "zh-HK", "zh-SG", "zh-TW", "zh-CN", "ar", "as", "az", "bg", "bn", "ca", "cs", "da", "de", "el",
    "en", "es", "et", "eu", "fa", "fi", "fr", "ga", "gl", "gu", "ha", "he", "hi", "hr", "hu", "hy", "id",
    "ig", "is", "it", "ja", "jv", "ka", "kk", "kn", "ko", "lt", "lv", "mk", "ml", "mr", "ms", "nl", "no",
    "or", "pa", "pl", "pt", "ro", "ru", "si", "sk", "sl", "sr", "sv", "sw", "ta", "te", "th", "tr", "uk",
    "ur", "uz", "vi", "yo", "zh",
};
// Taken from the table, so the searches cover each tag; the assertion below stops the build when a
// tag is added or lost without its number being changed.
const int LANGUAGE_COUNT = sizeof languageTable / sizeof languageTable[0];
static_assert(sizeof languageTable / sizeof languageTable[0] == 137, "the language table has 137 tags");

const char* const DESKTOP_UI_PAGE = "/www/apps/Tuvolan/main.gz.htm";
const char* const MOBILE_UI_PAGE = "/www/apps/TuvolanMobileUI/index.php";

namespace {

// Stands when the browser sends no Accept-Language or when none of its items matches.
const char* const DEFAULT_LANGUAGE = "en-GB";

// The exact tag, else (for more than two characters) the first tag with the same three first
// characters; -1 when neither.
int lookUp(const std::string& item) {
    int index = decodeValue(languageTable, LANGUAGE_COUNT, item.c_str());
    if (index == -1 && item.size() > 2) index = decodeValueStartWith(languageTable, LANGUAGE_COUNT, item.c_str(), 3);
    return index;
}

// The comparison is case-sensitive: "android" does not count as "Android".
bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

int matchLanguage(const std::string& value) {
    // The first item that matches wins; quality values are not weighed.
    int index = 0;
    // For "xx,de" the first comma is at 2, "xx" matches nothing, and the search goes on at index 3
    // with "de". A comma of -1 marks the last item, whose result is final; an earlier item that
    // cannot be normalized is just passed over.
    for (;;) {
        std::string item;
        const int comma = breakString(item, value, ',', index);
        if (comma == -1) return normalizeLangString(item) ? lookUp(item) : -1;
        if (normalizeLangString(item)) {
            const int found = lookUp(item);
            if (found != -1) return found;
        }
        index = comma + 1;
    }
}

// The first test that holds wins, so the order is part of the result. An Android browser usually
// names Linux too; the exclusion in the Linux test lets it fall through to 10. 0 means that no
// test matched.
int platformCode(const std::string& userAgent) {
    if (contains(userAgent, "Windows") && !contains(userAgent, "Windows Phone")) return 1;
    if (contains(userAgent, "Mac OS X") && !contains(userAgent, "iPod")) return 2;
    if (contains(userAgent, "Linux") && !contains(userAgent, "Android")) return 3;
    if (contains(userAgent, "SunOS")) return 4;
    if (contains(userAgent, "AmigaOS")) return 5;
    if (contains(userAgent, "BSD")) return 6;
    if (contains(userAgent, "DragonFly")) return 7;
    if (contains(userAgent, "OpenSolaris")) return 8;
    if (contains(userAgent, "CrOS")) return 9;
    if (contains(userAgent, "Android")) return 10;
    return 0;
}

// Only code 10, Android, lies above 9; an unknown or empty User-Agent gives 0 and so the desktop
// UI. A desktop system added with a number above 9 would be sent to the mobile one.
bool detectPlatform(const std::string& userAgent) { return platformCode(userAgent) > 9; }

void detectLanguage(HttpRequest& request, HttpResponse& response) {
    std::string language = DEFAULT_LANGUAGE;
    std::string value;
    if (request.header("Accept-Language", &value)) {
        // The header only selects an index: the text sent back is a table entry or the default,
        // never the client's own. The -1 must be caught before the table is read.
        const int index = matchLanguage(value);
        if (index != -1) language = languageTable[index];
    }
    std::string body = "{\"defaultLanguage\":\"";
    {
        std::ostringstream escaped;
        CommonPlugin::outputTextAsJson(escaped, language);
        body += escaped.str();
    }
    body += "\"}";
    sendReply(response, 200, {contentType(JAVASCRIPT_UTF8), cacheControl(REVALIDATE), BODY_LENGTH}, body);
}

void switchUiPage(HttpRequest& request, HttpResponse& response) {
    std::string userAgent;
    // A missing header leaves the string empty, which leads to the desktop page.
    request.header("User-agent", &userAgent);
    // The redirect is a temporary one, since the target depends on the browser that asks.
    CommonPlugin::Reply(response, 302).location(detectPlatform(userAgent) ? MOBILE_UI_PAGE : DESKTOP_UI_PAGE).done();
}

}  // namespace SiteTools
