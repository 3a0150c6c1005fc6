// Deliverable: sitetoolsplugin. Upload, download and wallpaper setting through the plugin's
// router with the request doubles, against real files in a temporary storage root; wallpaper
// setting against a loopback server of the test's own standing in for the device state and image
// services.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "MultipartHandler.h"
#include "SiteToolsHelpers.h"
#include "SiteToolsTesting.h"
#include "SiteToolsWork.h"
#include "TransferWork.h"
#include "UploadHandler.h"

namespace {

using namespace sitetest;
// The fixture, not the service's namespace of the same name.
using sitetest::SiteTools;
using sitetools_test::LoopbackServer;
using sitetools_test::Peer;

// The i / 251 term shifts the sequence by one every 251 bytes, so it does not repeat with period
// 256: with seed 1, byte 0 is 7 and byte 256 is 8. A block written twice, skipped or put at the
// wrong offset therefore shows up in a comparison. Another seed gives another starting value, for
// instance 21 for seed 3.
std::string pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
    return s;
}

// ---------------------------------------------------------------- multipart forms

struct FormPart {
    // One or more header lines joined by CRLF, without a CRLF after the last: form() adds that one
    // and the blank line.
    std::string headers;
    std::string content;
};

// Carries no filename and no Content-Type, which is how a plain form value differs from what
// file() builds.
FormPart field(const std::string& name, const std::string& value) {
    return {"Content-Disposition: form-data; name=\"" + name + "\"", value};
}

// The filename goes into the header exactly as given, with no escaping. Tests use this to send raw
// quotes, backslashes and control bytes, so a caller that wants them escaped must do so itself.
FormPart file(const std::string& filename, const std::string& content, const std::string& name = "uploadedfile") {
    return {"Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
                "\"\r\nContent-Type: application/octet-stream",
            content};
}

// The CRLF after each content belongs to the delimiter that follows and not to the content, so a
// reader must take it off again. The last delimiter ends in two more dashes. An empty list of
// parts gives the closing line alone.
std::string form(const std::string& boundary, const std::vector<FormPart>& parts) {
    std::string body;
    for (const FormPart& p : parts) body += "--" + boundary + "\r\n" + p.headers + "\r\n\r\n" + p.content + "\r\n";
    return body + "--" + boundary + "--\r\n";
}

// The 29 characters begin with dashes of their own, so a delimiter line in the body starts with
// six dashes, not two.
const char* const BOUNDARY = "----WebKitFormBoundaryx8Hd2kq";
// Compared as a whole string, so the space after the comma counts. The success replies have no
// such space.
const char* const FAILURE = "{\"status\":\"failure\", \"description\":\"error\"}";

// Expected replies are built with the plugin's own encoder. Tests that depend on its output
// therefore also look for literal pieces such as %2Fa.txt or b%20b.jpg.
std::string encoded(const std::string& path) {
    std::string out;
    ::SiteTools::urlEncode(out, path);
    return out;
}

// Upload, download and wallpaper tests all build on this fixture. It adds ways to send a form,
// truthfully or with a false length, and to name files in the storage root by absolute path.
class Transfer : public SiteTools {
protected:
    // A POST to the upload endpoint; a contentLength of -1 announces the body's own length.
    Reply upload(const std::string& body, const std::string& type, long long contentLength = -1) {
        vt::FakeRequest req;
        req.setMethod("POST");
        req.setTarget("/ws/fcgiphp/ws_upload_file");
        req.setDocumentRoot(root);
        // An empty type leaves the header out altogether instead of sending it empty.
        if (!type.empty()) req.setHeader("Content-Type", type);
        req.setBody(body);
        // The announced length is independent of the body, so a test can promise more bytes than
        // arrive or fewer than are there. The cast fits values up to 4294967295, the largest one
        // used here.
        if (contentLength >= 0) req.setContentLength(static_cast<unsigned>(contentLength));
        Reply reply;
        ::SiteTools::handleSystemRequest(req, *reply.response);
        return reply;
    }
    // The same boundary goes into the body and the Content-Type, so the two agree. Tests that need
    // them to differ call the overload above.
    Reply upload(const std::vector<FormPart>& parts, const std::string& boundary = BOUNDARY) {
        return upload(form(boundary, parts), "multipart/form-data; boundary=" + boundary);
    }
    // Gives the absolute path that a client would send. The dir helpers take the same file
    // relative to the temporary folder: sd("a.txt") is "storage/a.txt" there.
    std::string sd(const std::string& rel = "") const { return rel.empty() ? storage : storage + "/" + rel; }
};

// Compares names, values and order in one go. Content-Length is worked out from the body received,
// so the same check serves success and failure replies.
void expectUploadHeaders(const Reply& r) {
    EXPECT_EQ((std::vector<std::string>{"Cache-Control: no-cache, no-store, max-age=0, must-revalidate",
                                        "Content-Type: text/html", "Expires: Mon, 26 Jul 1997 05:00:00 GMT",
                                        "Pragma: no-cache", "Content-Length: " + std::to_string(r.body().size())}),
              r.headerLines());
}

TEST_F(Transfer, UploadWritesTheFileAndNamesIt) {
    Reply r = upload({field("destination", sd()), file("a.txt", "hello")});
    EXPECT_EQ(200, r.status());
    // "size" is the number of files written, not of bytes: "hello" has five bytes and the answer
    // is 1. With one file "destination" is a plain string; with several it becomes an array.
    EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd("a.txt")) + "\"}", r.body());
    EXPECT_NE(std::string::npos, r.body().find("%2Fa.txt"));
    expectUploadHeaders(r);
    EXPECT_EQ("hello", dir.readFile("storage/a.txt"));
    EXPECT_EQ((std::set<std::string>{"a.txt"}), namesIn(storage));
}

