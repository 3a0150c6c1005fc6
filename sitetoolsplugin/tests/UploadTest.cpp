// Deliverable: sitetoolsplugin. Upload through the plugin's router with the request doubles,
// against real files in a temporary storage root, and the upload handler's header parsing.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "MultipartHandler.h"
#include "SiteToolsTesting.h"
#include "TransferTesting.h"
#include "UploadHandler.h"
#include "vorla/testing/FormatChecks.h"
#include "vorla/testing/SmallFileSystem.h"

namespace {

using namespace sitetest;
// The fixture, not the service's namespace of the same name.
using sitetest::SiteTools;

void expectUploadHeaders(const PluginReply& r) {
    EXPECT_EQ((std::vector<std::string>{"Cache-Control: no-cache, no-store, max-age=0, must-revalidate",
                                        "Content-Type: text/html", "Expires: Mon, 26 Jul 1997 05:00:00 GMT",
                                        "Pragma: no-cache", "Content-Length: " + std::to_string(r.body().size())}),
              r.headerLines());
}

TEST_F(Transfer, UploadWritesTheFileAndNamesIt) {
    PluginReply r = upload({field("destination", sd()), file("a.txt", "hello")});
    EXPECT_EQ(200, r.status());
    EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd("a.txt")) + "\"}", r.body());
    EXPECT_NE(std::string::npos, r.body().find("%2Fa.txt"));
    expectUploadHeaders(r);
    EXPECT_EQ("hello", dir.readFile("storage/a.txt"));
    EXPECT_EQ((std::set<std::string>{"a.txt"}), namesIn(storage));
}

TEST_F(Transfer, UploadOfSeveralFilesListsThemInOrder) {
    dir.mkdir("storage/DCIM");
    const std::string binary = pattern(70000);
    PluginReply r = upload({field("destination", sd("DCIM")), file("b b.jpg", binary), field("comment", "ignored"),
                      file("a.txt", "ends with CR LF\r\n"), field("destination", sd()), file("c", "\r")});
    EXPECT_EQ("{\"status\":\"success\",\"size\":\"3\",\"destination\":[\"" + encoded(sd("DCIM/b b.jpg")) + "\",\"" +
                  encoded(sd("DCIM/a.txt")) + "\",\"" + encoded(sd("DCIM/c")) + "\"]}",
              r.body());
    EXPECT_NE(std::string::npos, r.body().find("b%20b.jpg"));
    // Only the first destination counts; contents are written byte for byte.
    EXPECT_EQ(binary, dir.readFile("storage/DCIM/b b.jpg"));
    EXPECT_EQ("ends with CR LF\r\n", dir.readFile("storage/DCIM/a.txt"));
    EXPECT_EQ("\r", dir.readFile("storage/DCIM/c"));
    EXPECT_EQ((std::set<std::string>{"a.txt", "b b.jpg", "c"}), namesIn(sd("DCIM")));
}

// A file the storage has no room for (here, past a file-size limit) ends the upload: the failure
// says so and names the files stored before it, which stay whole; nothing of it or of the files
// after it is left.
TEST_F(Transfer, UploadBeyondTheRoomLeftNamesWhatItStored) {
    const size_t ROOM = 64 * 1024;
    const std::string small = pattern(10000), big = pattern(ROOM + 4096, 2);
    const std::string noSpace = "{\"status\":\"failure\", \"description\":\"No space left on the phone's storage\",";
    const struct {
        std::vector<FormPart> files;
        std::string stored;  // what the reply says after the description
        std::set<std::string> names;
    } cases[] = {
        {{file("a.txt", small), file("big.bin", big), file("c.txt", "c")},
         "\"size\":\"1\",\"destination\":\"" + encoded(sd("a.txt")) + "\"}",
         {"a.txt"}},
        {{file("a.txt", small), file("b.txt", small), file("big.bin", big)},
         "\"size\":\"2\",\"destination\":[\"" + encoded(sd("a.txt")) + "\",\"" + encoded(sd("b.txt")) + "\"]}",
         {"a.txt", "b.txt"}},
        {{file("big.bin", big), file("a.txt", small)}, "\"size\":\"0\",\"destination\":[]}", {}},
    };
    for (const auto& c : cases) {
        std::vector<FormPart> parts = {field("destination", sd())};
        parts.insert(parts.end(), c.files.begin(), c.files.end());
        PluginReply r = [&] {
            vt::FileSizeLimit room(ROOM);
            return upload(parts);
        }();
        EXPECT_EQ(200, r.status());
        EXPECT_EQ(noSpace + c.stored, r.body());
        expectUploadHeaders(r);
        EXPECT_EQ(c.names, namesIn(storage)) << c.stored;
        for (const std::string& name : c.names) EXPECT_EQ(small, dir.readFile("storage/" + name)) << name;
        for (const std::string& name : c.names) ASSERT_EQ(0, unlink(sd(name).c_str()));
    }
}

