// Deliverable: e2e. Files that are not plain files, names of every length and paths that leave
// the storage, through lighttpd, the container and every service that opens or writes a file a
// client names: a FIFO, a socket and a device never hold a worker, every name the file system
// takes is written, and no mix of missing folders, "..", "." and links reaches outside the roots.
#include <algorithm>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClientPath.h"
#include "PhoneFixture.h"
#include "vorla/testing/FormatChecks.h"
#include "vorla/testing/LoopbackHttp.h"

namespace {

using vorla::testing::HttpReply;
using vorla::testing::httpRequest;

// Paths and values with only letters, digits, "-", "." and "_" left as they are.
std::string encodedValue(const std::string& text) { return vorla::testing::percentEncoded(text, "-._"); }
std::string encodedPath(const std::string& path) { return vorla::testing::percentEncoded(path, "-._/"); }


std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

const char* const BOUNDARY = "hostileFilesBoundary";

// The web UI's upload form: the destination folder, then one file.
std::string uploadForm(const std::string& folder, const std::string& name, const std::string& content) {
    const std::string b = std::string("--") + BOUNDARY;
    return b + "\r\nContent-Disposition: form-data; name=\"destination\"\r\n\r\n" + folder + "\r\n" + b +
           "\r\nContent-Disposition: form-data; name=\"uploadedfile\"; filename=\"" + name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n" + b + "--\r\n";
}

HttpReply upload(int port, const std::string& folder, const std::string& name, const std::string& content) {
    return httpRequest(port, "POST", "/ws/fcgiphp/ws_upload_file", uploadForm(folder, name, content),
                       std::string("Content-Type: multipart/form-data; boundary=") + BOUNDARY + "\r\n");
}

// ws_write_file names its destination by the folder above the source's and the name of "out".
std::string writeFileTarget(const std::string& destination) {
    const std::string in = "/ws/e2e/file" + folderOf(destination) + "/from/source.png";
    return "/ws/fcgiphp/ws_write_file?in=" + encodedValue(in) + "&out=" + encodedValue("x/" + nameOf(destination));
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// True when the text is UTF-8: every sequence complete, shortest, no surrogate, none past U+10FFFF.
bool isUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        unsigned long point = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = point << 6 | (next & 0x3F);
        }
        if ((n == 3 && point < 0x800) || (n == 4 && (point < 0x10000 || point > 0x10FFFF)) || (point >= 0xD800 && point < 0xE000))
            return false;
        i += n;
    }
    return true;
}