TEST_F(Transfer, UploadOfSeveralFilesListsThemInOrder) {
    dir.mkdir("storage/DCIM");
    // Contents chosen to confuse a delimiter search: a long binary one, one that ends in CR LF,
    // and a lone CR. The last gives the bytes CR CR LF before the dashes, where the reader has to
    // keep the first CR as content and start the delimiter at the second.
    const std::string binary = pattern(70000);
    Reply r = upload({field("destination", sd("DCIM")), file("b b.jpg", binary), field("comment", "ignored"),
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

TEST_F(Transfer, UploadSizeLimit) {
    // At the limit nothing is read: the announced length alone decides.
    Reply over = upload(form(BOUNDARY, {field("destination", sd()), file("a.txt", "x")}),
                        std::string("multipart/form-data; boundary=") + BOUNDARY, 104857600);
    // The announced 104857600 bytes are 100 * 1024 * 1024, the 100 in the description. The refusal
    // still comes with status 200, so a client has to read the body to notice it.
    EXPECT_EQ(200, over.status());
    EXPECT_EQ("{\"status\":\"failure\", \"description\":\"checkSpace:100\"}", over.body());
    expectUploadHeaders(over);
    EXPECT_FALSE(dir.exists("storage/a.txt"));
    // This request has neither a body nor a Content-Type, yet it gets the size answer, so the
    // length is checked before the type. The value is 2^32 - 1, which would turn into -1 in a
    // signed 32-bit integer and slip under the limit.
    Reply farOver = upload("", "", 4294967295LL);
    EXPECT_EQ("{\"status\":\"failure\", \"description\":\"checkSpace:100\"}", farOver.body());
    // One byte less is read; here the stream ends after a whole form, before the length it promised.
    Reply under = upload(form(BOUNDARY, {field("destination", sd()), file("a.txt", "x")}),
                         std::string("multipart/form-data; boundary=") + BOUNDARY, 104857599);
    EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd("a.txt")) + "\"}", under.body());
    EXPECT_EQ("x", dir.readFile("storage/a.txt"));
}

TEST_F(Transfer, UploadContentTypes) {
    const std::string body = form("x", {field("destination", sd()), file("a.txt", "x")});
    // The type has to match to the letter: a missing space after the semicolon, a capital M,
    // another multipart kind or no header at all each end in the failure reply. The body is a
    // valid form throughout, so the type alone is the cause.
    for (const char* type : {"multipart/form-data;boundary=x", "Multipart/form-data; boundary=x", "multipart/mixed; boundary=x",
                             "text/plain", ""}) {
        Reply r = upload(body, type);
        EXPECT_EQ(200, r.status()) << type;
        EXPECT_EQ(FAILURE, r.body()) << type;
    }
    EXPECT_FALSE(dir.exists("storage/a.txt"));
    // Quotes and further parameters are part of the boundary: this one is never found.
    EXPECT_EQ(FAILURE, upload(body, "multipart/form-data; boundary=\"x\"").body());
    EXPECT_EQ(FAILURE, upload(body, "multipart/form-data; boundary=x; charset=utf-8").body());
    // The same body with the plain header succeeds, which shows that the failures before it came
    // from the header and not from the form.
    EXPECT_EQ(200, upload(body, "multipart/form-data; boundary=x").status());
    EXPECT_EQ("x", dir.readFile("storage/a.txt"));
}

TEST_F(Transfer, UploadBoundariesOfEveryLength) {
    // 1018 is the longest boundary accepted; with the CRLF and two dashes in front the delimiter
    // then has 1022 bytes. The file name carries the length, so a file left by one round cannot
    // satisfy the check of another.
    for (size_t length : {1u, 2u, 70u, 500u, 1017u, 1018u}) {
        const std::string boundary(length, 'q');
        const std::string name = "f" + std::to_string(length);
        Reply r = upload({field("destination", sd()), file(name, pattern(3000))}, boundary);
        EXPECT_EQ(200, r.status()) << length;
        EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd(name)) + "\"}", r.body()) << length;
        EXPECT_EQ(pattern(3000), dir.readFile("storage/" + name)) << length;
    }
    // Longer than the reader's ring can recognise: refused before the body is read.
    for (size_t length : {1019u, 1020u, 2000u}) {
        const std::string boundary(length, 'q');
        Reply r = upload({field("destination", sd()), file("long", "x")}, boundary);
        // Unlike the other malformed uploads this one changes the status to 400, while the body
        // stays the usual failure text.
        EXPECT_EQ(400, r.status()) << length;
        EXPECT_EQ(FAILURE, r.body()) << length;
        EXPECT_FALSE(dir.exists("storage/long")) << length;
    }
}

TEST_F(Transfer, UploadFormsThatWriteNothing) {
    // Each case spoils one thing in an otherwise good form. The first shows that order matters:
    // the destination must come before the file, because a file part is handled when it is reached
    // and not after the whole form is known.
    struct Case {
        const char* what;
        std::vector<FormPart> parts;
    } cases[] = {
        {"no destination before the file", {file("a.txt", "x"), field("destination", sd())}},
        {"no uploadedfile part", {field("destination", sd()), file("a.txt", "x", "otherfile")}},
        {"an empty file name (no file chosen)", {field("destination", sd()), file("", "")}},
        {"the name . ", {field("destination", sd()), file(".", "x")}},
        {"the name ..", {field("destination", sd()), file("..", "x")}},
        {"a path ending in a separator", {field("destination", sd()), file("dir/", "x")}},
        {"a control byte in the name", {field("destination", sd()), file("a\tb", "x")}},
        {"a part without a name", {{"Content-Disposition: form-data; filename=\"a.txt\"", "x"}}},
        {"no form data at all", {{"Content-Type: text/plain", "x"}}},
        {"a missing destination folder", {field("destination", sd("nowhere")), file("a.txt", "x")}},
    };
    // One file is there beforehand, so the exact comparison of names shows both that nothing was
    // added and that nothing was removed.
    dir.writeFile("storage/plain", "file");
    for (const Case& c : cases) {
        Reply r = upload(c.parts);
        EXPECT_EQ(200, r.status()) << c.what;
        EXPECT_EQ(FAILURE, r.body()) << c.what;
        EXPECT_EQ((std::set<std::string>{"plain"}), namesIn(storage)) << c.what;
    }
    // An empty body and 5000 bytes without any delimiter: the type is right, but no part is ever
    // found.
    EXPECT_EQ(FAILURE, upload("", std::string("multipart/form-data; boundary=") + BOUNDARY).body());
    EXPECT_EQ(FAILURE, upload(pattern(5000), std::string("multipart/form-data; boundary=") + BOUNDARY).body());
}

// Client folders on the name stay out of the path; the quote ends a quoted value.
TEST_F(Transfer, UploadFileNamesKeepOnlyTheirLastComponent) {
    dir.mkdir("storage/in");
    // The expected name is also sent as the content, so reading it back shows which case wrote the
    // file. The percent sequence in the last case is not decoded: it stays in the name on disk as
    // sent.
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
        Reply r = upload({field("destination", sd("in")), file(c.sent, c.written)});
        EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd("in/") + c.written) + "\"}", r.body())
            << c.sent;
        EXPECT_EQ(c.written, dir.readFile(std::string("storage/in/") + c.written)) << c.sent;
    }
    // The six expected names all differ, so six entries mean that no case overwrote another and
    // none left an extra file.
    EXPECT_EQ(6u, namesIn(sd("in")).size());
    EXPECT_EQ((std::set<std::string>{"in"}), namesIn(storage));
}

