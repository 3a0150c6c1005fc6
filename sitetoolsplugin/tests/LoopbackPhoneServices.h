// The device state and image services the wallpaper setting calls, played by one loopback server
// of the test's own.
#ifndef SITETOOLSPLUGIN_TESTS_LOOPBACKPHONESERVICES_H
#define SITETOOLSPLUGIN_TESTS_LOOPBACKPHONESERVICES_H

#include <stdio.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackServer.h"

namespace sitetest {

// Plays the phone's web services by mapping request targets to ready-made HTTP replies. For each
// request, the server's thread splits the request line, answer picks a handler by method and path
// prefix, and the returned string goes out byte for byte. The handlers are public and replaceable,
// so a test can swap in another reply; they run on the server's threads. Wallpaper requests also
// leave a record of the file they named.
class PhoneServices {
public:
    PhoneServices()
        : server([this](sitetools_test::Peer& peer) {
              std::string head;
              while (peer.readRequest(&head)) {
                  const std::string line = head.substr(0, head.find("\r\n"));
                  // For "GET /a HTTP/1.1" the blanks are at 3 and 6, so this takes two characters
                  // from position 4: "/a".
                  const std::string target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
                  std::string reply = answer(line.substr(0, line.find(' ')), target);
                  // "CLOSE:" before a reply: the connection ends after it.
                  const bool closing = reply.compare(0, 6, "CLOSE:") == 0;
                  // The marker's six characters are cut off before sending; returning ends the
                  // script and with it the connection.
                  if (!peer.send(closing ? reply.substr(6) : reply) || closing) return;
              }
          }) {}

    std::function<std::string(const std::string&)> dimensions = [](const std::string&) {
        return ok("{\"height\":800,\"width\":480}");
    };
    std::function<std::string(const std::string&)> details = [](const std::string&) {
        return ok("{\"height\":1536,\"width\":2048}");
    };
    // Two chunks, of 5 and 3 bytes, which the client must join to "PNG-1-ok".
    std::function<std::string(const std::string&)> thumbnail = [](const std::string&) {
        return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nPNG-1\r\n3\r\n-ok\r\n0\r\n\r\n";
    };
    std::function<std::string(const std::string&)> wallpaper = [this](const std::string& target) {
        // What the device state service would set: the file as it is at this moment.
        const std::string path = target.substr(target.find("path=") + 5);
        FILE* f = fopen(path.c_str(), "rb");
        std::string bytes;
        if (f) {
            char b[256];
            size_t n;
            while ((n = fread(b, 1, sizeof(b), f)) > 0) bytes.append(b, n);
            fclose(f);
        }
        // Both lists grow under one lock, so equal indexes belong to the same request.
        std::lock_guard<std::mutex> g(lock);
        wallpaperPaths.push_back(path);
        // The marker tells a file that could not be opened from an empty one.
        wallpaperBytes.push_back(f ? bytes : "<missing>");
        return ok("");
    };

    static std::string ok(const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/x-javascript; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    static std::string status(int code) {
        // The length is fixed at 8 and must change with the text.
        return "HTTP/1.1 " + std::to_string(code) + " No\r\nContent-Length: 8\r\n\r\nno, sir.";
    }

    std::vector<std::string> lines() const { return server.requestLines(); }

    sitetools_test::LoopbackServer server;
    std::mutex lock;
    std::vector<std::string> wallpaperPaths;
    std::vector<std::string> wallpaperBytes;

private:
    // rfind with position 0 tests for a prefix only. The wallpaper prefix includes the '?', so a
    // PUT without a query gets the 404.
    std::string answer(const std::string& method, const std::string& target) {
        if (method == "GET" && target.rfind("/ws/system/homescreen/dimensions", 0) == 0) return dimensions(target);
        if (method == "GET" && target.rfind("/ws/mm/img/details/", 0) == 0) return details(target);
        if (method == "GET" && target.rfind("/ws/mm/img/thumbnail/", 0) == 0) return thumbnail(target);
        if (method == "PUT" && target.rfind("/ws/system/homescreen/wallpaper?", 0) == 0) return wallpaper(target);
        return status(404);
    }
};

}  // namespace sitetest

#endif
