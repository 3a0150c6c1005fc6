// Drives the site tools handlers with the request doubles, on a temporary folder that is the
// document root and the only storage root.
#ifndef SITETOOLSPLUGIN_TESTS_SITETOOLSTESTING_H
#define SITETOOLSPLUGIN_TESTS_SITETOOLSTESTING_H

#include <dirent.h>
#include <string.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SiteToolsHandlers.h"
#include "SiteToolsHelpers.h"
#include "vorla/testing/HttpDoubles.h"
#include "vorla/testing/Testing.h"

namespace sitetest {

namespace vt = vorla::testing;

struct Reply {
    std::unique_ptr<vt::FakeResponse> response{new vt::FakeResponse()};
    int status() const { return response->status(); }
    std::string body() const { return response->body(); }
    std::string raw() const { return response->raw(); }
    std::string header(const std::string& name) const { return response->header(name); }
    bool hasHeader(const std::string& name) const { return response->hasHeader(name); }
    // "Name: value" of every header, in the order written.
    std::vector<std::string> headerLines() const {
        std::vector<std::string> lines;
        for (const auto& h : response->headers()) lines.push_back(h.first + ": " + h.second);
        return lines;
    }
};

class SiteTools : public ::testing::Test {
protected:
    SiteTools() {
        root = dir.mkdir("root");
        storage = dir.mkdir("storage");
        ui = dir.mkdir("root/www/apps/Tuvolan");
        config.set("STORAGE_ROOTS", storage);
        config.set("APP_DATA_FOLDER", dir.path() + "/storage/appdata");
    }

    // Through the plugin's router, as the dispatcher calls it.
    Reply request(const std::string& method, const std::string& target,
                  std::initializer_list<std::pair<std::string, std::string> > headers = {}, const std::string& body = "",
                  int port = 6789) {
        vt::FakeRequest req;
        req.setMethod(method);
        req.setTarget(target);
        req.setDocumentRoot(root);
        req.fakeUrl().setPort(static_cast<unsigned short>(port));
        req.fakeUrl().setHost(host);
        for (const auto& h : headers) req.setHeader(h.first, h.second);
        if (!body.empty()) req.setBody(body);
        Reply reply;
        ::SiteTools::handleSystemRequest(req, *reply.response);
        return reply;
    }
    Reply get(const std::string& target, std::initializer_list<std::pair<std::string, std::string> > headers = {}) {
        return request("GET", target, headers);
    }

    vt::TempDir dir;
    vt::ScopedConfig config;
    std::string root;     // the document root
    std::string storage;  // the storage root
    std::string ui;       // the web UI folder below the document root
    std::string host = "127.0.0.1";  // the host the client names
};

// The names in a folder, "." and ".." left out.
inline std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    DIR* d = opendir(folder.c_str());
    while (d) {
        dirent* e = readdir(d);
        if (!e) break;
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
    }
    if (d) closedir(d);
    return names;
}

// A query value as a browser sends it: percent-encoded, the slashes kept. Built with the
// plugin's own encoder, whose table of cases is in HelpersTest.
inline std::string q(const std::string& value) {
    std::string out;
    ::SiteTools::urlEncode(out, value);
    ::SiteTools::replaceAll(out, "%2F", "/");
    return out;
}

}  // namespace sitetest

#endif