// A zero byte inside a header block would cut the name short: the part is not written.
TEST_F(Transfer, UploadHeaderBlocksWithAZeroByte) {
    // The length is needed: a std::string made from the literal alone would stop at the zero and
    // be empty.
    const std::string nul("\0", 1);
    // Read as a C string the name would be a.txt, which hides the .sh behind the zero. The part is
    // dropped instead of being written under the shortened name.
    Reply r = upload({field("destination", sd()), {"Content-Disposition: form-data; name=\"uploadedfile\"; filename=\"a.txt" +
                                                      nul + ".sh\"", "x"}});
    EXPECT_EQ(FAILURE, r.body());
    // Here the zero is in the header of the destination. That part is dropped too, so the good
    // file after it has no folder to go to.
    Reply d = upload({{"Content-Disposition: form-data; name=\"destination\"" + nul, sd()}, file("a.txt", "x")});
    EXPECT_EQ(FAILURE, d.body());
    // The zero is now in the value. Cut there, it would read as the storage root itself and the
    // upload would succeed; the empty folder at the end shows that it did not.
    Reply v = upload({field("destination", sd() + nul + "/elsewhere"), file("a.txt", "x")});
    EXPECT_EQ(FAILURE, v.body());
    EXPECT_TRUE(namesIn(storage).empty());
}

TEST_F(Transfer, UploadHeaderBlocks) {
    // Longer than the work buffer: collected whole.
    const std::string longHeaders =
        "Content-Disposition: form-data; name=\"uploadedfile\"; filename=\"long.txt\"\r\nX-Padding: " + std::string(5000, 'p');
    Reply r = upload({field("destination", sd()), {longHeaders, "content"}});
    EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd("long.txt")) + "\"}", r.body());
    EXPECT_EQ("content", dir.readFile("storage/long.txt"));
    // The parameters in another order; the first "name=" may lie inside "filename=".
    Reply swapped = upload({field("destination", sd()),
                            {"Content-Disposition: form-data; filename=\"uploadedfile\"; name=\"other\"", "x"}});
    // The field name is read from the tail of filename=, which gives "uploadedfile", so the part
    // counts as a file although its real name is "other". The same text is then the file's name on
    // disk.
    EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd("uploadedfile")) + "\"}", swapped.body());
    // A header block no form has: the upload ends.
    Reply huge = upload({field("destination", sd()), {"X-Huge: " + std::string(70000, 'h') + "\r\n" + file("h.txt", "").headers, "x"}});
    // The padding stands in front of a complete and valid file header, so only the length can be
    // the reason for the failure. About 5000 bytes of headers pass above and about 70000 do not.
    EXPECT_EQ(FAILURE, huge.body());
    EXPECT_FALSE(dir.exists("storage/h.txt"));
}

// The destination is a client path: resolved, inside the storage root, outside the data folder.
TEST_F(Transfer, UploadDestinationsOutsideTheStorageAreRefused) {
    dir.mkdir("outside");
    dir.mkdir("storage/appdata");
    dir.writeFile("storage/plain", "file");
    ASSERT_EQ(0, symlink(dir.file("outside").c_str(), sd("link").c_str()));
    // The target does not exist yet. Creating a file through this link would make target.txt
    // appear in the outside folder, which the check for an empty folder below would notice.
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
        Reply r = upload({field("destination", c.destination), file(c.filename, "x")});
        // A path that leaves the allowed area answers 403, whereas a folder that is merely missing
        // inside the storage gives the ordinary failure reply with status 200.
        EXPECT_EQ(403, r.status()) << c.destination << " " << c.filename;
    }
    EXPECT_TRUE(namesIn(dir.file("outside")).empty());
    EXPECT_TRUE(namesIn(sd("appdata")).empty());
    EXPECT_EQ("file", dir.readFile("storage/plain"));
    // A file refused after one was written: the written one is reported.
    Reply mixed = upload({field("destination", sd()), file("ok.txt", "x"), file("trap.txt", "y")});
    // The same trap.txt gives 403 when it is the first file. Once a file has been written, the
    // reply is a success that lists what was stored, so clients must compare the count with what
    // they sent.
    EXPECT_EQ(200, mixed.status());
    EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd("ok.txt")) + "\"}", mixed.body());
    EXPECT_TRUE(namesIn(dir.file("outside")).empty());
}

// A later file that cannot be created ends the upload with the files before it.
TEST_F(Transfer, UploadALaterFileThatCannotBeCreated) {
    // A folder already has the name that the second file wants.
    dir.mkdir("storage/taken");
    Reply r = upload({field("destination", sd()), file("one.txt", "1"), file("taken", "2"), file("three.txt", "3")});
    EXPECT_EQ("{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd("one.txt")) + "\"}", r.body());
    // The third file would have been possible, so its absence shows that the upload stops at the
    // failure instead of skipping one part.
    EXPECT_FALSE(dir.exists("storage/three.txt"));
    EXPECT_EQ((std::set<std::string>{"one.txt", "taken"}), namesIn(storage));
}

// The body cut at every byte of its last kilobyte, once with its true length and once with a
// Content-Length that promises more: never a success before the closing boundary, and a file
// cut off leaves the file that was there before, with no stray temporary file.
TEST_F(Transfer, UploadBodiesCutAtEveryByteOfTheLastKilobyte) {
    const std::string content = pattern(1500, 3);
    const std::string body = form(BOUNDARY, {field("destination", sd()), file("first.bin", "first"), file("cut.bin", content)});
    const std::string type = std::string("multipart/form-data; boundary=") + BOUNDARY;
    // Offset of the first dash of the closing delimiter. The search runs from the end and includes
    // the two final dashes, so it cannot stop at a delimiter between parts.
    const size_t closing = body.rfind(std::string("--") + BOUNDARY + "--");
    // After the content come a CRLF and the 35 bytes of the closing line, so the last 1024 bytes
    // hold 987 of the 1500 content bytes. The first cut thus falls 513 bytes into cut.bin, and
    // first.bin is complete in every round.
    for (size_t cut = body.size() - 1024; cut < body.size(); ++cut) {
        dir.writeFile("storage/cut.bin", "old contents");
        for (long long length : {static_cast<long long>(cut), static_cast<long long>(body.size())}) {
            Reply r = upload(body.substr(0, cut), type, length);
            const std::string what = "cut at " + std::to_string(cut) + " announcing " + std::to_string(length);
            // Two dashes, 29 boundary characters and two more dashes make 33 bytes. Only the CRLF
            // after them may be missing, so just the last two cuts of the loop count as closed.
            const bool closed = cut >= closing + strlen(BOUNDARY) + 4;
            if (closed) {
                EXPECT_NE(std::string::npos, r.body().find("\"size\":\"2\"")) << what;
            } else {
                // The reply is a failure although first.bin arrived complete and stays on disk, as
                // the list of names below shows. This differs from a later file that cannot be
                // created, where the earlier ones are reported.
                EXPECT_EQ(FAILURE, r.body()) << what;
            }
            const std::string now = dir.readFile("storage/cut.bin");
            // Either the old or the new contents may be there, because the file is finished once
            // its own delimiter has been seen, which can be before the closing dashes. A mixture
            // or a shortened file is the error this catches.
            EXPECT_TRUE(now == "old contents" || now == content) << what;
            EXPECT_EQ((std::set<std::string>{"cut.bin", "first.bin"}), namesIn(storage)) << what;
        }
    }
}

