// Drives the site tools handlers with the request doubles, on a temporary folder that is the
// document root and the only storage root.
#ifndef SITETOOLSPLUGIN_TESTS_SITETOOLSTESTING_H
#define SITETOOLSPLUGIN_TESTS_SITETOOLSTESTING_H

#include <dirent.h>
#include <string.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "SiteToolsHandlers.h"
#include "SiteToolsHelpers.h"
#include "vorla/testing/HttpDoubles.h"
#include "vorla/testing/PluginClient.h"
#include "vorla/testing/Testing.h"

namespace sitetest {

namespace vt = vorla::testing;
using vt::PluginReply;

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
    PluginReply request(const std::string& method, const std::string& target, vt::Headers headers = {},
                        const std::string& body = "", int port = 6789) {
        return client.send(method, target, headers, body, [&](vt::FakeRequest& req) {
            req.setDocumentRoot(root);
            req.fakeUrl().setPort(static_cast<unsigned short>(port));
            req.fakeUrl().setHost(host);
        });
    }
    PluginReply get(const std::string& target, vt::Headers headers = {}) { return request("GET", target, headers); }

    vt::PluginClient client{::SiteTools::handleSystemRequest};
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