TEST_F(Transfer, UploadSizeLimit) {
    // At the limit nothing is read: the announced length alone decides.
    PluginReply over = upload(form(BOUNDARY, {field("destination", sd()), file("a.txt", "x")}),
                        std::string("multipart/form-data; boundary=") + BOUNDARY, 104857600);
    EXPECT_EQ(200, over.status());
    EXPECT_EQ("{\"status\":\"failure\", \"description\":\"checkSpace:100\"}", over.body());
    expectUploadHeaders(over);
    EXPECT_FALSE(dir.exists("storage/a.txt"));
    PluginReply farOver = upload("", "", 4294967295LL);
    EXPECT_EQ("{\"status\":\"failure\", \"description\":\"checkSpace:100\"}", farOver.body());
    // One byte less is read; here the stream ends after a whole form, before the length it promised.
    PluginReply under = upload(form(BOUNDARY, {field("destination", sd()), file("a.txt", "x")}),
                         std::string("multipart/form-data; boundary=") + BOUNDARY, 104857599);
    EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd("a.txt")) + "\"}", under.body());
    EXPECT_EQ("x", dir.readFile("storage/a.txt"));
}

TEST_F(Transfer, UploadContentTypes) {
    const std::string body = form("x", {field("destination", sd()), file("a.txt", "x")});
    for (const char* type : {"multipart/form-data;boundary=x", "Multipart/form-data; boundary=x", "multipart/mixed; boundary=x",
                             "text/plain", ""}) {
        PluginReply r = upload(body, type);
        EXPECT_EQ(200, r.status()) << type;
        EXPECT_EQ(FAILURE, r.body()) << type;
    }
    EXPECT_FALSE(dir.exists("storage/a.txt"));
    // Quotes and further parameters are part of the boundary: this one is never found.
    EXPECT_EQ(FAILURE, upload(body, "multipart/form-data; boundary=\"x\"").body());
    EXPECT_EQ(FAILURE, upload(body, "multipart/form-data; boundary=x; charset=utf-8").body());
    EXPECT_EQ(200, upload(body, "multipart/form-data; boundary=x").status());
    EXPECT_EQ("x", dir.readFile("storage/a.txt"));
}

TEST_F(Transfer, UploadBoundariesOfEveryLength) {
    for (size_t length : {1u, 2u, 70u, 500u, 1017u, 1018u}) {
        const std::string boundary(length, 'q');
        const std::string name = "f" + std::to_string(length);
        PluginReply r = upload({field("destination", sd()), file(name, pattern(3000))}, boundary);
        EXPECT_EQ(200, r.status()) << length;
        EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd(name)) + "\"}", r.body()) << length;
        EXPECT_EQ(pattern(3000), dir.readFile("storage/" + name)) << length;
    }
    // Longer than the reader's ring can recognise: refused before the body is read.
    for (size_t length : {1019u, 1020u, 2000u}) {
        const std::string boundary(length, 'q');
        PluginReply r = upload({field("destination", sd()), file("long", "x")}, boundary);
        EXPECT_EQ(400, r.status()) << length;
        EXPECT_EQ(FAILURE, r.body()) << length;
        EXPECT_FALSE(dir.exists("storage/long")) << length;
    }
}

TEST_F(Transfer, UploadFormsThatWriteNothing) {
    struct Case {
        const char* what;
        std::vector<FormPart> parts;
    } cases[] = {
        {"no destination before the file", {file("a.txt", "x"), field("destination", sd())}},
        {"no uploadedfile part", {field("destination", sd()), file("a.txt", "x", "otherfile")}},
        {"a part without a name", {{"Content-Disposition: form-data; filename=\"a.txt\"", "x"}}},
        {"no form data at all", {{"Content-Type: text/plain", "x"}}},
    };
    dir.writeFile("storage/plain", "file");
    for (const Case& c : cases) {
        PluginReply r = upload(c.parts);
        EXPECT_EQ(200, r.status()) << c.what;
        EXPECT_EQ(FAILURE, r.body()) << c.what;
        EXPECT_EQ((std::set<std::string>{"plain"}), namesIn(storage)) << c.what;
    }
    EXPECT_EQ(FAILURE, upload("", std::string("multipart/form-data; boundary=") + BOUNDARY).body());
    EXPECT_EQ(FAILURE, upload(pattern(5000), std::string("multipart/form-data; boundary=") + BOUNDARY).body());
}

