/*
 * Writes the pieces of a service's HTTP reply: text escaped for a JSON string, a plain-text error,
 * and the request's base URL. The error writer sends its text raw, so the JSON escaping is left to
 * callers that build JSON bodies.
 */
#include "CommonPlugin.h"

#include "Container.h"

namespace CommonPlugin {

// The surrounding quotes are not written; the caller puts them around the result.
void outputTextAsJson(std::ostream& out, const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    // Runs of bytes that need no escape are written in one call.
    const char* data = text.data();
    size_t n = text.size();
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes of UTF-8 sequences (0x80 and above) count as large values and
        // pass unescaped instead of comparing below 0x20.
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        if (i > start) out.write(data + start, static_cast<std::streamsize>(i - start));
        start = i + 1;
        switch (c) {
            case '"': out.write("\\\"", 2); break;
            case '\\': out.write("\\\\", 2); break;
            case '\b': out.write("\\b", 2); break;
            case '\f': out.write("\\f", 2); break;
            case '\n': out.write("\\n", 2); break;
            case '\r': out.write("\\r", 2); break;
            case '\t': out.write("\\t", 2); break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0x0F]};
                out.write(esc, 6);
            }
        }
    }
    if (n > start) out.write(data + start, static_cast<std::streamsize>(n - start));
}

// Status and headers must be set before commitHeaders, and the body follows it. An empty text
// sends the status alone, with no Content-Type or Content-Length set here.
void writeError(Container::HttpResponse& response, int status, const std::string& text) {
    response.setStatus(status);
    if (!text.empty()) {
        response.setHeader("Content-Type", "text/plain; charset=utf-8");
        response.setHeader("Content-Length", Container::lexical_cast<std::string>(text.size()));
    }
    response.commitHeaders();
    if (!text.empty()) {
        std::ostream& out = response.outputStream();
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
}

void makeWebServiceUrl(const Container::HttpRequest& request, std::string* out) {
    if (out == nullptr) return;
    *out = request.url().baseUrl();
}

}  // namespace CommonPlugin