// Files that pass the ends of the reader's stream chunks and of the handler's write blocks: the
// delimiter, and content that begins like it, at every offset around a chunk's end, and sizes
// around a write block (512 kB); each file compared byte for byte, no temporary file left.
TEST_F(Transfer, UploadsAcrossChunkAndWriteBlockEdges) {
    const std::string type = std::string("multipart/form-data; boundary=") + BOUNDARY;
    // The delimiter without its last character: 32 of its 33 bytes. Followed by "Z" where the
    // boundary has "q", it makes the reader hold back nearly a whole delimiter and then give all
    // of it out as content.
    const std::string almost = (std::string("\r\n--") + BOUNDARY).substr(0, strlen(BOUNDARY) + 3);
    const std::string empty = form(BOUNDARY, {field("destination", sd()), file("f.bin", "")});
    // Where the content begins in the body. The bytes before it depend only on the destination and
    // the file name, so the offset from this empty form holds for the forms below as long as both
    // stay the same.
    const size_t contentStart = empty.find("\r\n\r\n", empty.find("filename=")) + 4;
    const std::string success =
        "{\"status\":\"success\",\"size\":\"1\",\"destination\":\"" + encoded(sd("f.bin")) + "\"}";
    const size_t chunk = MultipartHandler::CHUNK_SIZE;
    // 35, three more than the partial delimiter. At -35 the 33 bytes of the real delimiter end
    // before the edge, and at 2 they begin behind it, so the loop moves the delimiter across the
    // edge one byte at a time.
    const int shift = static_cast<int>(almost.size()) + 3;
    for (size_t edge : {chunk, 2 * chunk}) {
        for (int at = -shift; at <= 2; ++at) {
            // Length of content that puts the byte after it at offset edge + at of the body. A
            // negative at wraps when cast, but unsigned addition wraps back, so the result is
            // right as long as contentStart is smaller than edge + at.
            const size_t start = edge + static_cast<size_t>(at) - contentStart;
            const std::string what = "at " + std::to_string(at) + " from byte " + std::to_string(edge);
            // The delimiter begins at the offset; then content that only begins like it.
            for (const std::string& content :
                 {pattern(start, static_cast<unsigned>(at + shift)), pattern(start, 3) + almost + "Z" + pattern(100, 4),
                  pattern(start, 5) + "\r\n" + pattern(100, 6)}) {
                const std::string body = form(BOUNDARY, {field("destination", sd()), file("f.bin", content)});
                Reply r = upload(body, type);
                // ASSERT ends the test at the first mismatch, which keeps one error from being
                // repeated for every remaining offset.
                ASSERT_EQ(success, r.body()) << what;
                ASSERT_EQ(content, dir.readFile("storage/f.bin")) << what;
            }
        }
    }
    const size_t block = 512 * 1024;
    // One byte below, exactly at and one byte above a block, then two blocks and half a chunk, so
    // that a full block, an empty remainder and a partial remainder all occur.
    for (size_t size : {block - 1, block, block + 1, 2 * block + chunk / 2}) {
        const std::string content = pattern(size, static_cast<unsigned>(size));
        // The small file behind the large one shows that reading goes on at the right place after
        // a block edge.
        Reply r = upload({field("destination", sd()), file("big.bin", content), file("after.bin", "after")});
        EXPECT_NE(std::string::npos, r.body().find("\"size\":\"2\"")) << size;
        EXPECT_TRUE(dir.readFile("storage/big.bin") == content) << size;
        EXPECT_EQ("after", dir.readFile("storage/after.bin")) << size;
    }
    // f.bin is the file left by the loop over the offsets above.
    EXPECT_EQ((std::set<std::string>{"after.bin", "big.bin", "f.bin"}), namesIn(storage));
}

// A body longer than its Content-Length: only the announced bytes are the form.
TEST_F(Transfer, UploadReadsNoFurtherThanTheAnnouncedLength) {
    const std::string body = form(BOUNDARY, {field("destination", sd()), file("a.txt", "hello")});
    const std::string type = std::string("multipart/form-data; boundary=") + BOUNDARY;
    // The closing line has 35 bytes, so 20 fewer leave 15 of it. The missing bytes are there in
    // the stream, and a reader that ignored the announced length would find them and succeed.
    EXPECT_EQ(FAILURE, upload(body, type, static_cast<long long>(body.size() - 20)).body());
    EXPECT_FALSE(dir.exists("storage/a.txt"));
    // The opposite case: everything announced is a whole form, and what follows it must do no
    // harm.
    EXPECT_NE(std::string::npos, upload(body + "trailing bytes", type, static_cast<long long>(body.size())).body().find("success"));
}

TEST(UploadHandlerParts, HeaderValuesAndFileNames) {
    // Leading spaces and the opening quote are skipped, and the value ends at the next quote. The
    // returned string is a separate allocation that the caller has to free.
    char quoted[] = "  \"a b.txt\"; rest";
    char* v = UploadHandler::headerPropertyValue(quoted, '"');
    EXPECT_STREQ("a b.txt", v);
    free(v);
    // The opening quote is optional, but the quote character still ends the value.
    char bare[] = "plain\"tail";
    v = UploadHandler::headerPropertyValue(bare, '"');
    EXPECT_STREQ("plain", v);
    free(v);
    // An unquoted header value ends at the line break, so the following header does not get into
    // it.
    char type[] = " image/jpeg\r\nX-Other: 1";
    v = UploadHandler::headerValue(type);
    EXPECT_STREQ("image/jpeg", v);
    free(v);
    EXPECT_EQ(nullptr, UploadHandler::headerPropertyValue(nullptr, '"'));
    EXPECT_EQ(nullptr, UploadHandler::headerValue(nullptr));
    EXPECT_EQ(nullptr, UploadHandler::cpyStr(nullptr));
    char text[] = "abcabd";
    // The adjacent literals join to "abcab". The result points behind the match, not at its start,
    // which is why "d" is left of "abcabd".
    EXPECT_STREQ("d", UploadHandler::find(text, "ab" "c" "ab"));
    EXPECT_EQ(nullptr, UploadHandler::find(text, "x"));

    // decodeFormMeta gives back the part's content type and leaves the field name and the file
    // name in the object. The file name is already reduced to what follows the last backslash.
    UploadHandler h;
    char block[] = "Content-Disposition: form-data; name=\"uploadedfile\"; filename=\"pictures\\a.jpg\"\r\nContent-Type: image/jpeg";
    EXPECT_STREQ("image/jpeg", h.decodeFormMeta(block));
    EXPECT_STREQ("uploadedfile", h.name);
    EXPECT_STREQ("a.jpg", h.filename);
    char none[] = "Content-Type: text/plain";
    // Null means that the block is not a form part, even though it does have a Content-Type.
    EXPECT_EQ(nullptr, h.decodeFormMeta(none));
}