// The reply of an upload that refused files: the failure form with the files stored, and each
// refused one with the path it was meant for and why.
std::string refusedReply(const std::vector<std::string>& stored, const std::vector<std::pair<std::string, std::string> >& refused) {
    std::string text = "{\"status\":\"failure\", \"description\":\"" + refused.front().second + "\",\"size\":\"" +
                       std::to_string(stored.size()) + "\",\"destination\":";
    std::string list;
    for (const std::string& path : stored) list += (list.empty() ? "\"" : ",\"") + encoded(path) + "\"";
    text += stored.size() == 1 ? list : "[" + list + "]";
    text += ",\"refused\":[";
    for (size_t i = 0; i < refused.size(); ++i) {
        text += (i ? ",{" : "{") + std::string("\"destination\":\"") + encoded(refused[i].first) + "\",\"description\":\"" +
                refused[i].second + "\"}";
    }
    return text + "]}";
}

// A refused file between two others: both others are stored, whole, and the reply names the
// refused one and why, with a failure status; the refused one leaves nothing, here or elsewhere.
TEST_F(Transfer, UploadARefusedMiddleFileIsNamedAndTheOthersStored) {
    dir.mkdir("outside");
    dir.mkdir("storage/L");
    dir.mkdir("storage/L/taken");
    dir.writeFile("outside/passwd", "outside file");
    ASSERT_EQ(0, symlink(dir.file("outside/passwd").c_str(), sd("L/passwd").c_str()));
    ASSERT_EQ(0, symlink(dir.file("outside").c_str(), sd("L/out").c_str()));
    const std::string longName(256, 'n');
    const struct {
        std::string sent;     // the middle file's name in the form
        std::string name;     // as the reply names it
        std::string reason;
    } cases[] = {
        {"passwd", "passwd", "The path is outside the phone's storage"},
        {"..", "..", "Not a valid file name"},
        {".", ".", "Not a valid file name"},
        {"", "", "Not a valid file name"},
        {"sub/", "", "Not a valid file name"},
        {longName, longName, "File name too long"},
        {"taken", "taken", "Is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.substr(0, 20));
        const std::string big = pattern(70000, 3);
        PluginReply r = upload({field("destination", sd("L")), file("good1.txt", big), file(c.sent, "refused bytes"),
                                file("good2.txt", "second")});
        EXPECT_EQ(200, r.status());
        EXPECT_EQ(refusedReply({sd("L/good1.txt"), sd("L/good2.txt")}, {{sd("L/") + c.name, c.reason}}), r.body());
        expectUploadHeaders(r);
        EXPECT_EQ(big, dir.readFile("storage/L/good1.txt"));
        EXPECT_EQ("second", dir.readFile("storage/L/good2.txt"));
        EXPECT_EQ((std::set<std::string>{"good1.txt", "good2.txt", "passwd", "out", "taken"}), namesIn(sd("L")));
        EXPECT_EQ("outside file", dir.readFile("outside/passwd"));
        EXPECT_TRUE(namesIn(sd("L/taken")).empty());
        ASSERT_EQ(0, unlink(sd("L/good1.txt").c_str()));
        ASSERT_EQ(0, unlink(sd("L/good2.txt").c_str()));
    }
    // Refused first and last, one stored between: each refusal named, in the form's order.
    PluginReply r = upload({field("destination", sd("L")), file("..", "x"), file("mid.txt", "m"), file("out", "y")});
    EXPECT_EQ(refusedReply({sd("L/mid.txt")}, {{sd("L/.."), "Not a valid file name"}, {sd("L/out"), "The path is outside the phone's storage"}}),
              r.body());
    EXPECT_EQ("m", dir.readFile("storage/L/mid.txt"));
    EXPECT_EQ((std::set<std::string>{"passwd"}), namesIn(dir.file("outside")));
}

// A single file refused for its name or its creation: nothing stored, and the reply says why.
TEST_F(Transfer, UploadOfOneRefusedFileSaysWhy) {
    const struct {
        const char* what;
        std::string destination;
        std::string sent;
        std::string path;  // as the reply names it
        std::string reason;
    } cases[] = {
        {"an empty file name (no file chosen)", sd(), "", sd() + "/", "Not a valid file name"},
        {"the name .", sd(), ".", sd("."), "Not a valid file name"},
        {"the name ..", sd(), "..", sd(".."), "Not a valid file name"},
        {"a path ending in a separator", sd(), "dir/", sd() + "/", "Not a valid file name"},
        {"a missing destination folder", sd("nowhere"), "a.txt", sd("nowhere/a.txt"), "The file cannot be written"},
    };
    dir.writeFile("storage/plain", "file");
    for (const auto& c : cases) {
        PluginReply r = upload({field("destination", c.destination), file(c.sent, "x")});
        EXPECT_EQ(200, r.status()) << c.what;
        EXPECT_EQ("{\"status\":\"failure\", \"description\":\"" + c.reason + "\",\"size\":\"0\",\"destination\":[]," +
                      "\"refused\":[{\"destination\":\"" + encoded(c.path) + "\",\"description\":\"" + c.reason + "\"}]}",
                  r.body())
            << c.what;
        EXPECT_EQ((std::set<std::string>{"plain"}), namesIn(storage)) << c.what;
    }
}

// Any name the file system takes, control characters included, in a folder so named: the reply
// names each file written, as a list, whatever bytes the names hold.
TEST_F(Transfer, UploadNamesEveryFileWrittenWhateverTheNamesHold) {
    const struct {
        const char* what;
        std::string folder;  // below the storage root
        std::vector<std::string> names;
    } cases[] = {
        {"a folder with a line break", "two\nlines", {"a.txt", "b.txt"}},
        {"a TAB and a DEL in names", "plain", {"tab\there.txt", "del\x7f.txt"}},
        {"control bytes in folder and names", "cr\r\nlf", {"x\x01y", "line\nbreak", "\x1b[31mred", "\x1f"}},
        {"one file with a line break", "one\nfile", {"only\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir.mkdir("storage/" + c.folder);
        std::vector<FormPart> parts = {field("destination", folder)};
        std::vector<std::string> paths;
        std::string listed;
        for (const std::string& name : c.names) {
            parts.push_back(file(name, "content of " + name));
            paths.push_back(folder + "/" + name);
            listed += (listed.empty() ? "\"" : ",\"") + encoded(paths.back()) + "\"";
        }
        PluginReply r = upload(parts);
        EXPECT_EQ(200, r.status());
        EXPECT_EQ(paths, vt::uploadedPaths(r.body())) << r.body();
        const std::string size = std::to_string(c.names.size());
        EXPECT_EQ("{\"status\":\"success\",\"size\":\"" + size + "\",\"destination\":" +
                      (c.names.size() == 1 ? listed : "[" + listed + "]") + "}",
                  r.body());
        for (size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ("content of " + c.names[i], dir.readFile("storage/" + c.folder + "/" + c.names[i])) << i;
        }
        EXPECT_EQ(std::set<std::string>(c.names.begin(), c.names.end()), namesIn(folder));
    }
}

// Client folders on the name stay out of the path; the quote ends a quoted value.
TEST_F(Transfer, UploadFileNamesKeepOnlyTheirLastComponent) {
    dir.mkdir("storage/in");
    struct Case {
        const char* sent;
        const char* written;
    } cases[] = {
        {"pictures\\\\a.jpg", "a.jpg"},   // the backslash sent escaped in the quoted header value
        {"C:\\\\x\\\\..\\\\..\\\\b.jpg", "b.jpg"},
        {"../../c.txt", "c.txt"},
        {"/etc/d.txt", "d.txt"},
        {"e\"quoted\".txt", "e"},
        {"f b%20.txt", "f b%20.txt"},
    };
    for (const Case& c : cases) {
        PluginReply r = upload({field("destination", sd("in")), file(c.sent, c.written)});
        EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd("in/") + c.written) + "\"}", r.body())
            << c.sent;
        EXPECT_EQ(c.written, dir.readFile(std::string("storage/in/") + c.written)) << c.sent;
    }
    EXPECT_EQ(6u, namesIn(sd("in")).size());
    EXPECT_EQ((std::set<std::string>{"in"}), namesIn(storage));
}

// A zero byte inside a header block would cut the name short: the part is not written.
TEST_F(Transfer, UploadHeaderBlocksWithAZeroByte) {
    const std::string nul("\0", 1);
    PluginReply r = upload({field("destination", sd()), {"Content-Disposition: form-data; name=\"uploadedfile\"; filename=\"a.txt" +
                                                      nul + ".sh\"", "x"}});
    EXPECT_EQ(FAILURE, r.body());
    PluginReply d = upload({{"Content-Disposition: form-data; name=\"destination\"" + nul, sd()}, file("a.txt", "x")});
    EXPECT_EQ(FAILURE, d.body());
    PluginReply v = upload({field("destination", sd() + nul + "/elsewhere"), file("a.txt", "x")});
    EXPECT_EQ(FAILURE, v.body());
    EXPECT_TRUE(namesIn(storage).empty());
}

TEST_F(Transfer, UploadHeaderBlocks) {
    // Longer than the work buffer: collected whole.
    const std::string longHeaders =
        "Content-Disposition: form-data; name=\"uploadedfile\"; filename=\"long.txt\"\r\nX-Padding: " + std::string(5000, 'p');
    PluginReply r = upload({field("destination", sd()), {longHeaders, "content"}});
    EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd("long.txt")) + "\"}", r.body());
    EXPECT_EQ("content", dir.readFile("storage/long.txt"));
    // The parameters in another order; the first "name=" may lie inside "filename=".
    PluginReply swapped = upload({field("destination", sd()),
                            {"Content-Disposition: form-data; filename=\"uploadedfile\"; name=\"other\"", "x"}});
    EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd("uploadedfile")) + "\"}", swapped.body());
    // A header block no form has: the upload ends.
    PluginReply huge = upload({field("destination", sd()), {"X-Huge: " + std::string(70000, 'h') + "\r\n" + file("h.txt", "").headers, "x"}});
    EXPECT_EQ(FAILURE, huge.body());
    EXPECT_FALSE(dir.exists("storage/h.txt"));
}

