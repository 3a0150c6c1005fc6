// The upload, download and wallpaper handler tests' shared fixture: requests to the transfer
// endpoints through the plugin's router, and the multipart forms they send.
#ifndef SITETOOLSPLUGIN_TESTS_TRANSFERTESTING_H
#define SITETOOLSPLUGIN_TESTS_TRANSFERTESTING_H

#include <string>
#include <vector>

#include "SiteToolsHelpers.h"
#include "SiteToolsTesting.h"

namespace sitetest {

// Builds multipart bodies from lists of parts and posts them through the fixture's client, so a
// test states a form and checks the reply. Parts are joined under a boundary that the Content-Type
// must repeat exactly. A test that needs a cut body, an odd type or a false length passes the raw
// body instead.
inline std::string pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    // The i / 251 term breaks the 256-byte period: with seed 1, byte 0 is 7 and byte 256 is 8, so
    // misplaced blocks show.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
    return s;
}

// Multipart forms as browsers send them.
struct FormPart {
    std::string headers;
    std::string content;
};

inline FormPart field(const std::string& name, const std::string& value) {
    return {"Content-Disposition: form-data; name=\"" + name + "\"", value};
}

inline FormPart file(const std::string& filename, const std::string& content, const std::string& name = "uploadedfile") {
    // Names go in unescaped: a caller wanting a quoted backslash sends it doubled.
    return {"Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
                "\"\r\nContent-Type: application/octet-stream",
            content};
}

inline std::string form(const std::string& boundary, const std::vector<FormPart>& parts) {
    std::string body;
    // The CR LF after the content belongs to the next delimiter, so content ending in CR LF keeps
    // its own.
    for (const FormPart& p : parts) body += "--" + boundary + "\r\n" + p.headers + "\r\n\r\n" + p.content + "\r\n";
    return body + "--" + boundary + "--\r\n";
}

const char* const BOUNDARY = "----WebKitFormBoundaryx8Hd2kq";
const char* const FAILURE = "{\"status\":\"failure\", \"description\":\"error\"}";

inline std::string encoded(const std::string& path) {
    std::string out;
    ::SiteTools::urlEncode(out, path);
    return out;
}

class Transfer : public SiteTools {
protected:
    // A POST to the upload endpoint; a contentLength of -1 announces the body's own length.
    PluginReply upload(const std::string& body, const std::string& type, long long contentLength = -1) {
        return client.send("POST", "/ws/fcgiphp/ws_upload_file", {}, "", [&](vt::FakeRequest& req) {
            req.setDocumentRoot(root);
            // An empty type sends no Content-Type header at all.
            if (!type.empty()) req.setHeader("Content-Type", type);
            req.setBody(body);
            // The signed 64-bit parameter keeps -1 distinct from 4294967295, which a test
            // announces.
            if (contentLength >= 0) req.setContentLength(static_cast<unsigned>(contentLength));
        });
    }
    PluginReply upload(const std::vector<FormPart>& parts, const std::string& boundary = BOUNDARY) {
        return upload(form(boundary, parts), "multipart/form-data; boundary=" + boundary);
    }
    // The path is not normalised, so "../outside" reaches the handler as written.
    std::string sd(const std::string& rel = "") const { return rel.empty() ? storage : storage + "/" + rel; }
};

}  // namespace sitetest

#endif