// ---------------------------------------------------------------- download

const std::string FAILURE_PAGE_TAIL = "{\"status\":\"failure\"}";

class Download : public Transfer {
protected:
    // The query is appended as it stands, so callers encode the path with q() and can add further
    // parameters in raw form.
    Reply send(const std::string& query, std::initializer_list<std::pair<std::string, std::string> > headers = {}) {
        return get("/ws/fcgiphp/ws_send_file" + query, headers);
    }
    // A failed download still has status 200. The length of 297 is made up of the 277 bytes of the
    // blank page and the 20 of the JSON tail, so it changes when either text does.
    void expectFailurePage(const Reply& r, const std::string& what) {
        EXPECT_EQ(200, r.status()) << what;
        EXPECT_EQ(std::string(::SiteTools::BLANK_PAGE) + FAILURE_PAGE_TAIL, r.body()) << what;
        EXPECT_EQ((std::vector<std::string>{"Content-Length: 297"}), r.headerLines()) << what;
    }
};

std::string rfc822(time_t t) {
    // The text is allocated by toRfc822 and has to be freed after it is copied.
    char* text = toRfc822(t);
    std::string s(text);
    free(text);
    return s;
}

TEST_F(Download, FailurePage) {
    ASSERT_EQ(277u, strlen(::SiteTools::BLANK_PAGE));
    dir.mkdir("storage/folder");
    expectFailurePage(send(""), "no file");
    expectFailurePage(send("?file=" + q(sd("missing.txt"))), "missing");
    expectFailurePage(send("?file=" + q(sd("folder"))), "folder");
    expectFailurePage(send("?file=" + q(sd("folder/"))), "folder/");
    expectFailurePage(send("?file="), "empty");
    // Root reads files whatever their permission bits say, so the unreadable case can only be
    // tested as another user.
    if (geteuid() != 0) {
        dir.writeFile("storage/secret", "x");
        chmod(sd("secret").c_str(), 0);
        expectFailurePage(send("?file=" + q(sd("secret"))), "unreadable");
    }
}

TEST_F(Download, SendsTheFileWithItsDates) {
    const std::string content = pattern(5000);
    dir.writeFile("storage/My File.mp3", content);
    struct stat st;
    ASSERT_EQ(0, stat(sd("My File.mp3").c_str(), &st));
    // The clock is read on both sides of the request because a second may pass during it. Expires
    // must then lie between before + 60 and after + 60.
    const time_t before = time(nullptr);
    Reply r = send("?file=" + q(sd("My File.mp3")));
    const time_t after = time(nullptr);
    EXPECT_EQ(200, r.status());
    EXPECT_EQ(content, r.body());
    const std::vector<std::string> lines = r.headerLines();
    // Checked with ASSERT because the lines are indexed below. The message is cut to 600 bytes so
    // that it does not print the whole binary body.
    ASSERT_EQ(6u, lines.size()) << r.raw().substr(0, 600);
    EXPECT_EQ("Content-Type: application/octet-stream", lines[0]);
    EXPECT_EQ("Last-Modified: " + rfc822(st.st_mtime), lines[1]);
    const time_t expires = decodeRFC822Date(r.header("Expires").c_str());
    EXPECT_GE(expires, before + 60);
    EXPECT_LE(expires, after + 60);
    EXPECT_EQ("Expires", lines[2].substr(0, 7));
    EXPECT_EQ("Content-Length: 5000", lines[3]);
    EXPECT_EQ("Cache-Control: public, max-age=60", lines[4]);
    EXPECT_EQ("Content-Disposition: attachment; filename=\"My File.mp3\"", lines[5]);
}

TEST_F(Download, IfModifiedSince) {
    dir.writeFile("storage/a.jpg", "jpeg");
    // Access time and modification time. A fixed value makes the expected date known: 1700000000
    // is 14 November 2023, 22:13:20 UTC, the date written out below.
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, sd("a.jpg").c_str(), times, 0));
    Reply first = send("?file=" + q(sd("a.jpg")));
    const std::string lastModified = first.header("Last-Modified");
    Reply same = send("?file=" + q(sd("a.jpg")), {{"If-Modified-Since", lastModified}});
    EXPECT_EQ(304, same.status());
    // The unchanged reply carries the date under a name with two leading underscores, and it has
    // no Content-Length.
    EXPECT_EQ((std::vector<std::string>{"__Last-Modified: " + lastModified, "Content-Type: text/html"}), same.headerLines());
    EXPECT_EQ("", same.body());
    // The same instant written in another zone is the same instant.
    EXPECT_EQ(304, send("?file=" + q(sd("a.jpg")), {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}}).status());
    // One second earlier and one second later both send the file again, so the dates are compared
    // for equality and a newer date is not enough for a 304. Text that is not a date counts as no
    // match.
    for (const std::string& other : {rfc822(1700000000 - 1), rfc822(1700000000 + 1), std::string("yesterday"), std::string("")}) {
        Reply r = send("?file=" + q(sd("a.jpg")), {{"If-Modified-Since", other}});
        EXPECT_EQ(200, r.status()) << other;
        EXPECT_EQ("jpeg", r.body()) << other;
    }
}

TEST_F(Download, ContentTypeAndDisposition) {
    dir.writeFile("storage/v.mp4", "video");
    // A requested type is used only if it has the form type/subtype, with or without complete
    // parameters; a line break, a space in the type, a missing half or a bare semicolon falls back
    // to application/octet-stream. A disposition other than inline or attachment becomes
    // attachment.
    struct Case {
        std::string query;
        std::string type;
        std::string disposition;
    } cases[] = {
        {"&mtype=video/mp4", "video/mp4", "attachment"},
        {"&mtype=" + q("video/mp4; codecs=\"avc1.42E01E\""), "video/mp4; codecs=\"avc1.42E01E\"", "attachment"},
        {"&mtype=" + q("text/html\r\nSet-Cookie: a=b"), "application/octet-stream", "attachment"},
        {"&mtype=" + q("a b/c"), "application/octet-stream", "attachment"},
        {"&mtype=video", "application/octet-stream", "attachment"},
        {"&mtype=" + q("video/"), "application/octet-stream", "attachment"},
        {"&mtype=" + q("video/mp4;"), "application/octet-stream", "attachment"},
        {"&mtype=", "application/octet-stream", "attachment"},
        {"&contentDisposition=inline", "application/octet-stream", "inline"},
        {"&contentDisposition=attachment", "application/octet-stream", "attachment"},
        {"&contentDisposition=" + q("form-data; x=\"y\""), "application/octet-stream", "attachment"},
    };
    for (const Case& c : cases) {
        Reply r = send("?file=" + q(sd("v.mp4")) + c.query);
        EXPECT_EQ(c.type, r.header("Content-Type")) << c.query;
        EXPECT_EQ(c.disposition + "; filename=\"v.mp4\"", r.header("Content-Disposition")) << c.query;
        // The response double counts headers it would not accept, so zero means that the handler
        // itself kept malformed values out.
        EXPECT_EQ(0, r.response->refusedHeaders()) << c.query;
    }
}

