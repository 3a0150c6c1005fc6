/*
 * Reads request parameters as numbers or text, where the readers that can reject a value write the
 * 400 answer themselves, so a caller that gets false only has to stop.
 */
#include "Parameters.h"

#include "Constants.h"

namespace CommonPlugin {

bool readUnsigned(const std::string& text, uint32_t* value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    // At least one digit must follow, so "", "+", "-1" and "+ 5" all fail with *value untouched.
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        n = n * 10 + static_cast<uint64_t>(text[i] - '0');
        // Tested after each digit, so n stays within 32 bits before the next multiplication and
        // the 64-bit sum cannot wrap, however long the text.
        if (n > 0xFFFFFFFFull) return false;
        ++i;
    }
    *value = static_cast<uint32_t>(n);
    return true;
}

bool readUnsignedParameter(Container::HttpRequest& request, Container::HttpResponse& response, const char* name,
                           uint32_t* value, const char* invalidText) {
    std::string text;
    // A parameter present but empty goes on to readUnsigned and is answered 400.
    if (!request.parameter(name, 0, &text)) return true;
    if (readUnsigned(text, value)) return true;
    writeError(response, 400, invalidText);
    return false;
}

bool readPaging(Container::HttpRequest& request, Container::HttpResponse& response, uint32_t* startIndex,
                uint32_t* maxItems, const char* invalidStartIndex, const char* invalidMaxItems) {
    *startIndex = static_cast<uint32_t>(Constants::defaultStartIndex);
    *maxItems = static_cast<uint32_t>(Constants::defaultMaxItems);
    // The && stops at the first failure, so a second 400 is never written.
    return readUnsignedParameter(request, response, "startIndex", startIndex, invalidStartIndex) &&
           readUnsignedParameter(request, response, "maxItems", maxItems, invalidMaxItems);
}

bool nonEmptyParameter(Container::HttpRequest& request, const char* name, std::string* value) {
    return request.parameter(name, 0, value) && !value->empty();
}

std::string lastPathSegment(const std::string& path) {
    const size_t slash = path.rfind('/');
    // For "/a/b/" the substring starts at the very end, which substr allows, and the result is
    // empty.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void makeWebServiceUrl(const Container::HttpRequest& request, std::string* out) {
    if (out == nullptr) return;
    *out = request.url().baseUrl();
}

}  // namespace CommonPlugin