// The destination is a client path: resolved, inside the storage root, outside the data folder.
TEST_F(Transfer, UploadDestinationsOutsideTheStorageAreRefused) {
    dir.mkdir("outside");
    dir.mkdir("storage/appdata");
    dir.writeFile("storage/plain", "file");
    ASSERT_EQ(0, symlink(dir.file("outside").c_str(), sd("link").c_str()));
    ASSERT_EQ(0, symlink(dir.file("outside/target.txt").c_str(), sd("trap.txt").c_str()));
    struct Case {
        std::string destination;
        std::string filename;
    } cases[] = {
        {dir.file("outside"), "a.txt"},
        {sd("../outside"), "a.txt"},
        {sd("link"), "a.txt"},
        {sd("appdata"), "a.txt"},
        {sd("plain"), "a.txt"},  // through a file: no such folder can be resolved
        {sd(), "trap.txt"},  // a link in the destination that leads out
        {"/etc", "passwd"},
    };
    for (const Case& c : cases) {
        PluginReply r = upload({field("destination", c.destination), file(c.filename, "x")});
        EXPECT_EQ(403, r.status()) << c.destination << " " << c.filename;
    }
    EXPECT_TRUE(namesIn(dir.file("outside")).empty());
    EXPECT_TRUE(namesIn(sd("appdata")).empty());
    EXPECT_EQ("file", dir.readFile("storage/plain"));
    // A file refused beside one that was written: the reply names both, and fails.
    PluginReply mixed = upload({field("destination", sd()), file("ok.txt", "x"), file("trap.txt", "y")});
    EXPECT_EQ(200, mixed.status());
    EXPECT_EQ(refusedReply({sd("ok.txt")}, {{sd("trap.txt"), "The path is outside the phone's storage"}}), mixed.body());
    EXPECT_EQ("x", dir.readFile("storage/ok.txt"));
    EXPECT_TRUE(namesIn(dir.file("outside")).empty());
}