TEST_F(Download, FileNameByUserAgent) {
    // The agent decides whether the file name is percent-encoded or sent as quoted text. Note the
    // Android pair: the 2.3 agent gets the encoded form, the 2.2 one with FROYO in it does not,
    // although both also name Safari.
    struct Case {
        const char* agent;
        bool encoded;
    } cases[] = {
        {"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1)", true},
        {"Mozilla/5.0 (Linux; U; Android 2.3; en-us) AppleWebKit/533.1 (KHTML, like Gecko) Mobile Safari/533.1", true},
        {"Mozilla/5.0 (Linux; U; Android 2.2; FROYO) AppleWebKit/533.1 (KHTML, like Gecko) Mobile Safari/533.1", false},
        {"Mozilla/5.0 (Macintosh) AppleWebKit/537.36 (KHTML, like Gecko) Safari/537.36", false},
        {"AndroidDownloadManager/4.0", true},
        {"Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0", false},
        {"", false},
    };
    dir.writeFile("storage/My File.mp3", "x");
    // On disk the name is say "hi"\.txt, with two quotes and one backslash. In the quoted form
    // each of these gets a backslash in front; in the encoded form they become %22 and %5C.
    dir.writeFile("storage/say \"hi\"\\.txt", "x");
    for (const Case& c : cases) {
        Reply r = send("?file=" + q(sd("My File.mp3")), {{"User-agent", c.agent}});
        EXPECT_EQ(std::string("attachment; filename=\"") + (c.encoded ? "My%20File.mp3" : "My File.mp3") + "\"",
                  r.header("Content-Disposition"))
            << c.agent;
        Reply quoted = send("?file=" + q(sd("say \"hi\"\\.txt")), {{"User-agent", c.agent}});
        EXPECT_EQ(std::string("attachment; filename=\"") + (c.encoded ? "say%20%22hi%22%5C.txt" : "say \\\"hi\\\"\\\\.txt") + "\"",
                  quoted.header("Content-Disposition"))
            << c.agent;
    }
    // Without the header at all the name is treated as it is for an empty agent.
    Reply none = send("?file=" + q(sd("My File.mp3")));
    EXPECT_EQ("attachment; filename=\"My File.mp3\"", none.header("Content-Disposition"));
    // A line break in a name cannot cut the header.
    dir.writeFile("storage/two\r\nlines", "x");
    Reply broken = send("?file=" + q(sd("two\r\nlines")));
    // The line break is encoded even though no agent asked for it; the rest of the name stays as
    // it is.
    EXPECT_EQ("attachment; filename=\"two%0D%0Alines\"", broken.header("Content-Disposition"));
    EXPECT_EQ(0, broken.response->refusedHeaders());
}

TEST_F(Download, PathsOutsideTheStorageAreRefused) {
    dir.writeFile("outside/a.txt", "secret");
    dir.writeFile("storage/appdata/security.xml", "<x/>");
    ASSERT_EQ(0, symlink(dir.file("outside/a.txt").c_str(), sd("link.txt").c_str()));
    for (const std::string& path : {dir.file("outside/a.txt"), sd("../outside/a.txt"), sd("link.txt"), sd("appdata/security.xml"),
                                    std::string("/etc/passwd")}) {
        Reply r = send("?file=" + q(path));
        // The five paths are an absolute one outside, one through "..", a link that leads out, a
        // file in the data folder and a system file.
        EXPECT_EQ(403, r.status()) << path;
        EXPECT_EQ(std::string::npos, r.body().find("secret")) << path;
    }
}

// A response whose body goes nowhere: it counts, and may act on the bytes it receives or fail
// like a client that went away.
class CountingResponse : public vt::FakeResponse {
public:
    // Takes the place of a client connection without storing the body, so a response of several
    // gigabytes needs no memory.
    struct Sink : std::streambuf {
        long long count = 0;
        // A negative value turns the limit off.
        long long failAfter = -1;
        // Called after each accepted write with the total so far, which lets a test change the
        // file in the middle of a transfer.
        std::function<void(long long)> onWrite;
        std::streamsize xsputn(const char*, std::streamsize n) override {
            // Accepting nothing makes the stream go bad, which is how the handler notices that the
            // client has left. The check comes before the count is raised, so a write that starts
            // below the limit is still taken whole.
            if (failAfter >= 0 && count >= failAfter) return 0;
            count += n;
            if (onWrite) onWrite(count);
            return n;
        }
        // Single characters take the same way as blocks. The null pointer is harmless because
        // xsputn does not look at the bytes.
        int overflow(int c) override { return c == EOF ? 0 : (xsputn(nullptr, 1) == 1 ? c : EOF); }
    };
    CountingResponse() : _body(&_sink) {}
    void commitHeaders() override {
        // The base class runs first, while _committed is still false. If it asks for the output
        // stream while committing, it gets its own, and only what is written afterwards reaches
        // the counter.
        FakeResponse::commitHeaders();
        _committed = true;
    }
    std::ostream& outputStream() override { return _committed ? _body : FakeResponse::outputStream(); }
    Sink& sink() { return _sink; }

private:
    Sink _sink;
    std::ostream _body;
    bool _committed = false;
};

// The total includes the entries "." and ".." and the descriptor opened for the listing itself. It
// is therefore only good for comparing one call with another.
int openFiles() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d && readdir(d)) ++n;
    if (d) closedir(d);
    return n;
}

TEST_F(Download, FilesLargerThanTwoGigabytes) {
    const std::string path = sd("big.bin");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // More than 2^32, so a length kept in 32 bits would come out as 705032704. ftruncate sets the
    // size without writing the data, which keeps the test fast.
    const long long size = 5000000000LL;
    ASSERT_EQ(0, ftruncate(fd, size));
    close(fd);
    vt::FakeRequest req;
    req.setTarget("/ws/fcgiphp/ws_send_file?file=" + q(path));
    CountingResponse response;
    // The client goes away after a few megabytes: the handler stops there.
    response.sink().failAfter = 4 << 20;
    const int before = openFiles();
    ::SiteTools::handleSystemRequest(req, response);
    EXPECT_EQ("5000000000", response.header("Content-Length"));
    // The exact figure holds because the handler's writes add up to precisely 4194304 before the
    // sink refuses one. A write size that does not divide it would end a little higher.
    EXPECT_EQ(4 << 20, response.sink().count);
    // The file must also be closed on the way out after a failed write.
    EXPECT_EQ(before, openFiles());
}

