// Texts a client sends a service: the path of its URL and the names and values of its query's
// parameters. One that is not valid UTF-8 is refused where it comes in, before anything is stored
// or handed to the phone's side: there it would arrive with U+FFFD for each stray byte, and a
// store that kept its bytes would give it back in a form that names nothing when sent again.
#ifndef SVCBASE_TEXTINPUT_H
#define SVCBASE_TEXTINPUT_H

#include <string>
#include <vector>

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "SvcbaseExport.h"

namespace CommonPlugin {

// The 400's reason: "The text is not valid UTF-8".
SVCBASE_EXPORT extern const char* const NOT_UTF8_TEXT;

// What a service takes as text.
struct TextRule {
    // The URL path is text too (not where it names a file).
    bool path = true;
    // The escape form of stray bytes (StrayBytes.h) passes: a text so written names a record kept
    // from before, whose stray bytes replies give in that form.
    bool escapes = false;
    // Parameters that name files: their names follow the files' own rule (ClientPath.h).
    std::vector<std::string> fileParameters;
};

// True when the text is valid UTF-8, where `escapes` allows, with escapes of stray bytes in it.
SVCBASE_EXPORT bool isText(const std::string& text, bool escapes = false);

// True when every text of the request the rule takes is valid UTF-8.
SVCBASE_EXPORT bool textsAreUtf8(Container::HttpRequest& request, const TextRule& rule = TextRule());

// The 400 of a text that is not valid UTF-8 (logged as a warning). Nothing was stored or changed.
SVCBASE_EXPORT void refuseNonUtf8Text(Container::HttpResponse& response, const std::string& where);

// The check with its reply: false after answering the 400, else true.
SVCBASE_EXPORT bool allowTexts(Container::HttpRequest& request, Container::HttpResponse& response,
                               const TextRule& rule = TextRule());

}  // namespace CommonPlugin

#endif