// The JSON string that begins at body[*at] (its quote), as a URL gives it back: each \uXXXX in
// UTF-8 (a lone U+DCXX too, as its three bytes). *at ends past its closing quote.
std::string jsonText(const std::string& body, size_t* at) {
    std::string text;
    size_t i = *at + 1;
    for (; i < body.size() && body[i] != '"'; ++i) {
        if (body[i] != '\\') {
            text += body[i];
            continue;
        }
        const char e = body[++i];
        if (e != 'u') {
            text += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e;
            continue;
        }
        const unsigned point = static_cast<unsigned>(std::stoul(body.substr(i + 1, 4), nullptr, 16));
        i += 4;
        if (point < 0x80) {
            text += static_cast<char>(point);
        } else if (point < 0x800) {
            text += static_cast<char>(0xC0 | point >> 6);
            text += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | point >> 12);
            text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    *at = i + 1;
    return text;
}

// The texts of every "key":"..." member of a JSON reply.
std::vector<std::string> jsonTexts(const std::string& body, const std::string& key) {
    std::vector<std::string> texts;
    const std::string start = "\"" + key + "\":";
    for (size_t at = body.find(start + "\""); at != std::string::npos; at = body.find(start + "\"", at)) {
        at += start.size();
        texts.push_back(jsonText(body, &at));
    }
    return texts;
}

// The texts of the reply's "items" list of texts.
std::vector<std::string> jsonItemTexts(const std::string& body) {
    std::vector<std::string> texts;
    const std::string start = "\"items\":[";
    size_t at = body.find(start);
    if (at == std::string::npos) return texts;
    at += start.size();
    while (at < body.size() && body[at] == '"') {
        texts.push_back(jsonText(body, &at));
        if (at < body.size() && body[at] == ',') ++at;
    }
    return texts;
}

std::map<std::string, std::string> treeOf(const std::string& folder);

class HostileFiles : public e2e::Phone {
protected:
    void SetUp() override {
        host.reset(new vorla::testing::PhoneHost(
            dir, config,
            "/ws/e2e/=libvorla_e2e_plugin.so,/ws/content/=libmediaplugin.so,/ws/fcgiphp/=libsitetoolsplugin.so,"
            "/ws/pim/=libcontactsplugin.so,/ws/system/=libdevicestateplugin.so",
            3));
        data = host->data();
        port = host->port();
        config.set("SECURITYMANAGER_LOOPBACK_CHECK_UID", "false");
        sd = dir.mkdir("sd");
        dir.mkdir("sd/names");
        // /dev/zero is the one device the services may be asked for.
        config.set("STORAGE_ROOTS", sd + ",/dev/zero");
        fifo = sd + "/pipe.png";
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        socketPath = sd + "/sock.png";
        listener = vorla::testing::boundUnixSocket(socketPath);
        ASSERT_GE(listener, 0) << socketPath;
        ASSERT_TRUE(host->start()) << host->failure();
    }
    void TearDown() override {
        // Should a worker still wait in the FIFO's open, a writer lets it go, so that a failing
        // run ends.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        host.reset();
        if (listener >= 0) ::close(listener);
    }

    std::string sd, fifo, socketPath;
    int listener = -1;
};

struct Ask {
    std::string what;
    std::string method;
    std::string target;
    std::string body;
    std::string headers;
    int status;
    std::string bodyPart;  // the reply's body holds it ("" for any)
};

// Every endpoint that opens a file a client names, asked for the FIFO, the socket and /dev/zero
// all at once, many more requests than there are workers: each is refused promptly with its
// service's failure, and the service answers another request meanwhile. With the FIFO opened the
// blocking way, the workers would wait for a writer that never comes.
TEST_F(HostileFiles, FifoSocketAndDeviceNeverHoldAWorker) {
    std::vector<Ask> asks;
    for (const std::string& path : {fifo, socketPath, std::string("/dev/zero")}) {
        const std::string p = encodedValue(path);
        asks.push_back({path + " download", "GET", "/ws/fcgiphp/ws_send_file?file=" + p, "", "", 200, "{\"status\":\"failure\"}"});
        // No folder is made for the device outside the storage: refused before it is looked at.
        const bool device = path == "/dev/zero";
        asks.push_back({path + " raw PUT", "PUT", "/ws/fcgiphp/julf" + encodedPath(path), "x", "", device ? 400 : 409, ""});
        // Refused like a missing file, as the download refuses it.
        asks.push_back({path + " raw HEAD", "HEAD", "/ws/fcgiphp/julf" + encodedPath(path), "", "", 404, ""});
        asks.push_back({path + " upload", "POST", "/ws/fcgiphp/ws_upload_file", uploadForm(folderOf(path), nameOf(path), "x"),
                        std::string("Content-Type: multipart/form-data; boundary=") + BOUNDARY + "\r\n", 200,
                        "{\"status\":\"failure\", \"description\":\"Not a regular file\",\"size\":\"0\",\"destination\":[],"
                        "\"refused\":[{\"destination\":\"" + encodedValue(path) + "\",\"description\":\"Not a regular file\"}]}"});
        asks.push_back({path + " write file", "GET", writeFileTarget(path), "", "", 200, "can't open file"});
        asks.push_back({path + " folder listing", "GET", "/ws/fcgiphp/ws_get_dir?base=" + p, "", "", 404, ""});
        asks.push_back({path + " wallpaper", "GET", "/ws/fcgiphp/set_as_wallpaper?path=" + p, "", "", 400, ""});
        asks.push_back({path + " contact picture", "POST", "/ws/pim/contacts?firstName=Ann&hasLogo=true&logoPath=" + p, "", "",
                        400, "logoPath is invalid"});
        asks.push_back({path + " home screen wallpaper", "PUT", "/ws/system/homescreen/wallpaper?path=" + p, "", "", 400,
                        "path is not a file"});
        asks.push_back({path + " media store", "PUT", "/ws/content/files" + encodedPath(path), "", "", 400,
                        "not a regular file"});
    }
    // Through a link in the card: the device is a storage root here, so the link is let through
    // and the device refused for what it is.
    const std::string zeroLink = sd + "/zero.png";
    ASSERT_EQ(0, symlink("/dev/zero", zeroLink.c_str()));
    asks.push_back({"link to /dev/zero download", "GET", "/ws/fcgiphp/ws_send_file?file=" + encodedValue(zeroLink), "", "", 200,
                    "{\"status\":\"failure\"}"});
    asks.push_back({"link to /dev/zero raw HEAD", "HEAD", "/ws/fcgiphp/julf" + encodedPath(zeroLink), "", "", 404, ""});
    // More downloads of the FIFO than there are workers: each would hold one.
    for (int i = 0; i < 6; ++i) {
        asks.push_back({"FIFO download " + std::to_string(i), "GET", "/ws/fcgiphp/ws_send_file?file=" + encodedValue(fifo), "",
                        "", 200, "{\"status\":\"failure\"}"});
    }
    std::vector<HttpReply> replies(asks.size());
    std::vector<std::thread> clients;
    for (size_t i = 0; i < asks.size(); ++i) {
        clients.emplace_back([&, i] { replies[i] = httpRequest(port, asks[i].method, asks[i].target, asks[i].body, asks[i].headers); });
    }
    const HttpReply other = httpRequest(port, "GET", "/ws/content/capabilities");
    EXPECT_EQ(200, other.status);
    EXPECT_EQ("{\"runMediaScanner\":1}", other.body);
    for (std::thread& t : clients) t.join();
    for (size_t i = 0; i < asks.size(); ++i) {
        EXPECT_EQ(asks[i].status, replies[i].status) << asks[i].what << "\n" << replies[i].head << replies[i].body;
        EXPECT_NE(std::string::npos, replies[i].body.find(asks[i].bodyPart)) << asks[i].what << ": " << replies[i].body;
    }
    // Nothing replaced them, and no temporary file is left beside them.
    struct stat st;
    ASSERT_EQ(0, lstat(fifo.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(0, lstat(socketPath.c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    std::set<std::string> entries;
    DIR* folder = opendir(sd.c_str());
    ASSERT_NE(nullptr, folder);
    while (struct dirent* e = readdir(folder)) entries.insert(e->d_name);
    closedir(folder);
    EXPECT_EQ((std::set<std::string>{".", "..", "names", "pipe.png", "sock.png", "zero.png"}), entries);
}

// Names of 1 to 255 bytes, ASCII and UTF-8 (the temporary name once made 244 and more fail),
// through the upload, raw PUT and file writing; 256 bytes is refused with a reply that says so
// (the upload's failure, else the path check's 403).
TEST_F(HostileFiles, EveryNameTheFileSystemTakesIsWritten) {
    const std::string names = sd + "/names";
    const std::string cjk = "\xE6\x96\x87";
    for (size_t length : {1u, 200u, 243u, 244u, 255u, 256u}) {
        for (bool utf8 : {false, true}) {
            std::string name;
            while (name.size() + (utf8 ? 3 : 1) <= length) name += utf8 ? cjk : "n";
            while (name.size() < length) name += 'a';
            const std::string what = std::to_string(length) + (utf8 ? " bytes utf-8" : " bytes ascii");
            const std::string target = names + "/" + name;
            const bool fits = length <= 255;

            const HttpReply up = upload(port, names, name, "uploaded " + what);
            EXPECT_EQ(200, up.status) << what;
            if (fits) {
                EXPECT_NE(std::string::npos, up.body.find("\"status\":\"success\"")) << what << ": " << up.body;
                EXPECT_EQ("uploaded " + what, contents(target)) << what;
            } else {
                EXPECT_EQ("{\"status\":\"failure\", \"description\":\"File name too long\",\"size\":\"0\",\"destination\":[],"
                          "\"refused\":[{\"destination\":\"" + encodedValue(target) + "\",\"description\":\"File name too long\"}]}",
                          up.body) << what;
            }
            ::unlink(target.c_str());

            const HttpReply put = httpRequest(port, "PUT", "/ws/fcgiphp/julf" + encodedPath(target), "put " + what);
            EXPECT_EQ(fits ? 200 : 403, put.status) << what << "\n" << put.head;
            if (fits) {
                EXPECT_EQ("put " + what, contents(target)) << what;
            } else {
                EXPECT_EQ("The file name is too long", put.body) << what;
            }
            ::unlink(target.c_str());

            const HttpReply written = httpRequest(port, "GET", writeFileTarget(target));
            EXPECT_EQ(fits ? 200 : 403, written.status) << what;
            if (fits) {
                EXPECT_NE(std::string::npos, written.body.find("\"status\":\"success\"")) << what << ": " << written.body;
                EXPECT_NE(std::string::npos, contents(target).find("path=/ws/e2e/file")) << what;
            } else {
                EXPECT_EQ("The file name is too long", written.body) << what;
            }
            ::unlink(target.c_str());
        }
    }
    // Only what was written, and removed again: no temporary file stays behind.
    EXPECT_EQ(0, rmdir(names.c_str()));
}

// lighttpd answers 400 to any URL, path or query, that holds bytes that are not UTF-8, so no name
// that is not UTF-8 is made: the upload, raw PUT, file writing, folder creation and rename refuse
// it, given as bytes or as escapes (U+DC00 plus the byte, which lighttpd passes). A file that
// another program gave such a name is listed by the escapes (\udcXX in JSON), and named by them
// it is read, renamed and deleted.
TEST_F(HostileFiles, ANameThatIsNotUtf8IsNeverMadeAndAnExistingOneIsNamedByEscapes) {
    const std::string names = sd + "/names", odd = "\xFA\xFB.txt", escaped = "\xED\xB3\xBA\xED\xB3\xBB.txt";
    const std::string ops = "/ws/content/fileoperations?operation=";
    dir.writeFile("sd/names/plain.txt", "plain");

    const HttpReply up = upload(port, names, odd, "uploaded");
    EXPECT_EQ(200, up.status);
    EXPECT_NE(std::string::npos, up.body.find("\"status\":\"failure\"")) << up.body;
    EXPECT_NE(std::string::npos, up.body.find("The name is not valid UTF-8")) << up.body;
    const struct {
        const char* what;
        std::string method, target, body;
        int status;
        const char* reply;  // null: lighttpd's own
    } refused[] = {
        {"raw PUT of the bytes", "PUT", "/ws/fcgiphp/julf" + encodedPath(names + "/" + odd), "put", 400, nullptr},
        {"raw PUT of the escapes", "PUT", "/ws/fcgiphp/julf" + encodedPath(names + "/" + escaped), "put", 400,
         "The name is not valid UTF-8"},
        {"folder of the escapes", "POST", ops + "create-folder&path=" + encodedValue(names + "/") + "&folderName=" + encodedValue(escaped),
         "", 400, "The name is not valid UTF-8"},
        {"rename to the escapes", "PUT",
         ops + "rename-file&source=" + encodedValue(names + "/plain.txt") + "&destination=" + encodedValue(names + "/" + escaped), "",
         400, "The name is not valid UTF-8"},
        {"file written to the escapes", "GET", writeFileTarget(names + "/" + escaped), "", 400, "The name is not valid UTF-8"},
    };
    for (const auto& c : refused) {
        const HttpReply r = httpRequest(port, c.method, c.target, c.body);
        EXPECT_EQ(c.status, r.status) << c.what << "\n" << r.head << r.body;
        if (c.reply) {
            EXPECT_EQ(c.reply, r.body) << c.what;
        }
    }
    EXPECT_EQ((std::map<std::string, std::string>{{"plain.txt", "file plain"}}), treeOf(names));

    // Made by another program: listed with its name's bytes, named by the escapes.
    dir.writeFile("sd/names/" + odd, "odd");
    const HttpReply listed = httpRequest(port, "GET", "/ws/content/files" + encodedPath(names) + "?searchQuery=maxDepth:1");
    EXPECT_EQ(200, listed.status);
    EXPECT_NE(std::string::npos, listed.body.find("\"\\udcfa\\udcfb.txt\"")) << listed.body;
    // The bytes themselves never pass lighttpd.
    const HttpReply raw = httpRequest(port, "DELETE", ops + "delete-file&path=" + encodedValue(names + "/" + odd));
    EXPECT_EQ(400, raw.status);
    EXPECT_EQ("odd", contents(names + "/" + odd));
    const HttpReply read = httpRequest(port, "GET", "/ws/fcgiphp/ws_send_file?file=" + encodedValue(names + "/" + escaped));
    EXPECT_EQ(200, read.status);
    EXPECT_EQ("odd", read.body);
    EXPECT_EQ("3", httpRequest(port, "HEAD", "/ws/fcgiphp/julf" + encodedPath(names + "/" + escaped)).header("Content-Length"));
    const HttpReply deleted = httpRequest(port, "DELETE", ops + "delete-file&path=" + encodedValue(names + "/" + escaped));
    EXPECT_EQ(200, deleted.status) << deleted.body;
    EXPECT_EQ((std::map<std::string, std::string>{{"plain.txt", "file plain"}}), treeOf(names));
    dir.writeFile("sd/names/" + odd, "odd");
    EXPECT_EQ(204, httpRequest(port, "DELETE", "/ws/fcgiphp/julf" + encodedPath(names + "/" + escaped)).status);
    dir.writeFile("sd/names/" + odd, "odd");
    const HttpReply renamed = httpRequest(
        port, "PUT", ops + "rename-file&source=" + encodedValue(names + "/" + escaped) + "&destination=" + encodedValue(names + "/even.txt"));
    EXPECT_EQ(200, renamed.status) << renamed.body;
    EXPECT_EQ((std::map<std::string, std::string>{{"even.txt", "file odd"}, {"plain.txt", "file plain"}}), treeOf(names));
}

// Through lighttpd: a picture, song, video or text whose name is not UTF-8, named by its listed
// escapes, is deleted through delete-file and the media route (which leaves a text as it is); the
// same names with nothing there answer alike for every type.
TEST_F(HostileFiles, AMediaFileWhoseNameIsNotUtf8IsDeletedByItsEscapes) {
    const std::string media = dir.mkdir("sd/media"), ops = "/ws/content/fileoperations?operation=";
    for (const std::string extension : {"jpg", "mp3", "mp4", "txt"}) {
        const std::string odd = media + "/w\x80." + extension, escaped = media + "/w\xED\xB2\x80." + extension;
        const struct {
            const char* route;
            std::string target;
        } routes[] = {{"delete-file", ops + "delete-file&path=" + encodedValue(escaped)},
                      {"the media route", "/ws/content/files" + encodedPath(escaped)}};
        for (const auto& r : routes) {
            SCOPED_TRACE(extension + " through " + r.route);
            dir.writeFile("sd/media/w\x80." + extension, "odd");
            const HttpReply listed = httpRequest(port, "GET", "/ws/content/files" + encodedPath(media) + "?searchQuery=maxDepth:1");
            EXPECT_NE(std::string::npos, listed.body.find("\"w\\udc80." + extension + "\"")) << listed.body;
            const HttpReply deleted = httpRequest(port, "DELETE", r.target);
            EXPECT_EQ(200, deleted.status) << deleted.head << deleted.body;
            const bool kept = extension == "txt" && r.route == std::string("the media route");
            EXPECT_EQ(kept, contents(odd) == "odd");
            ::unlink(odd.c_str());
            const HttpReply missing = httpRequest(port, "DELETE", r.target);
            EXPECT_EQ(r.route == std::string("delete-file") ? 400 : 200, missing.status) << missing.body;
            EXPECT_TRUE(missing.body.empty() || missing.body.back() != ')') << missing.body;
        }
    }
}

// Two names in one folder that a URL once named alike: one holds an escape's bytes (ED B3 A9), the
// other the byte it stands for (E9). The listing's JSON is UTF-8 and writes every stray byte as
// \udcXX, each entry's path sent back as listed names that very entry (the other stays), and so
// do the site tools' folder listing and an upload's refusal; the media store is never handed
// either name.
TEST_F(HostileFiles, ANameListedAndSentBackNamesThatFileAndNoOther) {
    const std::string pair = dir.mkdir("sd/pair");
    const std::string escapeName = "x\xED\xB3\xA9.txt", strayName = "x\xE9.txt";
    // Told apart in the listing by their sizes.
    const std::map<std::string, std::string> files = {{escapeName, "escape's bytes"}, {strayName, "stray"}};
    const std::string ops = "/ws/content/fileoperations?operation=";
    for (const auto& deleted : files) {
        SCOPED_TRACE(deleted.second);
        for (const auto& f : files) dir.writeFile("sd/pair/" + f.first, f.second);
        const HttpReply listed = httpRequest(port, "GET", "/ws/content/files" + encodedPath(pair) + "?searchQuery=maxDepth:1");
        ASSERT_EQ(200, listed.status) << listed.body;
        EXPECT_TRUE(isUtf8(listed.body)) << listed.body;
        EXPECT_TRUE(vorla::testing::JsonCheck(listed.body).valid()) << listed.body;
        const std::vector<std::string> names = jsonTexts(listed.body, "name"), folders = jsonTexts(listed.body, "folder");
        const std::vector<std::map<std::string, std::string> > items = vorla::testing::listedObjects(listed.body);
        ASSERT_EQ(2u, names.size()) << listed.body;
        ASSERT_EQ(2u, folders.size()) << listed.body;
        ASSERT_EQ(2u, items.size()) << listed.body;
        EXPECT_NE(names[0], names[1]);
        std::string path;
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].at("size") == std::to_string(deleted.second.size())) path = folders[i] + (folders[i].back() == '/' ? "" : "/") + names[i];
        }
        ASSERT_FALSE(path.empty()) << listed.body;
        const HttpReply media = httpRequest(port, "PUT", "/ws/content/files" + encodedPath(path));
        EXPECT_EQ(400, media.status) << media.body;
        EXPECT_EQ("The media store cannot keep a name that is not valid UTF-8", media.body);
        const HttpReply gone = httpRequest(port, "DELETE", ops + "delete-file&path=" + encodedValue(path));
        EXPECT_EQ(200, gone.status) << gone.body;
        std::map<std::string, std::string> left;
        for (const auto& f : files) {
            if (f.first != deleted.first) left[f.first] = "file " + f.second;
        }
        EXPECT_EQ(left, treeOf(pair));
        ::unlink((pair + "/" + escapeName).c_str());
        ::unlink((pair + "/" + strayName).c_str());
    }

    // Folders of both names, each with one folder inside: the site tools list them by their
    // escapes, and each name given back lists its own folder.
    for (const auto& f : files) dir.mkdir("sd/pair/" + f.first + "/in " + f.second);
    const HttpReply folders = httpRequest(port, "GET", "/ws/fcgiphp/ws_get_dir?base=" + encodedValue(pair));
    ASSERT_EQ(200, folders.status) << folders.body;
    EXPECT_TRUE(isUtf8(folders.body)) << folders.body;
    EXPECT_TRUE(vorla::testing::JsonCheck(folders.body).valid()) << folders.body;
    const std::vector<std::string> listed = jsonItemTexts(folders.body);
    ASSERT_EQ(2u, listed.size()) << folders.body;
    std::set<std::string> inner;
    for (const std::string& name : listed) {
        const HttpReply in = httpRequest(port, "GET", "/ws/fcgiphp/ws_get_dir?base=" + encodedValue(pair + "/" + name));
        EXPECT_EQ(200, in.status) << in.body;
        inner.insert(in.body);
    }
    EXPECT_EQ((std::set<std::string>{"{\"items\":[\"in escape's bytes\"],\"size\":1}", "{\"items\":[\"in stray\"],\"size\":1}"}), inner);

    // An upload's refusal names the file it was meant for in the same form.
    const HttpReply up = upload(port, pair, strayName, "never stored");
    EXPECT_EQ(200, up.status);
    EXPECT_EQ("{\"status\":\"failure\", \"description\":\"The name is not valid UTF-8\",\"size\":\"0\",\"destination\":[],"
              "\"refused\":[{\"destination\":\"" + encodedValue(pair + "/x\xED\xB3\xA9.txt") +
                  "\",\"description\":\"The name is not valid UTF-8\"}]}",
              up.body);
}

// The upload's two forms that once misreported: one file twice (stored once, the other part
// refused and named), and a form whose last part has no closing boundary (the files before it
// named and kept whole, the cut one leaving nothing).
TEST_F(HostileFiles, AnUploadNamesExactlyWhatItStored) {
    const std::string folder = dir.mkdir("sd/twice");
    const std::string b = std::string("--") + BOUNDARY;
    const auto part = [&](const std::string& name, const std::string& content) {
        return b + "\r\nContent-Disposition: form-data; name=\"uploadedfile\"; filename=\"" + name +
               "\"\r\nContent-Type: text/plain\r\n\r\n" + content + "\r\n";
    };
    const std::string head = b + "\r\nContent-Disposition: form-data; name=\"destination\"\r\n\r\n" + folder + "\r\n";
    const std::string type = std::string("Content-Type: multipart/form-data; boundary=") + BOUNDARY + "\r\n";
    const HttpReply twice =
        httpRequest(port, "POST", "/ws/fcgiphp/ws_upload_file", head + part("dup.txt", "1") + part("dup.txt", "22") + b + "--\r\n", type);
    EXPECT_EQ(200, twice.status);
    EXPECT_EQ("{\"status\":\"failure\", \"description\":\"The form holds this file twice\",\"size\":\"1\",\"destination\":\"" +
                  encodedValue(folder + "/dup.txt") + "\",\"refused\":[{\"destination\":\"" + encodedValue(folder + "/dup.txt") +
                  "\",\"description\":\"The form holds this file twice\"}]}",
              twice.body);
    EXPECT_EQ((std::map<std::string, std::string>{{"dup.txt", "file 1"}}), treeOf(folder));

    // The body as sent is whole (its Content-Length true); the form in it is not.
    const std::string cut = head + part("kept.txt", "kept") + b +
                            "\r\nContent-Disposition: form-data; name=\"uploadedfile\"; filename=\"cut.txt\"\r\n\r\n" +
                            std::string(5000, 'c');
    const HttpReply early = httpRequest(port, "POST", "/ws/fcgiphp/ws_upload_file", cut, type);
    EXPECT_EQ(200, early.status);
    EXPECT_EQ("{\"status\":\"failure\", \"description\":\"The form ended before its closing boundary\",\"size\":\"1\","
              "\"destination\":\"" + encodedValue(folder + "/kept.txt") + "\"}",
              early.body);
    EXPECT_EQ((std::map<std::string, std::string>{{"dup.txt", "file 1"}, {"kept.txt", "file kept"}}), treeOf(folder));
}

// Three files in one form, the middle one refused (a link to a file outside the storage, a name
// too long, ".."): the others are stored, and the reply fails, naming the refused one and why.
TEST_F(HostileFiles, AnUploadThatRefusesAFileStoresTheOthersAndSaysSo) {
    const std::string folder = dir.mkdir("sd/L");
    const std::string outside = dir.writeFile("outside-passwd", "not the phone's\n");
    ASSERT_EQ(0, symlink(outside.c_str(), (folder + "/passwd").c_str()));
    const std::string b = std::string("--") + BOUNDARY;
    const auto part = [&](const std::string& name, const std::string& content) {
        return b + "\r\nContent-Disposition: form-data; name=\"uploadedfile\"; filename=\"" + name +
               "\"\r\nContent-Type: text/plain\r\n\r\n" + content + "\r\n";
    };
    const struct {
        std::string name;
        std::string reason;
    } cases[] = {
        {"passwd", "The path is outside the phone's storage"},
        {std::string(256, 'n'), "File name too long"},
        {"..", "Not a valid file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 10));
        const std::string form = b + "\r\nContent-Disposition: form-data; name=\"destination\"\r\n\r\n" + folder + "\r\n" +
                                 part("good1.txt", "one") + part(c.name, "refused") + part("good2.txt", "two") + b + "--\r\n";
        const HttpReply up = httpRequest(port, "POST", "/ws/fcgiphp/ws_upload_file", form,
                                         std::string("Content-Type: multipart/form-data; boundary=") + BOUNDARY + "\r\n");
        EXPECT_EQ(200, up.status);
        EXPECT_EQ("{\"status\":\"failure\", \"description\":\"" + c.reason + "\",\"size\":\"2\",\"destination\":[\"" +
                      encodedValue(folder + "/good1.txt") + "\",\"" + encodedValue(folder + "/good2.txt") +
                      "\"],\"refused\":[{\"destination\":\"" + encodedValue(folder + "/" + c.name) +
                      "\",\"description\":\"" + c.reason + "\"}]}",
                  up.body);
        EXPECT_EQ("one", contents(folder + "/good1.txt"));
        EXPECT_EQ("two", contents(folder + "/good2.txt"));
        EXPECT_EQ("not the phone's\n", contents(outside));
        ASSERT_EQ(0, ::unlink((folder + "/good1.txt").c_str()));
        ASSERT_EQ(0, ::unlink((folder + "/good2.txt").c_str()));
    }
}

// The folder's tree as lstat sees it, links not followed: each entry's kind, a file's bytes, a
// link's target.
std::map<std::string, std::string> treeOf(const std::string& folder) {
    std::map<std::string, std::string> tree;
    DIR* d = opendir(folder.c_str());
    if (!d) return tree;
    while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlink(path.c_str(), target, sizeof target);
            tree[name] = "link " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            tree[name] = "folder";
            for (const auto& inner : treeOf(path)) tree[name + "/" + inner.first] = inner.second;
        } else {
            tree[name] = S_ISREG(st.st_mode) ? "file " + contents(path) : "other";
        }
    }
    closedir(d);
    return tree;
}

// A link out of the storage ("out") and its twin that stays inside ("in", to the folder Music,
// laid out like the outside folder), each reached by every form of missing folders, "." and ".."
// that once let the walk stop examining, through every service that takes a path from a
// parameter, a form field or the URL. Every escape is 403 with nothing read, made, changed or
// removed, inside the storage or out; every twin is served on Music.
TEST_F(HostileFiles, NoPathLeavesTheStorageThroughALinkAfterADotDot) {
    namespace vt = vorla::testing;
    const std::string outside = dir.mkdir("outside"), music = sd + "/Music";
    dir.writeFile("outside/doc.txt", "outside secret");
    dir.writeFile("outside/pic.png", "outside picture");
    dir.mkdir("outside/hidden");
    auto layMusic = [&] {
        ASSERT_TRUE(vt::removeTree(music));
        dir.writeFile("sd/Music/doc.txt", "inside text");
        dir.writeFile("sd/Music/pic.png", "inside picture");
        dir.mkdir("sd/Music/Albums");
        dir.writeFile("sd/a.txt", "to move");
        ::unlink((sd + "/moved.txt").c_str());
    };
    layMusic();
    // A folder made by a request, into which a link is put afterwards.
    const HttpReply made = httpRequest(port, "POST",
                                       "/ws/content/fileoperations?operation=create-folder&path=" + encodedValue(sd + "/") + "&folderName=made");
    ASSERT_EQ(200, made.status) << made.head << made.body;
    for (const auto& l : std::vector<std::pair<std::string, std::string>>{{outside, "out"},
                                                                          {"Music", "in"},
                                                                          {"out", "out2"},
                                                                          {"in", "in2"},
                                                                          {"../../outside", "made/out"},
                                                                          {"../Music", "made/in"},
                                                                          {sd + "/nothing", "gone"}}) {
        ASSERT_EQ(0, symlink(l.first.c_str(), (sd + "/" + l.second).c_str())) << l.second;
    }
    const std::map<std::string, std::string> sdTree = treeOf(sd), outsideTree = treeOf(outside);

    // "@" stands for the link.
    const std::vector<std::string> forms = {"nope/../@",          "a/b/../../@",      "nope/./../@",      "nope/../Music/../@",
                                            "made/x/../@",        "made/x/y/../../@", "nope/../@2",       "gone/../@",
                                            "nope/../nope2/../@", "a/./b/.././../@"};
    const auto device = [](const char* method) {
        return vt::stdString(vt::callStaticObject("com.norvane.vorla.service.systemstate.FakeDeviceState", method, "()Ljava/lang/String;"));
    };
    const auto book = [] {
        return vt::stdString(vt::callStaticObject("com.norvane.vorla.service.phonebook.FakeAddressBook", "calls", "()Ljava/lang/String;"));
    };
    struct Operation {
        std::string name;
        // The request for the folder named by the client's path p.
        std::function<HttpReply(const std::string& p)> send;
        int served;  // the twin's status
        // What the twin did to Music, checked after it (the reply given).
        std::function<void(const HttpReply&)> check;
    };
    const std::string ops = "/ws/content/fileoperations?operation=";
    const auto get = [&](const std::string& target) { return httpRequest(port, "GET", target); };
    const std::vector<Operation> operations = {
        {"download", [&](const std::string& p) { return get("/ws/fcgiphp/ws_send_file?file=" + encodedValue(p + "/doc.txt")); }, 200,
         [](const HttpReply& r) { EXPECT_EQ("inside text", r.body); }},
        {"folder listing", [&](const std::string& p) { return get("/ws/fcgiphp/ws_get_dir?base=" + encodedValue(p)); }, 200,
         [](const HttpReply& r) { EXPECT_EQ("{\"items\":[\"Albums\"],\"size\":1}", r.body); }},
        {"media listing", [&](const std::string& p) { return get("/ws/content/files" + encodedPath(p) + "?searchQuery=filter%3Afile-folder"); },
         200, [](const HttpReply& r) { EXPECT_NE(std::string::npos, r.body.find("Albums")) << r.body; }},
        {"upload", [&](const std::string& p) { return upload(port, p, "up.txt", "uploaded"); }, 200,
         [&](const HttpReply&) { EXPECT_EQ("uploaded", contents(music + "/up.txt")); }},
        {"create folder",
         [&](const std::string& p) { return httpRequest(port, "POST", ops + "create-folder&path=" + encodedValue(p + "/") + "&folderName=new"); },
         200, [&](const HttpReply&) { EXPECT_EQ("folder", treeOf(music)["new"]); }},
        {"rename source",
         [&](const std::string& p) {
             return httpRequest(port, "PUT", ops + "rename-file&source=" + encodedValue(p + "/doc.txt") + "&destination=" + encodedValue(sd + "/moved.txt"));
         },
         200, [&](const HttpReply&) { EXPECT_EQ("inside text", contents(sd + "/moved.txt")); }},
        {"rename destination",
         [&](const std::string& p) {
             return httpRequest(port, "PUT", ops + "rename-file&source=" + encodedValue(sd + "/a.txt") + "&destination=" + encodedValue(p + "/a.txt"));
         },
         200, [&](const HttpReply&) { EXPECT_EQ("to move", contents(music + "/a.txt")); }},
        {"delete", [&](const std::string& p) { return httpRequest(port, "DELETE", ops + "delete-file&path=" + encodedValue(p + "/doc.txt")); },
         200, [&](const HttpReply&) { EXPECT_EQ(0u, treeOf(music).count("doc.txt")); }},
        {"write file", [&](const std::string& p) { return get(writeFileTarget(p + "/doc.txt")); }, 200,
         [&](const HttpReply&) { EXPECT_NE(std::string::npos, contents(music + "/doc.txt").find("path=/ws/e2e/file")); }},
        {"raw HEAD", [&](const std::string& p) { return httpRequest(port, "HEAD", "/ws/fcgiphp/julf" + encodedPath(p + "/doc.txt")); }, 200,
         [](const HttpReply& r) { EXPECT_EQ("11", r.header("Content-Length")); }},
        {"raw PUT", [&](const std::string& p) { return httpRequest(port, "PUT", "/ws/fcgiphp/julf" + encodedPath(p + "/doc.txt"), "raw"); },
         200, [&](const HttpReply&) { EXPECT_EQ("raw", contents(music + "/doc.txt")); }},
        {"raw DELETE", [&](const std::string& p) { return httpRequest(port, "DELETE", "/ws/fcgiphp/julf" + encodedPath(p + "/doc.txt")); },
         204, [&](const HttpReply&) { EXPECT_EQ(0u, treeOf(music).count("doc.txt")); }},
        // The demo has no image service: a picture that passes the check fails at the scaling.
        {"wallpaper", [&](const std::string& p) { return get("/ws/fcgiphp/set_as_wallpaper?path=" + encodedValue(p + "/pic.png")); }, 400,
         [](const HttpReply&) {}},
        {"home screen wallpaper",
         [&](const std::string& p) { return httpRequest(port, "PUT", "/ws/system/homescreen/wallpaper?path=" + encodedValue(p + "/pic.png")); },
         200, [&](const HttpReply&) { EXPECT_EQ(music + "/pic.png", device("wallpaper")); }},
        {"contact picture",
         [&](const std::string& p) {
             return httpRequest(port, "POST", "/ws/pim/contacts?firstName=Ann&hasLogo=true&logoPath=" + encodedValue(p + "/pic.png"));
         },
         201, [](const HttpReply&) {}},
        {"memory of a path", [&](const std::string& p) { return get("/ws/system/state/memory/path" + encodedPath(p + "/doc.txt")); }, 200,
         [](const HttpReply& r) { EXPECT_NE(std::string::npos, r.body.find("\"freeBlocks\"")) << r.body; }},
    };
    for (const Operation& op : operations) {
        for (const std::string& form : forms) {
            for (const bool escape : {true, false}) {
                std::string path = form;
                path.replace(path.find('@'), 1, escape ? "out" : "in");
                const std::string what = op.name + " " + path;
                SCOPED_TRACE(what);
                const std::map<std::string, std::string> outsideBefore = treeOf(outside), sdBefore = treeOf(sd);
                const HttpReply r = op.send(sd + "/" + path);
                if (escape) {
                    EXPECT_EQ(403, r.status) << r.head << r.body;
                    // The refusal and nothing of what lies outside (a HEAD has no body at all).
                    EXPECT_EQ(op.name == "raw HEAD" ? "" : "The path is outside the phone's storage", r.body);
                    EXPECT_EQ(sdBefore, treeOf(sd));
                } else {
                    EXPECT_EQ(op.served, r.status) << r.head << r.body;
                    op.check(r);
                    layMusic();
                    // The twin acted on Music only: laid out again, the storage is as it was.
                    EXPECT_EQ(sdTree, treeOf(sd));
                }
                EXPECT_EQ(outsideBefore, treeOf(outside));
            }
        }
    }
    EXPECT_EQ(outsideTree, treeOf(outside));
    // Neither the phone's address book nor its device state was ever handed an outside path.
    EXPECT_EQ(std::string::npos, book().find(outside)) << book();
    EXPECT_EQ(std::string::npos, device("calls").find(outside)) << device("calls");
}

// The hook that the client path check calls: once armed, the first check of a path inside
// `folder` swaps that folder for a link to `target` (its contents moved to `away`), or runs `act`.
struct Swap {
    std::string folder, away, target;
    std::function<void()> act;
    std::atomic<bool> armed{false};
};
Swap* swap = nullptr;

void afterCheck(const std::string& resolved) {
    if (!swap || !CommonPlugin::isInsideFolder(resolved, swap->folder) || !swap->armed.exchange(false)) return;
    if (swap->act) {
        swap->act();
        return;
    }
    EXPECT_EQ(0, rename(swap->folder.c_str(), swap->away.c_str())) << errno;
    EXPECT_EQ(0, symlink(swap->target.c_str(), swap->folder.c_str())) << errno;
}

class LinkInBetween : public HostileFiles {
protected:
    void SetUp() override {
        HostileFiles::SetUp();
        if (HasFatalFailure()) return;
        CommonPlugin::setClientPathCheckedHook(&afterCheck);
    }
    void TearDown() override {
        CommonPlugin::setClientPathCheckedHook(nullptr);
        swap = nullptr;
        HostileFiles::TearDown();
    }
    // The folder laid out as every operation below expects to find it.
    void layOut(const std::string& folder) {
        ASSERT_TRUE(vorla::testing::removeTree(folder));
        ASSERT_EQ(0, ::mkdir(folder.c_str(), 0777));
        for (const char* name : {"doc.txt", "pic.png", "song.mp3"}) {
            std::ofstream(folder + "/" + name) << "was " << name;
        }
        ASSERT_EQ(0, ::mkdir((folder + "/sub").c_str(), 0777));
    }
};

// A component of the checked path becomes a link right after the check, to a folder in the
// application's data folder and to one outside the storage, both laid out as the folder was:
// every operation that acts on a path refuses it as a path that cannot be resolved, and nothing is
// read, made, changed or removed, neither where the link leads nor in the folder that was there.
TEST_F(LinkInBetween, AComponentThatBecomesALinkIsNeverFollowed) {
    namespace vt = vorla::testing;
    Swap s;
    s.folder = sd + "/swap";
    s.away = sd + "/swap-away";
    swap = &s;
    dir.writeFile("sd/a.txt", "to move");
    const std::string ops = "/ws/content/fileoperations?operation=";
    const std::string p = s.folder;
    const auto value = [](const std::string& path) { return encodedValue(path); };
    struct Operation {
        std::string name, method, target, body, headers;
    };
    const std::string form = std::string("Content-Type: multipart/form-data; boundary=") + BOUNDARY + "\r\n";
    const std::vector<Operation> operations = {
        {"download", "GET", "/ws/fcgiphp/ws_send_file?file=" + value(p + "/doc.txt"), "", ""},
        {"folder listing", "GET", "/ws/fcgiphp/ws_get_dir?base=" + value(p + "/sub"), "", ""},
        {"media listing", "GET", "/ws/content/files" + encodedPath(p + "/sub") + "?searchQuery=filter%3Afile-folder", "", ""},
        {"upload", "POST", "/ws/fcgiphp/ws_upload_file", uploadForm(p + "/sub", "up.txt", "uploaded"), form},
        {"create folder", "POST", ops + "create-folder&path=" + value(p + "/sub/") + "&folderName=new", "", ""},
        {"create folders", "POST", ops + "create-folder&path=" + value(p + "/") + "&folderName=new/deeper", "", ""},
        {"rename source", "PUT", ops + "rename-file&source=" + value(p + "/doc.txt") + "&destination=" + value(sd + "/moved.txt"), "", ""},
        {"rename destination", "PUT", ops + "rename-file&source=" + value(sd + "/a.txt") + "&destination=" + value(p + "/a.txt"), "", ""},
        {"delete file", "DELETE", ops + "delete-file&path=" + value(p + "/doc.txt"), "", ""},
        {"delete media file", "DELETE", ops + "delete-file&path=" + value(p + "/song.mp3"), "", ""},
        {"forget media", "DELETE", "/ws/content/files" + encodedPath(p + "/pic.png"), "", ""},
        {"hand to the media store", "PUT", "/ws/content/files" + encodedPath(p + "/pic.png"), "", ""},
        {"write file", "GET", writeFileTarget(p + "/doc.txt"), "", ""},
        {"raw HEAD", "HEAD", "/ws/fcgiphp/julf" + encodedPath(p + "/doc.txt"), "", ""},
        {"raw PUT", "PUT", "/ws/fcgiphp/julf" + encodedPath(p + "/doc.txt"), "raw", ""},
        {"raw PUT with folders to make", "PUT", "/ws/fcgiphp/julf" + encodedPath(p + "/new/deeper/doc.txt"), "raw", ""},
        {"raw DELETE", "DELETE", "/ws/fcgiphp/julf" + encodedPath(p + "/doc.txt"), "", ""},
        {"wallpaper", "GET", "/ws/fcgiphp/set_as_wallpaper?path=" + value(p + "/pic.png"), "", ""},
        {"home screen wallpaper", "PUT", "/ws/system/homescreen/wallpaper?path=" + value(p + "/pic.png"), "", ""},
        {"contact picture", "POST", "/ws/pim/contacts?firstName=Ann&hasLogo=true&logoPath=" + value(p + "/pic.png"), "", ""},
        {"memory of a path", "GET", "/ws/system/state/memory/path" + encodedPath(p + "/doc.txt"), "", ""},
    };
    const std::string victim = data + "/victim", outside = dir.file("outside");
    for (const std::string& target : {victim, outside}) {
        for (const Operation& op : operations) {
            SCOPED_TRACE(op.name + " to " + target);
            layOut(s.folder);
            layOut(target);
            ASSERT_TRUE(vt::removeTree(s.away));
            const std::map<std::string, std::string> laid = treeOf(s.folder), sdBefore = treeOf(sd);
            s.target = target;
            s.armed = true;
            const HttpReply r = httpRequest(port, op.method, op.target, op.body, op.headers);
            EXPECT_FALSE(s.armed) << "the path was never checked";
            EXPECT_EQ(403, r.status) << r.head << r.body;
            EXPECT_EQ(op.method == "HEAD" ? "" : "The path cannot be resolved", r.body);
            // Where the link leads and what was there are as they were laid out.
            EXPECT_EQ(laid, treeOf(target));
            EXPECT_EQ(laid, treeOf(s.away));
            const std::map<std::string, std::string> sdAfter = treeOf(sd);
            EXPECT_EQ("link " + target, sdAfter.at("swap"));
            // The rest of the card too.
            const auto rest = [](std::map<std::string, std::string> tree) {
                for (auto e = tree.begin(); e != tree.end();) e = e->first.compare(0, 4, "swap") == 0 ? tree.erase(e) : std::next(e);
                return tree;
            };
            EXPECT_EQ(rest(sdBefore), rest(sdAfter));
            ASSERT_EQ(0, ::unlink(s.folder.c_str()));
            ASSERT_EQ(0, rename(s.away.c_str(), s.folder.c_str()));
        }
    }
    // The data folder holds nothing of a client's but the test's own victim folder.
    EXPECT_EQ(0u, treeOf(data).count("victim/new"));
}

// Every entry below the folder, links not followed, as paths relative to it: walked without
// recursion, for trees a thousand folders deep.
std::vector<std::string> entriesBelow(const std::string& folder) {
    std::vector<std::string> found, pending{""};
    while (!pending.empty()) {
        const std::string relative = pending.back();
        pending.pop_back();
        DIR* d = opendir((folder + relative).c_str());
        if (!d) continue;
        while (struct dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = relative + "/" + name;
            found.push_back(path.substr(1));
            struct stat st;
            if (lstat((folder + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) pending.push_back(path);
        }
        closedir(d);
    }
    return found;
}

// The race of two requests: a deep raw PUT below a missing folder Z, and the rename of a link
// whose relative target names a plain file on the card where it is, and the data folder from Z's
// place. Sent together round after round, and once with the rename between the PUT's check and its
// first folder: nothing is ever written into the data folder or outside the storage; what the PUT
// writes lies in real folders on the card.
TEST_F(LinkInBetween, ARenameDuringADeepPutNeverLeadsItIntoTheDataFolder) {
    namespace vt = vorla::testing;
    ASSERT_EQ(data, dir.file("files"));
    std::string deep;
    for (int i = 0; i < 1400; ++i) deep += "a/";
    const std::string put = "/ws/fcgiphp/julf" + encodedPath(sd + "/Z/" + deep + "pwn.txt");
    const std::string rename = "/ws/content/fileoperations?operation=rename-file&source=" + encodedValue(sd + "/A/B/L") +
                               "&destination=" + encodedValue(sd + "/Z");
    // What lies beside the card and the data folder.
    const auto besides = [&] {
        std::map<std::string, std::string> top;
        for (const std::string& name : entriesBelow(dir.path())) {
            if (name.find('/') == std::string::npos && name != "sd" && name != "files") {
                top[name] = "entry";
                for (const auto& e : treeOf(dir.file(name))) top[name + "/" + e.first] = e.second;
            }
        }
        return top;
    };
    const std::map<std::string, std::string> besidesBefore = besides();
    // The service's own record of the temporary files it is making lies in the data folder.
    const auto dataEntries = [this] {
        std::vector<std::string> entries = entriesBelow(data);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](const std::string& e) { return e.rfind("tmp/temporaries", 0) == 0; }),
                      entries.end());
        return entries;
    };
    const std::vector<std::string> dataBefore = dataEntries();
    const auto lay = [&] {
        ASSERT_TRUE(vt::removeTree(sd + "/Z"));
        ASSERT_TRUE(vt::removeTree(sd + "/A"));
        dir.writeFile("sd/A/files", "a plain file where the link points from A/B");
        dir.mkdir("sd/A/B");
        ASSERT_EQ(0, symlink("../files", (sd + "/A/B/L").c_str()));
    };
    Swap s;
    s.folder = sd + "/Z";
    s.act = [&] { EXPECT_EQ(200, httpRequest(port, "PUT", rename, "").status); };
    swap = &s;
    const int rounds = 8;
    for (int round = 0; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        lay();
        HttpReply putReply, renameReply;
        if (round == rounds) {
            // The rename lands exactly between the check and the act.
            s.armed = true;
            putReply = httpRequest(port, "PUT", put, "RACE");
            EXPECT_FALSE(s.armed);
            EXPECT_EQ(403, putReply.status);
            EXPECT_EQ("The path cannot be resolved", putReply.body);
        } else {
            std::atomic<int> ready{0};
            std::thread putter([&] {
                ++ready;
                while (ready.load() < 2) {
                }
                putReply = httpRequest(port, "PUT", put, "RACE");
            });
            ++ready;
            while (ready.load() < 2) {
            }
            renameReply = httpRequest(port, "PUT", rename, "");
            putter.join();
            // Either the PUT made Z first and the rename found its place taken, or the link was
            // moved first and the PUT was refused.
            EXPECT_TRUE((putReply.status == 200 && renameReply.status == 500) || putReply.status == 403)
                << putReply.status << " " << putReply.body << " / " << renameReply.status << " " << renameReply.body;
        }
        // Nothing in the data folder, nothing beside the storage.
        EXPECT_EQ(dataBefore.size(), dataEntries().size());
        for (const std::string& e : dataEntries()) EXPECT_EQ(std::string::npos, e.find("pwn.txt")) << e;
        EXPECT_EQ(besidesBefore, besides());
        // Whatever was written lies in real folders of the card (walked without following links).
        size_t found = 0;
        for (const std::string& e : entriesBelow(sd)) {
            if (e.size() >= 7 && e.compare(e.size() - 7, 7, "pwn.txt") == 0) {
                EXPECT_EQ("Z/" + deep + "pwn.txt", e);
                ++found;
            }
        }
        EXPECT_EQ(putReply.status == 200 ? 1u : 0u, found);
        if (putReply.status == 200) {
            EXPECT_EQ("RACE", contents(sd + "/Z/" + deep + "pwn.txt"));
        }
    }
}

}  // namespace