TEST_F(Download, FilesThatChangeWhileSent) {
    const std::string content = pattern(20000);
    for (bool grow : {false, true}) {
        dir.writeFile("storage/changing.bin", content);
        vt::FakeRequest req;
        req.setTarget("/ws/fcgiphp/ws_send_file?file=" + q(sd("changing.bin")));
        CountingResponse response;
        bool changed = false;
        const std::string path = sd("changing.bin");
        // Changes the file once, after the first write, when the length has already been announced
        // from the old size.
        response.sink().onWrite = [&](long long) {
            if (changed) return;
            changed = true;
            if (grow) {
                FILE* f = fopen(path.c_str(), "ab");
                fputs(std::string(10000, 'g').c_str(), f);
                fclose(f);
            } else {
                // Inside a lambda a failing ASSERT leaves only the lambda; the test itself carries
                // on.
                ASSERT_EQ(0, truncate(path.c_str(), 3000));
            }
        };
        ::SiteTools::handleSystemRequest(req, response);
        EXPECT_EQ("20000", response.header("Content-Length"));
        // Never more than announced; a file that shrank ends the body early.
        EXPECT_EQ(grow ? 20000 : 3000, response.sink().count) << grow;
    }
}

TEST_F(Download, PiecesAndOpenFiles) {
    dir.writeFile("storage/a.bin", pattern(5000));
    const int before = openFiles();
    // A descriptor leaked by each request would leave 50 more open at the end.
    for (int i = 0; i < 50; ++i) {
        Reply r = send("?file=" + q(sd("a.bin")));
        ASSERT_EQ(pattern(5000), r.body());
    }
    EXPECT_EQ(before, openFiles());
}

// ---------------------------------------------------------------- wallpaper

TEST(WallpaperParts, Dimensions) {
    // The order of the two keys does not matter, and a number ends at its first foreign character,
    // so 12px gives 12. If either value is missing both stay -1, even when the other could be
    // read.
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
    // Pictures are scaled down to fit 480x800 with their proportions kept and fractions dropped:
    // 2048x1536 gives 1536 * 480 / 2048 = 360, and 480x801 is limited by its height, 480 * 800 /
    // 801 = 479. Smaller pictures are not enlarged, and an unknown size passes through as -1x-1.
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
        // The starting "x" shows that the function appends and does not replace.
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
    // The text before the number, "/some/card/outImage-", has 20 characters, and ".png" has 4,
    // hence 20 and size - 24.
    const std::string number = a.substr(20, a.size() - 24);
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(std::string::npos, number.find_first_not_of("0123456789")) << a;
    // Two calls in direct succession must not share a name, or two requests could overwrite each
    // other's picture.
    EXPECT_NE(a, b);
}

// The device state and image services of this phone, played by one loopback server.
class PhoneServices {
public:
    PhoneServices()
        : server([this](Peer& peer) {
              std::string head;
              // One connection may carry several requests, so the loop goes on until the peer
              // sends no more or the reply asks to close.
              while (peer.readRequest(&head)) {
                  const std::string line = head.substr(0, head.find("\r\n"));
                  // The text between the first and the last space of the request line: "GET /a
                  // HTTP/1.1" gives "/a".
                  const std::string target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
                  std::string reply = answer(line.substr(0, line.find(' ')), target);
                  // "CLOSE:" before a reply: the connection ends after it.
                  const bool closing = reply.compare(0, 6, "CLOSE:") == 0;
                  // The marker is cut off before sending. Closing right after a reply whose
                  // Content-Length is larger than its body makes it look like a broken connection.
                  if (!peer.send(closing ? reply.substr(6) : reply) || closing) return;
              }
          }) {}

    // The four answers can be replaced by a test before it sends its request. Each receives the
    // request target and returns a complete HTTP reply, headers included.
    std::function<std::string(const std::string&)> dimensions = [](const std::string&) {
        return ok("{\"height\":800,\"width\":480}");
    };
    std::function<std::string(const std::string&)> details = [](const std::string&) {
        return ok("{\"height\":1536,\"width\":2048}");
    };
    std::function<std::string(const std::string&)> thumbnail = [](const std::string&) {
        // Sent in two chunks of 5 and 3 bytes, so the picture is "PNG-1-ok" only if the chunk
        // framing has been removed.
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
        std::lock_guard<std::mutex> g(lock);
        wallpaperPaths.push_back(path);
        wallpaperBytes.push_back(f ? bytes : "<missing>");
        return ok("");
    };

