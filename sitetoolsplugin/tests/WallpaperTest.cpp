// Deliverable: sitetoolsplugin. Wallpaper setting through the plugin's router with the request
// doubles, against real files in a temporary storage root and a loopback server of the test's own
// standing in for the device state and image services.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LoopbackPhoneServices.h"
#include "SiteToolsTesting.h"
#include "TransferTesting.h"
#include "TransferWork.h"
#include "vorla/testing/SmallFileSystem.h"

namespace {

using namespace sitetest;
// The fixture, not the service's namespace of the same name.
using sitetest::SiteTools;

// parseDimensions finds the two keys in either order and ignores others such as size. It sets both
// members to -1 unless it can read both: a body with only a height gives -1 and -1, not a
// half-filled size. Digits end at the first other character, so 12px reads as 12, and a negative
// number is passed on as it stands.
TEST(WallpaperParts, Dimensions) {
    struct Case {
        const char* body;
        int width, height;
    } cases[] = {
        {"{\"height\":800,\"width\":480}", 480, 800},
        {"{\"width\":480, \"height\":800, \"size\":12}", 480, 800},
        {"{ 'height' : 1536 ,\n 'width' : 2048 }", -1, -1},  // the line feed stays in the text
        {"{\"height\":-5,\"width\":12px}", 12, -5},
        {"{\"size\":1,\"height\":800}", -1, -1},
        {"{\"height\":800}", -1, -1},
        {"", -1, -1},
    };
    for (const Case& c : cases) {
        ::SiteTools::Dimension d;
        ::SiteTools::parseDimensions(c.body, d);
        EXPECT_EQ(c.width, d.width) << c.body;
        EXPECT_EQ(c.height, d.height) << c.body;
    }
    // An image is shrunk to fit 480x800 with its proportions kept and fractions dropped, and it is
    // never enlarged. 2048x1536 is too wide: 1536 * 480 / 2048 = 360. 480x801 is too high: 480 *
    // 800 / 801 = 479.4, written as 479. The unknown size -1x-1 passes through unchanged, and a
    // height of 0 stays 0.
    struct Fit {
        int w, h;
        const char* expected;
    } fits[] = {{2048, 1536, "480x360"}, {1536, 2048, "480x640"}, {480, 801, "479x800"},
                {300, 200, "300x200"},   {-1, -1, "-1x-1"},       {481, 0, "480x0"}};
    for (const Fit& f : fits) {
        ::SiteTools::Dimension image, limit;
        image.width = f.w;
        image.height = f.h;
        limit.width = 480;
        limit.height = 800;
        // The text already in the string must survive, since the function appends.
        std::string out = "x";
        ::SiteTools::appendDimensions(out, image, limit);
        EXPECT_EQ(std::string("x") + f.expected, out);
    }
}

TEST(WallpaperParts, TemporaryFileNames) {
    vt::ScopedConfig config("SDCARD_FOLDER", "/some/card");
    std::string a, b;
    ::SiteTools::appendTmpFile(a);
    ::SiteTools::appendTmpFile(b);
    EXPECT_EQ(0u, a.find("/some/card/outImage-"));
    EXPECT_EQ(".png", a.substr(a.size() - 4));
    // The folder, its slash and "outImage-" take 20 characters and ".png" takes 4, so what remains
    // between them is the number.
    const std::string number = a.substr(20, a.size() - 24);
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(std::string::npos, number.find_first_not_of("0123456789")) << a;
    // Two calls in a row must give different names, or one request could overwrite or remove
    // another's picture.
    EXPECT_NE(a, b);
}

class Wallpaper : public Transfer {
protected:
    // The blank in the file name makes the tests depend on the path being encoded. DCIM is the
    // only entry directly in the storage root, which is why the tests compare the root's names
    // with that one alone to find leftovers.
    Wallpaper() {
        dir.mkdir("storage/DCIM");
        dir.writeFile("storage/DCIM/a b.jpg", "jpeg");
        config.set("SDCARD_FOLDER", storage);
    }
    PluginReply setWallpaper(const std::string& query) {
        // The last argument is the port of the test's own server, so the plugin's requests turn up
        // in services.lines().
        return request("GET", "/ws/fcgiphp/set_as_wallpaper" + query, {}, "", services.server.port());
    }
    std::string port() const { return std::to_string(services.server.port()); }
    // GoogleTest builds a new fixture for each test, so a handler replaced in one test does not
    // carry over to the next.
    PhoneServices services;
};

TEST_F(Wallpaper, TheFourRequestsInOrder) {
    PluginReply r = setWallpaper("?path=" + q(sd("DCIM/a b.jpg")));
    EXPECT_EQ(200, r.status());
    EXPECT_EQ((std::vector<std::string>{"Cache-Control: no-cache, no-store, max-age=0, must-revalidate",
                                        "Expires: Mon, 26 Jul 1997 05:00:00 GMT", "Pragma: no-cache", "Content-Length: 0",
                                        "Content-Type: text/html"}),
              r.headerLines());
    EXPECT_EQ("", r.body());
    const std::vector<std::string> lines = services.lines();
    // An assertion that stops the test, because the lines are indexed up to 3 below.
    ASSERT_EQ(4u, lines.size());
    const std::string image = encoded(sd("DCIM/a b.jpg"));
    EXPECT_EQ("GET /ws/system/homescreen/dimensions HTTP/1.1", lines[0]);
    EXPECT_EQ("GET /ws/mm/img/details/" + image + " HTTP/1.1", lines[1]);
    const std::string prefix = "GET /ws/mm/img/thumbnail/480x360/FF000000/file/" + image + "/outImage-";
    ASSERT_EQ(0u, lines[2].find(prefix)) << lines[2];
    // Both "outImage-" at the end of the prefix and " HTTP/1.1" at the end of the line are 9
    // characters long. Stepping back 9 and cutting off 9 leaves the whole file name, which the
    // wallpaper request must then repeat.
    const std::string name = lines[2].substr(prefix.size() - 9, lines[2].size() - (prefix.size() - 9) - 9);
    EXPECT_EQ(".png", name.substr(name.size() - 4)) << name;
    EXPECT_EQ("PUT /ws/system/homescreen/wallpaper?path=" + storage + "/" + name + " HTTP/1.1", lines[3]);
    ASSERT_EQ(1u, services.wallpaperBytes.size());
    // The picture was in place while the wallpaper was set, and is gone afterwards.
    EXPECT_EQ("PNG-1-ok", services.wallpaperBytes[0]);
    EXPECT_FALSE(dir.exists("storage/" + name));
    EXPECT_EQ((std::set<std::string>{"DCIM"}), namesIn(storage));
    // Every request carries the loopback host; the thumbnail and the wallpaper share a connection.
    EXPECT_NE(std::string::npos, services.server.requests()[2].find("\r\nConnection: Keep-Alive\r\n"));
    // One connection each for the screen size and the image details, plus the shared one: four
    // requests, three connections.
    EXPECT_EQ(3, services.server.connections());
}

TEST_F(Wallpaper, FailuresAnswer400AndLeaveNoPicture) {
    // The member requests is how many requests reach the server before the plugin gives up: 1 when
    // the screen size fails, 3 when the thumbnail does, 4 when only the last step is refused.
    struct Case {
        const char* what;
        std::function<void(PhoneServices&)> setup;
        size_t requests;
    } cases[] = {
        {"no screen size", [](PhoneServices& s) { s.dimensions = [](const std::string&) { return PhoneServices::status(500); }; }, 1},
        {"a screen size cut off",
         [](PhoneServices& s) {
             // 50 bytes are announced and 4 arrive, so a status of 200 alone must not count as
             // success.
             s.dimensions = [](const std::string&) { return std::string("CLOSE:HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"he"); };
         },
         1},
        {"no thumbnail", [](PhoneServices& s) { s.thumbnail = [](const std::string&) { return PhoneServices::status(404); }; }, 3},
        {"a thumbnail cut off",
         [](PhoneServices& s) {
             s.thumbnail = [](const std::string&) { return std::string("CLOSE:HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\nPNG"); };
         },
         3},
        {"a thumbnail with a broken chunk",
         [](PhoneServices& s) {
             s.thumbnail = [](const std::string&) {
                 // A chunk size is hexadecimal digits without a sign, so "-3" has to break the
                 // body even though three bytes follow.
                 return std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-3\r\nPNG\r\n0\r\n\r\n");
             };
         },
         3},
        {"the wallpaper refused",
         [](PhoneServices& s) { s.wallpaper = [](const std::string&) { return PhoneServices::status(500); }; }, 4},
    };
    for (const Case& c : cases) {
        // A server of its own for each case keeps the request count from including earlier cases.
        // That is also why request() is called directly: setWallpaper() would use the fixture's
        // server.
        PhoneServices fresh;
        c.setup(fresh);
        PluginReply r = request("GET", "/ws/fcgiphp/set_as_wallpaper?path=" + q(sd("DCIM/a b.jpg")), {}, "", fresh.server.port());
        EXPECT_EQ(400, r.status()) << c.what;
        EXPECT_EQ((std::vector<std::string>{"Cache-Control: no-cache, no-store, max-age=0, must-revalidate",
                                            "Expires: Mon, 26 Jul 1997 05:00:00 GMT", "Pragma: no-cache"}),
                  r.headerLines())
            << c.what;
        EXPECT_EQ(c.requests, fresh.lines().size()) << c.what;
        EXPECT_EQ((std::set<std::string>{"DCIM"}), namesIn(storage)) << c.what;
    }
}

TEST_F(Wallpaper, WithoutAPathOrAnImageSize) {
    PluginReply none = setWallpaper("");
    EXPECT_EQ(400, none.status());
    EXPECT_FALSE(none.hasHeader("Content-Length"));
    EXPECT_FALSE(none.hasHeader("Content-Type"));
    EXPECT_EQ(3u, none.headerLines().size());
    // With nothing sent here, the count of 4 further down belongs to the second call alone.
    EXPECT_TRUE(services.lines().empty());

    // The image service does not know the picture: the thumbnail is asked for -1x-1.
    services.details = [](const std::string&) { return PhoneServices::status(404); };
    PluginReply r = setWallpaper("?path=" + q(sd("DCIM/a b.jpg")));
    EXPECT_EQ(200, r.status());
    ASSERT_EQ(4u, services.lines().size());
    EXPECT_EQ(0u, services.lines()[2].find("GET /ws/mm/img/thumbnail/-1x-1/FF000000/file/")) << services.lines()[2];
}

TEST_F(Wallpaper, PicturesOutsideTheStorageAreRefused) {
    // The picture really exists, so the 403 comes from where it lies and not from a missing file.
    dir.writeFile("outside/p.jpg", "jpeg");
    PluginReply r = setWallpaper("?path=" + q(dir.file("outside/p.jpg")));
    EXPECT_EQ(403, r.status());
    EXPECT_TRUE(services.lines().empty());
}

TEST_F(Wallpaper, NoPlaceForTheTemporaryPicture) {
    // Only the folder for the temporary picture changes. The source picture is still accepted
    // although it lies outside that folder.
    config.set("SDCARD_FOLDER", sd("missing"));
    PluginReply r = setWallpaper("?path=" + q(sd("DCIM/a b.jpg")));
    EXPECT_EQ(400, r.status());
    // The sizes were asked for; no thumbnail, no wallpaper.
    EXPECT_EQ(2u, services.lines().size());
    // The missing folder must not be created along the way.
    EXPECT_FALSE(dir.exists("storage/missing"));
}

// A scaled copy the card has no room for (here, past a file-size limit) is the phone's failure:
// 507, the wallpaper is never set, and nothing of the copy is left.
TEST_F(Wallpaper, NoRoomForTheScaledPicture) {
    const std::string large(64 * 1024, 'p');
    // The handler holds a reference to large, so it may run only while this test body does.
    services.thumbnail = [&large](const std::string&) { return PhoneServices::ok(large); };
    // The limit lives inside the lambda and so spans just the request; 64 KiB cannot fit under 16
    // KiB.
    PluginReply r = [&] {
        vt::FileSizeLimit room(16 * 1024);
        return setWallpaper("?path=" + q(sd("DCIM/a b.jpg")));
    }();
    EXPECT_EQ(507, r.status());
    EXPECT_EQ(3u, services.lines().size());
    EXPECT_TRUE(services.wallpaperBytes.empty());
    EXPECT_EQ((std::set<std::string>{"DCIM"}), namesIn(storage));
}

TEST(WallpaperParts, BaseUrlOfThePhone) {
    // Port 80 is the default for http and is left out of the URL.
    EXPECT_EQ("http://127.0.0.1", ::SiteTools::loopbackBaseUrl(80));
    EXPECT_EQ("http://127.0.0.1:6789", ::SiteTools::loopbackBaseUrl(6789));
}

}  // namespace