// A later file that cannot be created is refused; the upload goes on with the files after it.
TEST_F(Transfer, UploadALaterFileThatCannotBeCreated) {
    dir.mkdir("storage/taken");
    PluginReply r = upload({field("destination", sd()), file("one.txt", "1"), file("taken", "2"), file("three.txt", "3")});
    EXPECT_EQ(refusedReply({sd("one.txt"), sd("three.txt")}, {{sd("taken"), "Is a folder"}}), r.body());
    EXPECT_EQ("3", dir.readFile("storage/three.txt"));
    EXPECT_EQ((std::set<std::string>{"one.txt", "taken", "three.txt"}), namesIn(storage));
    EXPECT_TRUE(namesIn(sd("taken")).empty());
}

// A name that is not valid UTF-8 is refused as one that is too long is: no URL could name the
// file afterwards. Nothing is written under it, and the refusal names it in the escape form
// (U+DC00 plus each stray byte, percent-encoded), an escape's own bytes escaped in turn.
TEST_F(Transfer, UploadRefusesANameThatIsNotUtf8) {
    const std::string reason = "The name is not valid UTF-8";
    const struct {
        std::string name;
        std::string named;  // as the reply's escape form gives it
    } cases[] = {
        {"\xFA\xFB.txt", "\xED\xB3\xBA\xED\xB3\xBB.txt"},
        {"\xC0\xAF.txt", "\xED\xB3\x80\xED\xB2\xAF.txt"},
        {"\xED\xB3\xBA.txt", "\xED\xB3\xAD\xED\xB2\xB3\xED\xB2\xBA.txt"},
    };
    for (const auto& c : cases) {
        PluginReply r = upload({field("destination", sd()), file(c.name, "odd")});
        EXPECT_EQ(200, r.status());
        EXPECT_EQ("{\"status\":\"failure\", \"description\":\"" + reason + "\",\"size\":\"0\",\"destination\":[]," +
                      "\"refused\":[{\"destination\":\"" + encoded(sd(c.named)) + "\",\"description\":\"" + reason + "\"}]}",
                  r.body());
        EXPECT_EQ((std::set<std::string>{}), namesIn(storage));
    }
}

