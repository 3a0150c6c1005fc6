// How the site tools handlers answer.
#include "SiteToolsReply.h"

#include <sstream>

#include "JsonMembers.h"

namespace SiteTools {

// Holds the header values the handlers send and the escapes that fit text into JSON, HTML or XML.
// Text meant for JSON inside a page is escaped first by the JSON writer and then by a second pass
// over the three markup characters, while stored JSON takes only that second pass. The functions
// keep no state.
const char* const JAVASCRIPT_UTF8 = "application/x-javascript; charset=utf-8";
const char* const JAVASCRIPT = "application/x-javascript";
const char* const HTML = "text/html";
const char* const HTML_UTF8 = "text/html; charset=utf-8";
const char* const PLAIN_UTF8 = "text/plain; charset=utf-8";

const char* const REVALIDATE = "no-cache, must-revalidate, max-age=0";
const char* const NO_STORE = "no-cache, no-store, max-age=0, must-revalidate";
const char* const EXPIRES_PAST = "Mon, 26 Jul 1997 05:00:00 GMT";
const char* const PRAGMA_NO_CACHE = "no-cache";

const char* const UI_FOLDER = "/www/apps/Tuvolan";

// A namespace-level const is private to its source file by default; the extern declarations in the
// header are what make these visible to the handlers.
const Header EXPIRES = {"Expires", EXPIRES_PAST};
const Header PRAGMA = {"Pragma", PRAGMA_NO_CACHE};

namespace {
void appendHtmlSafe(std::string& out, char c) {
    switch (c) {
        case '<':
            out += "\\u003C";
            break;
        case '>':
            out += "\\u003E";
            break;
        case '&':
            out += "\\u0026";
            break;
        default:
            out += c;
    }
}
}  // namespace

std::string jsonValueForHtml(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (char c : json) appendHtmlSafe(out, c);
    return out;
}

void outputJsonForHtml(std::ostream& out, const std::string& text) {
    std::ostringstream escaped;
    CommonPlugin::outputTextAsJson(escaped, text);
    out << jsonValueForHtml(escaped.str());
}

// One pass over the input, so the '&' of an inserted entity is not escaped again: "a<b" gives
// "a&lt;b".
std::string escapeMarkup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string hostAndPortOf(const Container::Url& url) {
    std::string text = url.host();
    if (url.port() != 80) text += ":" + std::to_string(url.port());
    return text;
}

}  // namespace SiteTools
