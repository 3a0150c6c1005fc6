// Reply helpers every service uses: JSON text escaping, plain-text error replies and the
// server's base URL.
#ifndef SVCBASE_COMMONPLUGIN_H
#define SVCBASE_COMMONPLUGIN_H

#include <ostream>
#include <string>

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "SvcbaseExport.h"

namespace CommonPlugin {

// Writes the text so that it can stand between the double quotes of a JSON string: the quote and
// the backslash are escaped, \b \f \n \r \t get their short forms and every other byte below 0x20
// becomes \u00XX. Bytes of 0x80 and above (UTF-8) pass unchanged. Writes no quotes of its own.
SVCBASE_EXPORT void outputTextAsJson(std::ostream& out, const std::string& text);

// A complete plain-text reply: the status, then (for a non-empty text) Content-Type and
// Content-Length, the committed headers and the text as the body. The caller writes nothing more.
SVCBASE_EXPORT void writeError(Container::HttpResponse& response, int status, const std::string& text);

// Replaces *out with the absolute URL of the server root as the client addressed it, ending
// with "/". Does nothing when out is null.
SVCBASE_EXPORT void makeWebServiceUrl(const Container::HttpRequest& request, std::string* out);

}  // namespace CommonPlugin

#endif