// A folder whose name is not UTF-8, named in the form by its escapes: the files go into that very
// folder, and the reply names them in the escape form, so that each path given back names the
// file stored, never the folder that has the escape's bytes for a name.
TEST_F(Transfer, UploadIntoAFolderNamedByEscapesNamesItsFilesByThem) {
    const std::string stray = dir.mkdir("storage/caf\xE9");
    const std::string escapeBytes = dir.mkdir("storage/caf\xED\xB3\xA9");
    const std::string e9 = "\xED\xB3\xA9", ed = "\xED\xB3\xAD", b3 = "\xED\xB2\xB3", a9 = "\xED\xB2\xA9";
    PluginReply one = upload({field("destination", sd("caf" + e9)), file("a.txt", "in the stray byte's folder")});
    EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd("caf" + e9 + "/a.txt")) + "\"}", one.body());
    EXPECT_EQ("in the stray byte's folder", dir.readFile("storage/caf\xE9/a.txt"));
    PluginReply other = upload({field("destination", sd("caf" + ed + b3 + a9)), file("a.txt", "in the escape's folder")});
    EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd("caf" + ed + b3 + a9 + "/a.txt")) + "\"}",
              other.body());
    EXPECT_EQ("in the escape's folder", dir.readFile("storage/caf\xED\xB3\xA9/a.txt"));
    // A form may hold the folder's bytes themselves: named in the escape form all the same.
    PluginReply raw = upload({field("destination", stray), file("b.txt", "by its bytes")});
    EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd("caf" + e9 + "/b.txt")) + "\"}", raw.body());
    EXPECT_EQ("by its bytes", dir.readFile("storage/caf\xE9/b.txt"));
    EXPECT_EQ((std::set<std::string>{"a.txt", "b.txt"}), namesIn(stray));
    EXPECT_EQ((std::set<std::string>{"a.txt"}), namesIn(escapeBytes));
}

const char* const ENDED_EARLY = "The form ended before its closing boundary";

// The body cut at every byte of its last kilobyte, once with its true length and once with a
// Content-Length that promises more: never a success before the closing boundary; the reply names
// every file stored, which is whole, and a file cut off leaves the file that was there before,
// with no stray temporary file.
TEST_F(Transfer, UploadBodiesCutAtEveryByteOfTheLastKilobyte) {
    const std::string content = pattern(1500, 3);
    const std::string body = form(BOUNDARY, {field("destination", sd()), file("first.bin", "first"), file("cut.bin", content)});
    const std::string type = std::string("multipart/form-data; boundary=") + BOUNDARY;
    const size_t closing = body.rfind(std::string("--") + BOUNDARY + "--");
    const std::string firstOnly = std::string("{\"status\":\"failure\", \"description\":\"") + ENDED_EARLY +
                                  "\",\"size\":\"1\",\"destination\":\"" + encoded(sd("first.bin")) + "\"}";
    const std::string both = std::string("{\"status\":\"failure\", \"description\":\"") + ENDED_EARLY +
                             "\",\"size\":\"2\",\"destination\":[\"" + encoded(sd("first.bin")) + "\",\"" +
                             encoded(sd("cut.bin")) + "\"]}";
    for (size_t cut = body.size() - 1024; cut < body.size(); ++cut) {
        for (long long length : {static_cast<long long>(cut), static_cast<long long>(body.size())}) {
            dir.writeFile("storage/cut.bin", "old contents");
            ASSERT_EQ(0, unlink(sd("first.bin").c_str()) == 0 || errno == ENOENT ? 0 : -1);
            PluginReply r = upload(body.substr(0, cut), type, length);
            const std::string what = "cut at " + std::to_string(cut) + " announcing " + std::to_string(length);
            // The content ends with the CR LF and boundary after it; the form with the "--" after that.
            const bool whole = cut >= closing + strlen(BOUNDARY) + 2;
            const bool closed = cut >= closing + strlen(BOUNDARY) + 4;
            if (closed) {
                EXPECT_NE(std::string::npos, r.body().find("\"status\":\"success\",\"size\":\"2\"")) << what;
            } else {
                EXPECT_EQ(whole ? both : firstOnly, r.body()) << what;
            }
            EXPECT_EQ("first", dir.readFile("storage/first.bin")) << what;
            EXPECT_EQ(whole ? content : "old contents", dir.readFile("storage/cut.bin")) << what;
            EXPECT_EQ((std::set<std::string>{"cut.bin", "first.bin"}), namesIn(storage)) << what;
        }
    }
}