    // The exact Content-Length tells the client where the body ends, so the connection can stay
    // open for another request.
    static std::string ok(const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/x-javascript; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // The body has exactly the 8 bytes announced. Change one and the other has to follow.
    static std::string status(int code) {
        return "HTTP/1.1 " + std::to_string(code) + " No\r\nContent-Length: 8\r\n\r\nno, sir.";
    }

    std::vector<std::string> lines() const { return server.requestLines(); }

    LoopbackServer server;
    std::mutex lock;
    std::vector<std::string> wallpaperPaths;
    std::vector<std::string> wallpaperBytes;

private:
    // Method and path prefix must both match. An unexpected request gets a 404, but it still
    // appears in lines(), where the counts in the tests reveal it.
    std::string answer(const std::string& method, const std::string& target) {
        if (method == "GET" && target.rfind("/ws/system/homescreen/dimensions", 0) == 0) return dimensions(target);
        if (method == "GET" && target.rfind("/ws/mm/img/details/", 0) == 0) return details(target);
        if (method == "GET" && target.rfind("/ws/mm/img/thumbnail/", 0) == 0) return thumbnail(target);
        if (method == "PUT" && target.rfind("/ws/system/homescreen/wallpaper?", 0) == 0) return wallpaper(target);
        return status(404);
    }
};

class Wallpaper : public Transfer {
protected:
    Wallpaper() {
        dir.mkdir("storage/DCIM");
        dir.writeFile("storage/DCIM/a b.jpg", "jpeg");
        // The temporary picture goes to this folder. Pointing it at the storage root lets the
        // tests spot a leftover by listing that folder.
        config.set("SDCARD_FOLDER", storage);
    }
    Reply setWallpaper(const std::string& query) {
        // The port given here is the one the request claims to have come in on. The plugin calls
        // the phone's services on the same port of the loopback address, which leads it to the
        // test's own server.
        return request("GET", "/ws/fcgiphp/set_as_wallpaper" + query, {}, "", services.server.port());
    }
    std::string port() const { return std::to_string(services.server.port()); }
    PhoneServices services;
};

TEST_F(Wallpaper, TheFourRequestsInOrder) {
    Reply r = setWallpaper("?path=" + q(sd("DCIM/a b.jpg")));
    EXPECT_EQ(200, r.status());
    EXPECT_EQ((std::vector<std::string>{"Cache-Control: no-cache, no-store, max-age=0, must-revalidate",
                                        "Expires: Mon, 26 Jul 1997 05:00:00 GMT", "Pragma: no-cache", "Content-Length: 0",
                                        "Content-Type: text/html"}),
              r.headerLines());
    EXPECT_EQ("", r.body());
    const std::vector<std::string> lines = services.lines();
    ASSERT_EQ(4u, lines.size());
    const std::string image = encoded(sd("DCIM/a b.jpg"));
    EXPECT_EQ("GET /ws/system/homescreen/dimensions HTTP/1.1", lines[0]);
    EXPECT_EQ("GET /ws/mm/img/details/" + image + " HTTP/1.1", lines[1]);
    // 480x360 is the 2048x1536 of the details reply fitted into the 480x800 of the dimensions
    // reply.
    const std::string prefix = "GET /ws/mm/img/thumbnail/480x360/FF000000/file/" + image + "/outImage-";
    ASSERT_EQ(0u, lines[2].find(prefix)) << lines[2];
    // Goes back 9 characters to include "outImage-" and drops the 9 of " HTTP/1.1" at the end,
    // which leaves the bare file name with its random part.
    const std::string name = lines[2].substr(prefix.size() - 9, lines[2].size() - (prefix.size() - 9) - 9);
    EXPECT_EQ(".png", name.substr(name.size() - 4)) << name;
    // The path is sent without encoding here, unlike the picture's path in the two requests before
    // it.
    EXPECT_EQ("PUT /ws/system/homescreen/wallpaper?path=" + storage + "/" + name + " HTTP/1.1", lines[3]);
    ASSERT_EQ(1u, services.wallpaperBytes.size());
    // The picture was in place while the wallpaper was set, and is gone afterwards.
    EXPECT_EQ("PNG-1-ok", services.wallpaperBytes[0]);
    EXPECT_FALSE(dir.exists("storage/" + name));
    EXPECT_EQ((std::set<std::string>{"DCIM"}), namesIn(storage));
    // Every request carries the loopback host; the thumbnail and the wallpaper share a connection.
    EXPECT_NE(std::string::npos, services.server.requests()[2].find("\r\nConnection: Keep-Alive\r\n"));
    EXPECT_EQ(3, services.server.connections());
}

TEST_F(Wallpaper, FailuresAnswer400AndLeaveNoPicture) {
    struct Case {
        const char* what;
        std::function<void(PhoneServices&)> setup;
        // How many requests reach the services before the handler gives up: 1 if the screen size
        // fails, 3 if the thumbnail fails, 4 if only the last step does.
        size_t requests;
    } cases[] = {
        {"no screen size", [](PhoneServices& s) { s.dimensions = [](const std::string&) { return PhoneServices::status(500); }; }, 1},
        {"a screen size cut off",
         [](PhoneServices& s) {
             // Promises 50 bytes, sends 4 and closes.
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
                 return std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-3\r\nPNG\r\n0\r\n\r\n");
             };
         },
         3},
        {"the wallpaper refused",
         [](PhoneServices& s) { s.wallpaper = [](const std::string&) { return PhoneServices::status(500); }; }, 4},
    };
    for (const Case& c : cases) {
        // A new server for every case starts with an empty request list, so the count below
        // belongs to this case alone. The request is therefore sent to its port and not through
        // setWallpaper, which uses the fixture's server.
        PhoneServices fresh;
        c.setup(fresh);
        Reply r = request("GET", "/ws/fcgiphp/set_as_wallpaper?path=" + q(sd("DCIM/a b.jpg")), {}, "", fresh.server.port());
        EXPECT_EQ(400, r.status()) << c.what;
        EXPECT_EQ((std::vector<std::string>{"Cache-Control: no-cache, no-store, max-age=0, must-revalidate",
                                            "Expires: Mon, 26 Jul 1997 05:00:00 GMT", "Pragma: no-cache"}),
                  r.headerLines())
            << c.what;
        EXPECT_EQ(c.requests, fresh.lines().size()) << c.what;
        // Also covers the cases in which part of the thumbnail had already arrived: the temporary
        // picture is removed on failure as well.
        EXPECT_EQ((std::set<std::string>{"DCIM"}), namesIn(storage)) << c.what;
    }
}

TEST_F(Wallpaper, WithoutAPathOrAnImageSize) {
    Reply none = setWallpaper("");
    EXPECT_EQ(400, none.status());
    EXPECT_FALSE(none.hasHeader("Content-Length"));
    EXPECT_FALSE(none.hasHeader("Content-Type"));
    // Only the three cache headers are left.
    EXPECT_EQ(3u, none.headerLines().size());
    EXPECT_TRUE(services.lines().empty());

    // The image service does not know the picture: the thumbnail is asked for -1x-1.
    services.details = [](const std::string&) { return PhoneServices::status(404); };
    Reply r = setWallpaper("?path=" + q(sd("DCIM/a b.jpg")));
    // Unlike a missing screen size, a missing image size does not end the request.
    EXPECT_EQ(200, r.status());
    ASSERT_EQ(4u, services.lines().size());
    EXPECT_EQ(0u, services.lines()[2].find("GET /ws/mm/img/thumbnail/-1x-1/FF000000/file/")) << services.lines()[2];
}

TEST_F(Wallpaper, PicturesOutsideTheStorageAreRefused) {
    dir.writeFile("outside/p.jpg", "jpeg");
    Reply r = setWallpaper("?path=" + q(dir.file("outside/p.jpg")));
    EXPECT_EQ(403, r.status());
    // The path is checked before the first request goes out, so the services do not hear of a
    // refused picture.
    EXPECT_TRUE(services.lines().empty());
}

TEST_F(Wallpaper, NoPlaceForTheTemporaryPicture) {
    config.set("SDCARD_FOLDER", sd("missing"));
    Reply r = setWallpaper("?path=" + q(sd("DCIM/a b.jpg")));
    EXPECT_EQ(400, r.status());
    // The sizes were asked for; no thumbnail, no wallpaper.
    EXPECT_EQ(2u, services.lines().size());
    EXPECT_FALSE(dir.exists("storage/missing"));
}

TEST(WallpaperParts, BaseUrlOfThePhone) {
    // The default HTTP port is left out of the address; any other is appended.
    EXPECT_EQ("http://127.0.0.1", ::SiteTools::loopbackBaseUrl(80));
    EXPECT_EQ("http://127.0.0.1:6789", ::SiteTools::loopbackBaseUrl(6789));
}

}  // namespace
