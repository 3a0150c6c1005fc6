// Deliverable: svcbase. File resources (entity tags, 304, x-sendfile, Content-Disposition),
// resource lists and string lists.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "FileResource.h"
#include "StringArrayList.h"
#include "vorla/testing/HttpDoubles.h"
#include "vorla/testing/Testing.h"

using CommonPlugin::FileResource;
using vorla::testing::FakeRequest;
using vorla::testing::FakeResponse;

namespace {

// Drives FileResource through fake requests and responses, and checks the complete reply it gives
// for a file: status, headers in order, entity tag and the x-sendfile path that leaves the body to
// the web server. read takes a path from the query and send answers with the file at the stored
// path. The later tests cover shared ownership in FileResourceList and adding to StringArrayList.
// Files that must exist are made in a TempDir.
typedef std::vector<std::pair<std::string, std::string> > Headers;

FileResource resource(const std::string& path, const std::string& revision, const std::string& mime = "audio/mpeg") {
    FileResource r;
    r.path = path;
    r.revision = revision;
    r.mimeType = mime;
    return r;
}

TEST(SvcbaseFileResource, SendAnswers304OnlyForTheExactTag) {
    // The header is compared byte for byte with W"7", so a trailing space, a small "w" or a
    // missing prefix gives the full reply. "*" gets no wildcard meaning either.
    struct Row {
        const char* ifNoneMatch;  // null: no header
        bool notModified;
    } rows[] = {
        {"W\"7\"", true},  {"\"7\"", false}, {"W\"7\" ", false}, {"w\"7\"", false},
        {"W\"70\"", false}, {"*", false},     {"", false},        {nullptr, false},
    };
    for (const Row& r : rows) {
        FileResource file = resource("/sdcard/Music/song one.mp3", "7");
        FakeRequest request;
        // The null row sends no header at all, which is a different case from the row with an
        // empty one.
        if (r.ifNoneMatch) request.setHeader("If-None-Match", r.ifNoneMatch);
        FakeResponse response;
        // True means that the request was answered, whether with 304 or with 200.
        EXPECT_TRUE(file.send(request, response));
        if (r.notModified) {
            EXPECT_EQ("Status: 304\r\n\r\n", response.raw());
            continue;
        }
        // An ordered list of pairs, so the order and spelling of the headers are checked along
        // with their values.
        const Headers want = {
            {"Content-Type", "audio/mpeg"},
            {"Content-Disposition", "attachment; filename=\"song one.mp3\""},
            {"Etag", "W\"7\""},
            {"Cache-Control", "private, must-revalidate, max-age=0"},
            {"x-sendfile", "/sdcard/Music/song one.mp3"},
        };
        EXPECT_EQ(200, response.status()) << (r.ifNoneMatch ? r.ifNoneMatch : "(none)");
        EXPECT_EQ(want, response.headers());
        EXPECT_TRUE(response.committed());
        EXPECT_EQ("", response.body()) << "lighttpd sends the file";
        EXPECT_EQ("Status: 200\r\n", response.raw().substr(0, 13)) << "status first";
    }
}

TEST(SvcbaseFileResource, EmptyRevisionComesFromTheFile) {
    vorla::testing::TempDir dir;
    std::string path = dir.writeFile("clip.mp4", "not really a video");
    // With an empty revision, send has to derive one from the file, so the file must really exist
    // here.
    FileResource file = resource(path, "", "video/mp4");

    FakeRequest first;
    FakeResponse answer;
    ASSERT_TRUE(file.send(first, answer));
    std::string tag = answer.header("Etag");
    std::string revision;
    ASSERT_TRUE(Container::Filesystem::getUniqueRevision(path, &revision));
    EXPECT_EQ("W\"" + revision + "\"", tag);
    // If send stored the derived revision, later replies would keep using it even after the file
    // had changed.
    EXPECT_EQ("", file.revision) << "the revision is for this reply only";

    FakeRequest again;
    // The file has not been touched in between, so the same revision is derived again and the tag
    // from the first reply matches.
    again.setHeader("If-None-Match", tag);
    FakeResponse notModified;
    ASSERT_TRUE(file.send(again, notModified));
    EXPECT_EQ("Status: 304\r\n\r\n", notModified.raw());
}

TEST(SvcbaseFileResource, MissingFileWithoutRevisionIs500) {
    vorla::testing::TempDir dir;
    // The path is never created and the revision is empty, so send needs the file and fails. With
    // a revision given, as in the tests on /sdcard paths, the file need not be there.
    FileResource file = resource(dir.file("gone.mp3"), "");
    FakeRequest request;
    FakeResponse response;
    EXPECT_FALSE(file.send(request, response));
    EXPECT_EQ(500, response.status());
    EXPECT_EQ("file does not exist", response.body());
    EXPECT_FALSE(response.hasHeader("x-sendfile"));
}

TEST(SvcbaseFileResource, FileNamesAreQuotedInContentDisposition) {
    struct Row {
        const char* path;
        const char* disposition;
    } rows[] = {
        {"/sdcard/a.txt", "attachment; filename=\"a.txt\""},
        {"/sdcard/say \"hi\".txt", "attachment; filename=\"say \\\"hi\\\".txt\""},
        {"/sdcard/back\\slash;x=y.txt", "attachment; filename=\"back\\\\slash;x=y.txt\""},
        {"/sdcard/caf\xC3\xA9.txt", "attachment; filename=\"caf\xC3\xA9.txt\""},
    };
    // Only the last path component becomes the file name. Quotes and backslashes get a backslash
    // in front, while ";", "=" and UTF-8 bytes stay as they are inside the quotes. x-sendfile
    // carries the whole path without any quoting.
    for (const Row& r : rows) {
        FileResource file = resource(r.path, "1", "text/plain");
        FakeRequest request;
        FakeResponse response;
        ASSERT_TRUE(file.send(request, response));
        EXPECT_EQ(r.disposition, response.header("Content-Disposition"));
        EXPECT_EQ(r.path, response.header("x-sendfile"));
    }
}

TEST(SvcbaseFileResource, PathWithLineBreakIsNotAnsweredAsEmptySuccess) {
    // A line break in a header value would end that header and start another. The revision is
    // given, so the failure comes from the path text and not from looking up the file.
    FileResource file = resource("/sdcard/evil\r\nX-Injected: 1", "1");
    FakeRequest request;
    FakeResponse response;
    EXPECT_FALSE(file.send(request, response));
    EXPECT_EQ(500, response.status());
    EXPECT_EQ(std::string::npos, response.raw().find("X-Injected: 1\r\n"));
}

TEST(SvcbaseFileResource, ReadTakesThePathParameter) {
    vorla::testing::TempDir dir;
    std::string existing = dir.writeFile("ring tone.ogg", "ogg");
    std::string folder = dir.mkdir("folder");
    struct Row {
        // An absent and an empty path parameter count as the same error, and a folder is reported
        // like a missing file. The good path is URL-encoded because its name contains a space.
        std::string query;
        bool ok;
        const char* error;
    } rows[] = {
        {"", false, "missing path to ringtone file"},
        {"path=", false, "missing path to ringtone file"},
        {"other=" + existing, false, "missing path to ringtone file"},
        {"path=" + dir.file("nothing.ogg"), false, "path does not exist"},
        {"path=" + folder, false, "path does not exist"},
        {"path=" + Container::StringUtility::urlEncode(existing), true, nullptr},
    };
    for (const Row& r : rows) {
        // Starting values that no row supplies, so it shows which fields read changes: only the
        // path, and only on success.
        FileResource file = resource("/old/path", "rev", "audio/ogg");
        FakeRequest request;
        request.setQuery(r.query);
        FakeResponse response;
        EXPECT_EQ(r.ok, file.read(request, response)) << r.query;
        if (r.ok) {
            EXPECT_EQ(existing, file.path);
            EXPECT_EQ("audio/ogg", file.mimeType);
            EXPECT_EQ("rev", file.revision);
            // A successful read leaves the response untouched, so the caller still has to answer.
            EXPECT_EQ("", response.raw()) << "nothing written on success";
        } else {
            EXPECT_EQ("/old/path", file.path);
            EXPECT_EQ(400, response.status());
            EXPECT_EQ(r.error, response.body());
        }
    }
}

TEST(SvcbaseFileResource, ListsShareTheirResources) {
    Container::SharedPtr<FileResource> a(new FileResource());
    a->name = "a";
    EXPECT_EQ(0u, a->size);
    EXPECT_EQ(0, a->lastModifiedTimestamp);
    EXPECT_FALSE(a->isFolder);
    EXPECT_EQ(0u, a->numItems);
    {
        CommonPlugin::FileResourceList list;
        list.add(a);
        list.add(Container::SharedPtr<FileResource>(new FileResource()));
        // One reference is held by a and one by the list, so the list shares the resource and does
        // not copy it.
        EXPECT_EQ(2, a.useCount());
        EXPECT_EQ(2u, list.count());
        EXPECT_EQ(0u, list.size) << "add does not change the matched count";
        EXPECT_EQ(a.get(), list.begin()->get());
    }
    // The list went out of scope above and gave up its reference.
    EXPECT_EQ(1, a.useCount());

    // Held as the abstract resource, the last release deletes the file resource.
    Container::SharedPtr<CommonPlugin::Resource> base(a);
    a.reset();
    // The base pointer shares the count of a, so after the reset it is the only owner left.
    EXPECT_EQ(1, base.useCount());
}

TEST(SvcbaseStringArrayList, AddsCopiesInOrder) {
    CommonPlugin::StringArrayList list;
    list.add("one");
    list.add("two");
    // list[0] refers into the list's own storage, which may move as it grows; add must copy the
    // text before the old storage goes away.
    for (int i = 0; i < 100; ++i) list.add(list[0]);  // an element of the same list, while it grows
    ASSERT_EQ(102u, list.size());
    EXPECT_EQ("two", list[1]);
    for (size_t i = 2; i < list.size(); ++i) ASSERT_EQ("one", list[i]);
}

}  // namespace