// A form that ends early names what it kept, whatever came before the end: files stored and
// refused; with nothing kept or refused it is the plain failure. A file cut off leaves nothing.
TEST_F(Transfer, UploadFormsEndingEarlyNameWhatTheyKept) {
    const std::string type = std::string("multipart/form-data; boundary=") + BOUNDARY;
    const std::string head = "{\"status\":\"failure\", \"description\":\"" + std::string(ENDED_EARLY) + "\",";
    const struct {
        const char* what;
        std::vector<FormPart> parts;
        size_t drop;  // bytes cut from the end of the whole form
        std::string reply;
        std::set<std::string> names;
    } cases[] = {
        {"the last file without its closing boundary", {field("destination", sd()), file("a.txt", "first"), file("b.txt", pattern(5000))},
         std::string("\r\n--").size() + strlen(BOUNDARY) + 4 + 100,
         head + "\"size\":\"1\",\"destination\":\"" + encoded(sd("a.txt")) + "\"}", {"a.txt"}},
        {"two files, the third cut", {field("destination", sd()), file("a.txt", "1"), file("b.txt", "2"), file("c.txt", pattern(3000))},
         2000, head + "\"size\":\"2\",\"destination\":[\"" + encoded(sd("a.txt")) + "\",\"" + encoded(sd("b.txt")) + "\"]}",
         {"a.txt", "b.txt"}},
        {"a refused file, then one cut", {field("destination", sd()), file("..", "x"), file("c.txt", pattern(3000))}, 2000,
         head + "\"size\":\"0\",\"destination\":[],\"refused\":[{\"destination\":\"" + encoded(sd("..")) +
             "\",\"description\":\"Not a valid file name\"}]}",
         {}},
        {"only the file cut", {field("destination", sd()), file("c.txt", pattern(3000))}, 2000, FAILURE, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = form(BOUNDARY, c.parts);
        PluginReply r = upload(body.substr(0, body.size() - c.drop), type);
        EXPECT_EQ(200, r.status());
        EXPECT_EQ(c.reply, r.body());
        EXPECT_EQ(c.names, namesIn(storage));
        for (const std::string& name : c.names) ASSERT_EQ(0, unlink(sd(name).c_str()));
    }
}

// One file twice in a form: the first is stored, the second refused and named with the reason,
// whether the name is spelt alike or comes to the same once cut to its last component.
TEST_F(Transfer, UploadOfOneFileTwiceStoresTheFirstAndRefusesTheOther) {
    const std::string twice = "The form holds this file twice";
    dir.mkdir("storage/in");
    PluginReply r = upload({field("destination", sd("in")), file("dup.txt", "1"), file("other.txt", "o"), file("dup.txt", "22")});
    EXPECT_EQ(200, r.status());
    EXPECT_EQ(refusedReply({sd("in/dup.txt"), sd("in/other.txt")}, {{sd("in/dup.txt"), twice}}), r.body());
    EXPECT_EQ("1", dir.readFile("storage/in/dup.txt"));
    EXPECT_EQ((std::set<std::string>{"dup.txt", "other.txt"}), namesIn(sd("in")));
    // The same file by a client folder on the name: cut to the same last component.
    PluginReply cut = upload({field("destination", sd("in")), file("new.txt", "a"), file("C:\\\\x\\\\new.txt", "b")});
    EXPECT_EQ(refusedReply({sd("in/new.txt")}, {{sd("in/new.txt"), twice}}), cut.body());
    EXPECT_EQ("a", dir.readFile("storage/in/new.txt"));
    // A file that was there before the form is replaced once, not refused.
    PluginReply again = upload({field("destination", sd("in")), file("dup.txt", "333")});
    EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd("in/dup.txt")) + "\"}", again.body());
    EXPECT_EQ("333", dir.readFile("storage/in/dup.txt"));
    EXPECT_EQ((std::set<std::string>{"dup.txt", "new.txt", "other.txt"}), namesIn(sd("in")));
}

// Files that pass the ends of the reader's stream chunks and of the handler's write blocks: the
// delimiter, and content that begins like it, at every offset around a chunk's end, and sizes
// around a write block (512 kB); each file compared byte for byte, no temporary file left.
TEST_F(Transfer, UploadsAcrossChunkAndWriteBlockEdges) {
    const std::string type = std::string("multipart/form-data; boundary=") + BOUNDARY;
    const std::string almost = (std::string("\r\n--") + BOUNDARY).substr(0, strlen(BOUNDARY) + 3);
    const std::string empty = form(BOUNDARY, {field("destination", sd()), file("f.bin", "")});
    const size_t contentStart = empty.find("\r\n\r\n", empty.find("filename=")) + 4;
    const std::string success =
        "{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd("f.bin")) + "\"}";
    const size_t chunk = MultipartHandler::CHUNK_SIZE;
    const int shift = static_cast<int>(almost.size()) + 3;
    for (size_t edge : {chunk, 2 * chunk}) {
        for (int at = -shift; at <= 2; ++at) {
            const size_t start = edge + static_cast<size_t>(at) - contentStart;
            const std::string what = "at " + std::to_string(at) + " from byte " + std::to_string(edge);
            // The delimiter begins at the offset; then content that only begins like it.
            for (const std::string& content :
                 {pattern(start, static_cast<unsigned>(at + shift)), pattern(start, 3) + almost + "Z" + pattern(100, 4),
                  pattern(start, 5) + "\r\n" + pattern(100, 6)}) {
                const std::string body = form(BOUNDARY, {field("destination", sd()), file("f.bin", content)});
                PluginReply r = upload(body, type);
                ASSERT_EQ(success, r.body()) << what;
                ASSERT_EQ(content, dir.readFile("storage/f.bin")) << what;
            }
        }
    }
    const size_t block = 512 * 1024;
    for (size_t size : {block - 1, block, block + 1, 2 * block + chunk / 2}) {
        const std::string content = pattern(size, static_cast<unsigned>(size));
        PluginReply r = upload({field("destination", sd()), file("big.bin", content), file("after.bin", "after")});
        EXPECT_NE(std::string::npos, r.body().find("\"size\":\"2\"")) << size;
        EXPECT_TRUE(dir.readFile("storage/big.bin") == content) << size;
        EXPECT_EQ("after", dir.readFile("storage/after.bin")) << size;
    }
    EXPECT_EQ((std::set<std::string>{"after.bin", "big.bin", "f.bin"}), namesIn(storage));
}

// A body longer than its Content-Length: only the announced bytes are the form.
TEST_F(Transfer, UploadReadsNoFurtherThanTheAnnouncedLength) {
    const std::string body = form(BOUNDARY, {field("destination", sd()), file("a.txt", "hello")});
    const std::string type = std::string("multipart/form-data; boundary=") + BOUNDARY;
    EXPECT_EQ(FAILURE, upload(body, type, static_cast<long long>(body.size() - 20)).body());
    EXPECT_FALSE(dir.exists("storage/a.txt"));
    EXPECT_NE(std::string::npos, upload(body + "trailing bytes", type, static_cast<long long>(body.size())).body().find("success"));
}

TEST(UploadHandlerParts, HeaderValuesAndFileNames) {
    char quoted[] = "  \"a b.txt\"; rest";
    char* v = UploadHandler::headerPropertyValue(quoted, '"');
    EXPECT_STREQ("a b.txt", v);
    free(v);
    char bare[] = "plain\"tail";
    v = UploadHandler::headerPropertyValue(bare, '"');
    EXPECT_STREQ("plain", v);
    free(v);
    char type[] = " image/jpeg\r\nX-Other: 1";
    v = UploadHandler::headerValue(type);
    EXPECT_STREQ("image/jpeg", v);
    free(v);
    EXPECT_EQ(nullptr, UploadHandler::headerPropertyValue(nullptr, '"'));
    EXPECT_EQ(nullptr, UploadHandler::headerValue(nullptr));
    EXPECT_EQ(nullptr, UploadHandler::cpyStr(nullptr));
    char text[] = "abcabd";
    EXPECT_STREQ("d", UploadHandler::find(text, "ab" "c" "ab"));
    EXPECT_EQ(nullptr, UploadHandler::find(text, "x"));

    UploadHandler h;
    char block[] = "Content-Disposition: form-data; name=\"uploadedfile\"; filename=\"pictures\\a.jpg\"\r\nContent-Type: image/jpeg";
    EXPECT_STREQ("image/jpeg", h.decodeFormMeta(block));
    EXPECT_STREQ("uploadedfile", h.name);
    EXPECT_STREQ("a.jpg", h.filename);
    char none[] = "Content-Type: text/plain";
    EXPECT_EQ(nullptr, h.decodeFormMeta(none));
}

}  // namespace
