// Deliverable: mediaplugin. Folder listings over real temporary trees: filters, depth, words,
// sort orders, paging, media folder summaries, revisions with inotify, and bad input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "MediaPluginHarness.h"

using namespace mediatest;

namespace {

// Stamps whole seconds, with nanoseconds at zero, so that dates and tags can be compared as plain
// numbers. AT_SYMLINK_NOFOLLOW dates a link itself instead of its target. The ASSERT leaves this
// helper alone: the calling test is marked failed but runs on.
void setMtime(const std::string& path, time_t t) {
    struct timespec times[2];
    times[0].tv_sec = t;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
}

// The "name" members of a listing, in order.
std::vector<std::string> names(const std::string& body) {
    std::vector<std::string> r;
    const std::string key = "{\"name\":\"";
    // After each hit p moves past the key to the start of the name, and the name runs to the next
    // quote. That holds for the plain names used here; a name with an escaped quote would be cut
    // short.
    for (size_t p = body.find(key); p != std::string::npos; p = body.find(key, p)) {
        p += key.size();
        r.push_back(body.substr(p, body.find('"', p) - p));
    }
    return r;
}

// Search expressions hold spaces and colons, as in "filter:folder maxDepth:5", which must be
// encoded to travel as one query value.
std::string encode(const std::string& s) { return Container::StringUtility::urlEncode(s); }

// Builds the same small tree for each test, with sizes and dates chosen so that every sort order
// has one possible result and the newest visible file is known. Tests add to the tree through dir
// and read it back through get(), so both the walk and the update after a change are exercised on
// real files.
class FileListingTest : public MediaPluginTest {
protected:
    void SetUp() override {
        MediaPluginTest::SetUp();
        root = dir.mkdir("phone");
        // The storage root is the parent of "phone", so sibling folders that tests create, such as
        // "other" or "links", can be listed as well.
        config.set("STORAGE_ROOTS", dir.path());
        write("phone/a.txt", "abc", 1000);
        write("phone/B.jpg", "12345", 3000);
        write("phone/c.mp4", "v", 2000);
        // This file and tfsinfo.tif must stay out of listings. Their date, 9000, is the newest in
        // the tree, so counting either would turn the tag of the whole tree from 4000 into 9000
        // and put it first in date order.
        write("phone/.hidden.jpg", "h", 9000);
        write("phone/tfsinfo.tif", "t", 9000);
        write("phone/sub/d.png", "dd", 4000);
        write("phone/sub/Concatenate.mp3", "m", 500);
        write("phone/sub/deep/e.jpg", "e", 600);
        write("phone/nomedia/f.jpg", "f", 700);
        // The marker keeps f.jpg out of the picture filter and the picture folder summary, while
        // unfiltered listings still show it.
        write("phone/nomedia/.nomedia", "", 700);
        // Folder dates come last, since creating a file inside a folder moves that folder's date
        // to the present.
        setMtime(dir.file("phone/sub/deep"), 1200);
        setMtime(dir.file("phone/sub"), 1500);
        setMtime(dir.file("phone/nomedia"), 1100);
        setMtime(root, 900);
    }

    // Parent folders need no separate step, as writeFile makes "phone/sub/deep" on the way. The
    // new file's folder gets the present date, so a test that relies on a folder date sets it
    // again afterwards.
    void write(const std::string& rel, const std::string& text, time_t mtime) {
        setMtime(dir.writeFile(rel, text), mtime);
    }

    // path is absolute and brings its own leading slash; query is appended as it stands, so
    // callers encode it first.
    std::string url(const std::string& path, const std::string& query = "") const {
        return "/ws/content/files" + path + (query.empty() ? "" : "?" + query);
    }

    // Returns just the names, in reply order. The default sort makes results comparable in order;
    // passing an empty string for more leaves the sort parameter out and so tests the handler's
    // default order. The status check is not fatal, so a failing case still reports its names.
    std::vector<std::string> list(const std::string& searchQuery, const std::string& more = "sort=file-name-ascending") {
        PluginReply r = get(url(root, "searchQuery=" + encode(searchQuery) + (more.empty() ? "" : "&" + more)));
        EXPECT_EQ(200, r.status()) << searchQuery << " " << r.body();
        return names(r.body());
    }

    vorla::testing::TempDir dir;
    vorla::testing::ScopedConfig config;
    std::string root;
};

typedef std::vector<std::string> Names;

// Pins the exact bytes, because clients see member order and number format. Names sort by byte
// value, which puts "B.jpg" (0x42) before "a.txt" (0x61). Depth 1 reaches the files directly in
// the folder and leaves out "sub" and "nomedia", as no filter asks for folders.
TEST_F(FileListingTest, ListingIsByteExactWithTag) {
    PluginReply r = get(url(root, "sort=file-name-ascending&searchQuery=maxDepth:1"));
    ASSERT_EQ(200, r.status());
    EXPECT_EQ("{\"items\":["
              "{\"name\":\"B.jpg\",\"folder\":\"" + root + "\",\"size\":5,\"numItems\":0,\"mimeType\":\"image/jpeg\",\"lastModifiedTimestamp\":3000},"
              "{\"name\":\"a.txt\",\"folder\":\"" + root + "\",\"size\":3,\"numItems\":0,\"mimeType\":\"text/plain\",\"lastModifiedTimestamp\":1000},"
              "{\"name\":\"c.mp4\",\"folder\":\"" + root + "\",\"size\":1,\"numItems\":0,\"mimeType\":\"video/mp4\",\"lastModifiedTimestamp\":2000}"
              "],\"size\":3}",
              r.body());
    // The comparison covers the order of the headers as well as their presence.
    EXPECT_EQ((Names{"Content-Type", "ETag", "Cache-Control"}), r.headerNames());
    // The tag is the newest date within the listed depth: 3000 from B.jpg here, against 4000 from
    // sub/d.png for the whole tree below.
    EXPECT_EQ("W\"3000\"", r.header("ETag"));
    EXPECT_EQ("private, must-revalidate, max-age=0", r.header("Cache-Control"));
    EXPECT_EQ("W\"4000\"", get(url(root)).header("ETag"));  // the whole tree
}

// Each row sends one search expression and expects the names in byte order. Terms with a known
// prefix set the filter or the depth, and the remaining words are matched against names.
TEST_F(FileListingTest, FiltersDepthAndWords) {
    struct Case {
        const char* query;
        Names expected;
    };
    // An unknown filter acts like none. filter:folder yields "sub" alone, even with maxDepth:5,
    // while file-folder also brings in "deep" and "nomedia". Depth 1 is the folder itself and
    // depth 2 adds f.jpg and the files of "sub"; 0, a non-number and 4294967295 all give an empty
    // list, not an unlimited one. Words ignore case and match inside a name ("cat" finds
    // Concatenate.mp3), and one matching word is enough: "zzz png" finds d.png. Folders stay in a
    // file-folder listing even when no word matches them.
    const Case cases[] = {
        {"", {"B.jpg", "Concatenate.mp3", "a.txt", "c.mp4", "d.png", "e.jpg", "f.jpg"}},
        {"filter:any", {"B.jpg", "Concatenate.mp3", "a.txt", "c.mp4", "d.png", "e.jpg", "f.jpg"}},
        {"filter:bogus", {"B.jpg", "Concatenate.mp3", "a.txt", "c.mp4", "d.png", "e.jpg", "f.jpg"}},
        {"filter:picture", {"B.jpg", "d.png", "e.jpg"}},
        {"filter:video", {"c.mp4"}},
        {"filter:folder", {"sub"}},
        {"filter:folder maxDepth:5", {"sub"}},
        {"filter:file-folder", {"B.jpg", "Concatenate.mp3", "a.txt", "c.mp4", "d.png", "deep", "e.jpg", "f.jpg", "nomedia", "sub"}},
        {"maxDepth:1", {"B.jpg", "a.txt", "c.mp4"}},
        {"maxDepth:2", {"B.jpg", "Concatenate.mp3", "a.txt", "c.mp4", "d.png", "f.jpg"}},
        {"filter:file-folder maxDepth:1", {"B.jpg", "a.txt", "c.mp4", "nomedia", "sub"}},
        {"maxDepth:0", {}},
        {"maxDepth:abc", {}},
        {"maxDepth:4294967295", {}},
        {"filter:picture maxDepth:0", {}},
        {"cat", {"Concatenate.mp3"}},
        {"JPG", {"B.jpg", "e.jpg", "f.jpg"}},
        {"zzz png", {"d.png"}},
        {"filter:file-folder zzz", {"deep", "nomedia", "sub"}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, list(c.query)) << c.query;
}

TEST_F(FileListingTest, SortOrders) {
    struct Case {
        const char* sort;
        const char* query;
        Names expected;
    };
    // At depth 1 the sizes are c.mp4 1, a.txt 3, B.jpg 5 and the dates a.txt 1000, c.mp4 2000,
    // B.jpg 3000. No sort parameter, lastModifiedTimeStamp and title-ascending all give newest
    // first. Types sort as text: image/jpeg, text/plain, video/mp4. Both FolderThenFile orders put
    // folders first by ascending name; the files then go by descending name in the alpha variant
    // and by ascending type in the other.
    const Case cases[] = {
        {"file-size-ascending", "maxDepth:1", {"c.mp4", "a.txt", "B.jpg"}},
        {"file-size-descending", "maxDepth:1", {"B.jpg", "a.txt", "c.mp4"}},
        {"file-name-ascending", "maxDepth:1", {"B.jpg", "a.txt", "c.mp4"}},
        {"file-name-descending", "maxDepth:1", {"c.mp4", "a.txt", "B.jpg"}},
        {"file-date-ascending", "maxDepth:1", {"a.txt", "c.mp4", "B.jpg"}},
        {"file-date-descending", "maxDepth:1", {"B.jpg", "c.mp4", "a.txt"}},
        {"lastModifiedTimeStamp", "maxDepth:1", {"B.jpg", "c.mp4", "a.txt"}},
        {"", "maxDepth:1", {"B.jpg", "c.mp4", "a.txt"}},
        {"title-ascending", "maxDepth:1", {"B.jpg", "c.mp4", "a.txt"}},
        {"file-mimetype-ascending", "maxDepth:1", {"B.jpg", "a.txt", "c.mp4"}},
        {"file-mimetype-descending", "maxDepth:1", {"c.mp4", "a.txt", "B.jpg"}},
        {"alphaFolderThenFile", "filter:file-folder maxDepth:1", {"nomedia", "sub", "c.mp4", "a.txt", "B.jpg"}},
        {"mimetypeFolderThenFile", "filter:file-folder maxDepth:1", {"nomedia", "sub", "B.jpg", "a.txt", "c.mp4"}},
        {"file-date-descending", "", {"d.png", "B.jpg", "c.mp4", "a.txt", "f.jpg", "e.jpg", "Concatenate.mp3"}},
    };
    for (const Case& c : cases) {
        // An empty sort drops the parameter altogether instead of sending "sort=" with no value.
        const std::string more = *c.sort ? std::string("sort=") + c.sort : std::string();
        EXPECT_EQ(c.expected, list(c.query, more)) << c.sort;
    }
}

TEST_F(FileListingTest, AlphaFolderThenFileIgnoresCaseForFoldersOnly) {
    const std::string other = dir.mkdir("other");
    dir.mkdir("other/b");
    dir.mkdir("other/A");
    dir.writeFile("other/a.txt", "");
    dir.writeFile("other/B.txt", "");
    PluginReply r = get(url(other, "sort=alphaFolderThenFile&searchQuery=" + encode("filter:file-folder")));
    // Folders ascend while files descend by byte value: "a.txt" (0x61) comes before "B.txt"
    // (0x42). A descending order that ignored case would put B.txt first.
    EXPECT_EQ((Names{"A", "b", "a.txt", "B.txt"}), names(r.body()));
}

TEST_F(FileListingTest, PagingKeepsTheMatchCount) {
    struct Case {
        const char* paging;
        Names expected;
    };
    // The full match is B.jpg, a.txt, c.mp4, so index 1 with one item is a.txt. The rows with
    // 4294967295 guard the range arithmetic: 2 + 4294967295 would wrap to 1 in 32 bits and lose
    // c.mp4, which must still be returned.
    const Case cases[] = {
        {"startIndex=1&maxItems=1", {"a.txt"}},
        {"startIndex=2&maxItems=4294967295", {"c.mp4"}},
        {"startIndex=3", {}},
        {"startIndex=4294967295&maxItems=4294967295", {}},
        {"maxItems=0", {}},
    };
    for (const Case& c : cases) {
        PluginReply r = get(url(root, std::string("sort=file-name-ascending&searchQuery=maxDepth:1&") + c.paging));
        EXPECT_EQ(c.expected, names(r.body())) << c.paging;
        // "size" counts the matches before paging, so it stays 3 even for an empty page.
        EXPECT_NE(std::string::npos, r.body().find("],\"size\":3}")) << c.paging << r.body();
    }
    // A sign, an empty value, letters, a number above 32 bits and an incomplete sort name are
    // refused with 400, unlike a bad search term, which still gets 200.
    for (const char* bad : {"startIndex=-1", "startIndex=", "maxItems=x", "maxItems=99999999999", "sort=file-name"}) {
        PluginReply r = get(url(root, bad));
        EXPECT_EQ(400, r.status()) << bad;
    }
    EXPECT_EQ("sort not valid", get(url(root, "sort=Bogus")).body());
}

TEST_F(FileListingTest, RevisionChangesWhenTheTreeChanges) {
    PluginReply first = get(url(root));
    const std::string tag = first.header("ETag");
    ASSERT_EQ("W\"4000\"", tag);
    // The malformed startIndex would earn a 400 on its own. Getting 304 shows that the tag is
    // compared before paging is parsed.
    PluginReply cached = get(url(root, "startIndex=bad"), {{"If-None-Match", tag}});
    EXPECT_EQ(304, cached.status());
    EXPECT_TRUE(cached.headerNames().empty());
    EXPECT_EQ("", cached.body());

    // A new file deep in the tree: the next request walks again.
    dir.writeFile("phone/sub/deep/new.jpg", "n");
    // The old tag goes along on purpose: if the new file went unnoticed, the reply would be 304
    // and not 200.
    PluginReply changed = get(url(root), {{"If-None-Match", tag}});
    EXPECT_EQ(200, changed.status());
    EXPECT_NE(tag, changed.header("ETag"));
    Names now = names(changed.body());
    EXPECT_NE(now.end(), std::find(now.begin(), now.end(), "new.jpg"));

    // The new tag holds until the next change; a write updates the cached size.
    const std::string tag2 = changed.header("ETag");
    EXPECT_EQ(304, get(url(root), {{"If-None-Match", tag2}}).status());
    {
        // The inner block closes the stream, which flushes the text to disk before the next
        // request. Appending "more" takes a.txt from 3 to 7 bytes.
        std::ofstream out(dir.file("phone/a.txt"), std::ios::app);
        out << "more";
    }
    PluginReply grown = get(url(root, "searchQuery=maxDepth:1&sort=file-name-ascending"));
    EXPECT_NE(std::string::npos, grown.body().find("{\"name\":\"a.txt\",\"folder\":\"" + root + "\",\"size\":7,")) << grown.body();

    // Removing a file is a change too.
    const std::string tag3 = get(url(root)).header("ETag");
    ASSERT_EQ(0, unlink(dir.file("phone/c.mp4").c_str()));
    // The unlink moved the folder's date to the present. Putting 900 back means the date cannot
    // reveal the removal, and the listing must drop c.mp4 all the same.
    setMtime(root, 900);
    PluginReply removed = get(url(root, "searchQuery=maxDepth:1&sort=file-name-ascending"));
    EXPECT_EQ((Names{"B.jpg", "a.txt"}), names(removed.body()));
}

// Writing a file into "sub" changes the date of "sub" itself, so a cached entry for the folder has
// to be read again although the folder was neither created nor renamed.
TEST_F(FileListingTest, AChangeInsideAFolderRefreshesTheFolderEntry) {
    const std::string query = "searchQuery=" + encode("filter:file-folder") + "&sort=file-name-ascending";
    // Stops before the size value, because the size of a folder depends on the file system.
    const std::string before = "{\"name\":\"sub\",\"folder\":\"" + root + "\",\"size\":";
    PluginReply first = get(url(root, query));
    const size_t at = first.body().find(before);
    ASSERT_NE(std::string::npos, at) << first.body();
    EXPECT_NE(std::string::npos, first.body().find("\"lastModifiedTimestamp\":1500}", at));
    dir.writeFile("phone/sub/fresh.txt", "f");
    PluginReply second = get(url(root, query));
    const size_t at2 = second.body().find(before);
    ASSERT_NE(std::string::npos, at2);
    // Cuts out this one entry, up to its closing brace, so that a date in another entry cannot
    // affect the check.
    const std::string entry = second.body().substr(at2, second.body().find('}', at2) - at2);
    EXPECT_EQ(std::string::npos, entry.find("\"lastModifiedTimestamp\":1500")) << entry;
}

// A watch belongs to the folder that existed when it was set, so a new folder under the old path
// needs a new one. The first request sets up the watches, the tree under "sub" is removed and made
// again, and the last write then tests whether the new folder is being watched.
TEST_F(FileListingTest, ARecreatedFolderIsWatchedAgain) {
    get(url(root));
    const std::string sub = dir.file("phone/sub");
    ASSERT_TRUE(vorla::testing::removeTree(sub));
    PluginReply gone = get(url(root, "searchQuery=maxDepth:2&sort=file-name-ascending"));
    // d.png and Concatenate.mp3 went with "sub"; f.jpg remains, since "nomedia" is also within
    // depth 2.
    EXPECT_EQ((Names{"B.jpg", "a.txt", "c.mp4", "f.jpg"}), names(gone.body()));
    write("phone/sub/x.jpg", "x", 1234);
    setMtime(dir.file("phone/sub"), 1234);
    setMtime(root, 900);
    // This request walks the recreated folder and yields the tag that the next write has to
    // outdate. Without a watch on the new "sub", y.jpg would go unseen and the old tag would still
    // match.
    const std::string tag = get(url(root)).header("ETag");
    dir.writeFile("phone/sub/y.jpg", "y");
    PluginReply again = get(url(root), {{"If-None-Match", tag}});
    EXPECT_EQ(200, again.status());
    Names n = names(again.body());
    EXPECT_NE(n.end(), std::find(n.begin(), n.end(), "y.jpg"));
}

// A tag dated ahead of the clock is sent but not honoured. A later edit would carry an earlier
// date and leave the newest date as it was, so a match would prove nothing.
TEST_F(FileListingTest, FutureRevisionNeverAnswers304) {
    const time_t future = time(nullptr) + 100000;
    setMtime(dir.file("phone/a.txt"), future);
    PluginReply r = get(url(root));
    ASSERT_EQ("W\"" + std::to_string(future) + "\"", r.header("ETag"));
    EXPECT_EQ(200, get(url(root), {{"If-None-Match", r.header("ETag")}}).status());
}

TEST_F(FileListingTest, PathIsNormalised) {
    std::string doubled;
    // Turns each slash into two, and the request adds a trailing one. Comparing whole bodies also
    // shows that the "folder" values come out in the normal form.
    for (char c : root) doubled += c == '/' ? "//" : std::string(1, c);
    const std::string expected = get(url(root, "sort=file-name-ascending")).body();
    EXPECT_EQ(expected, get(url(doubled + "/", "sort=file-name-ascending")).body());
    // The cards as the root listing names them are the phone's card folders.
    config.set("EXT_SDCARD_FOLDER", dir.file("ext"));
    config.set("SDCARD_FOLDER", root);
    vorla::testing::LogCapture log;
    get("/ws/content/files/extSdCard/DCIM");
    EXPECT_TRUE(log.contains("Does not exist " + dir.file("ext") + "/DCIM")) << log.dump();
    // The body equals the one for root, so its entries carry the real folder and not "/sdcard".
    EXPECT_EQ(expected, get("/ws/content/files/sdcard?sort=file-name-ascending").body());
}

TEST_F(FileListingTest, RootsAreListedByTheHandler) {
    // The bare slash names no folder on disk; the reply lists the cards themselves, with zero
    // sizes and dates and without a tag.
    PluginReply r = get("/ws/content/files/");
    EXPECT_EQ("{\"items\":[{\"name\":\"sdcard\",\"folder\":\"\",\"size\":0,\"numItems\":0,\"mimeType\":\"\","
              "\"lastModifiedTimestamp\":0}],\"totalItems\":1,\"size\":1}",
              r.body());
    EXPECT_FALSE(r.hasHeader("ETag"));
    EXPECT_EQ("private, must-revalidate, max-age=0", r.header("Cache-Control"));
    setCardInserted(true);
    // Two slashes count as the same empty path. startIndex=1 has no effect on this list: both
    // cards are returned.
    PluginReply both = get("/ws/content/files//?sort=file-name-ascending&startIndex=1");
    EXPECT_EQ((Names{"extSdCard", "sdcard"}), names(both.body()));
    EXPECT_NE(std::string::npos, both.body().find("],\"totalItems\":2,\"size\":2}"));
    EXPECT_EQ("isExternalMemoryCardInserted /mnt/extSdCard", callsOf("isExternalMemoryCardInserted").back());
}

TEST_F(FileListingTest, BadQueriesAndMissingFolders) {
    // Giving maxDepth twice invalidates the search. The client still gets 200 and an empty list,
    // but with no-cache and no tag, so the answer is not kept as a valid listing.
    PluginReply bad = get(url(root, "searchQuery=" + encode("maxDepth:1 maxDepth:2")));
    EXPECT_EQ(200, bad.status());
    EXPECT_EQ("{\"items\":[],\"size\":0}", bad.body());
    EXPECT_EQ("no-cache", bad.header("Cache-Control"));
    EXPECT_FALSE(bad.hasHeader("ETag"));

    // A folder that does not exist gives the same empty body, but this time with a tag, built from
    // date 0.
    const std::string missing = dir.file("nothing/here");
    PluginReply none = get(url(missing));
    EXPECT_EQ(200, none.status());
    EXPECT_EQ("{\"items\":[],\"size\":0}", none.body());
    EXPECT_EQ("W\"0\"", none.header("ETag"));
    // "0" dates nothing: it never proves a copy current.
    EXPECT_EQ(200, get(url(missing), {{"If-None-Match", "W\"0\""}}).status());
}

TEST_F(FileListingTest, SymbolicLinksAreNotFollowedIntoFolders) {
    const std::string links = dir.mkdir("links");
    write("links/real.txt", "r", 100);
    // l1 and l2 point at each other, "up" points back to the parent folder and "gone" at nothing,
    // so a walk that followed links would loop, leave the folder or fail.
    ASSERT_EQ(0, symlink("l2", dir.file("links/l1").c_str()));
    ASSERT_EQ(0, symlink("l1", dir.file("links/l2").c_str()));
    ASSERT_EQ(0, symlink("..", dir.file("links/up").c_str()));
    ASSERT_EQ(0, symlink("nowhere", dir.file("links/gone").c_str()));
    // Each link is listed as a file of its own, loops and dangling ones too, never walked into.
    PluginReply r = get(url(links, "sort=file-name-ascending"));
    ASSERT_EQ(200, r.status());
    EXPECT_EQ((Names{"gone", "l1", "l2", "real.txt", "up"}), names(r.body()));
    // The size of a link is the length of its target text: 2 for "..".
    EXPECT_NE(std::string::npos, r.body().find("{\"name\":\"up\",\"folder\":\"" + links + "\",\"size\":2,\"numItems\":0,"
                                               "\"mimeType\":\"application/octet-stream\""))
        << r.body();
    // The links were all made just now, so their order by date is not fixed; the number of names
    // is compared instead.
    PluginReply folders = get(url(links, "searchQuery=filter:file-folder"));
    EXPECT_EQ((Names{"gone", "l1", "l2", "real.txt", "up"}).size(), names(folders.body()).size());
}

// Links to a file and a folder outside the storage, into the application's data folder and to
// nowhere: each is described by the link itself (its own size and date, a file), in listings and
// searches alike, so nothing of what they point to reaches the client.
TEST_F(FileListingTest, ALinkIsDescribedByItselfNeverByItsTarget) {
    // A separate temporary tree, outside the configured storage root.
    vorla::testing::TempDir elsewhere("outside");
    // The sizes 7777, 4321 and 5555 and the two odd dates exist to be recognised: finding any of
    // these digits in a reply means that a target was read.
    const std::string secret = elsewhere.writeFile("secret.txt", std::string(7777, 's'));
    setMtime(secret, 123456789);
    elsewhere.writeFile("folder/hidden-treasure.jpg", std::string(4321, 't'));
    const std::string appData = dir.mkdir("appdata");
    config.set("APP_DATA_FOLDER", appData);
    write("appdata/security.xml", std::string(5555, 'x'), 987654321);
    // Lies inside "phone", so a search from root comes across the links as well as a direct
    // listing of this folder.
    const std::string links = dir.mkdir("phone/L");
    // Two targets lie outside the storage, two lead to the application data and one does not
    // exist.
    const struct {
        const char* name;
        std::string target;
    } made[] = {
        {"passwd", secret},
        {"outside", elsewhere.file("folder")},
        {"data.xml", appData + "/security.xml"},
        {"data", appData},
        {"dangling.jpg", elsewhere.file("none.jpg")},
    };
    for (const auto& m : made) {
        ASSERT_EQ(0, symlink(m.target.c_str(), (links + "/" + m.name).c_str())) << m.name;
        // Dates the link itself; 1000000 contains none of the digit strings searched for below.
        struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, (links + "/" + m.name).c_str(), times, AT_SYMLINK_NOFOLLOW));
    }
    // Covers plain listings, filters, sorts by size and date, and a word, "treasure", that matches
    // a file reachable only through the "outside" link.
    const std::string queries[] = {"searchQuery=" + encode("maxDepth:1 filter:file-folder"), "searchQuery=" + encode("filter:any"),
                                   "searchQuery=" + encode("filter:folder"), "searchQuery=" + encode("treasure"),
                                   "searchQuery=" + encode("filter:pic") + "&sort=file-size-descending", "sort=file-date-descending"};
    for (const std::string& query : queries) {
        SCOPED_TRACE(query);
        for (const std::string& at : {links, root}) {
            PluginReply r = get(url(at, query));
            ASSERT_EQ(200, r.status()) << r.body();
            const std::string body = r.body();
            for (const char* never : {"7777", "123456789", "4321", "hidden-treasure", "5555", "987654321", "security.xml"})
                EXPECT_EQ(std::string::npos, body.find(never)) << never << " in " << body;
        }
    }
    PluginReply r = get(url(links, "sort=file-name-ascending"));
    ASSERT_EQ(200, r.status());
    EXPECT_EQ((Names{"dangling.jpg", "data", "data.xml", "outside", "passwd"}), names(r.body()));
    for (const auto& m : made) {
        // The expected size is the length of the target path, which is what the file system
        // reports for the link itself.
        EXPECT_NE(std::string::npos, r.body().find("{\"name\":\"" + std::string(m.name) + "\",\"folder\":\"" + links + "\",\"size\":" +
                                                   std::to_string(m.target.size()) + ",\"numItems\":0,\"mimeType\":\""))
            << m.name << " in " << r.body();
    }
    // Not one is a folder: the folders' listing holds none of them.
    EXPECT_TRUE(names(get(url(links, "searchQuery=" + encode("filter:folder"))).body()).empty());
    // Roots and media folder summaries show folders with an empty mimeType, so an empty one here
    // would mean that a link had been taken for a folder.
    EXPECT_EQ(std::string::npos, r.body().find("\"mimeType\":\"\"")) << r.body();
    EXPECT_NE(std::string::npos, r.body().find("\"lastModifiedTimestamp\":1000000")) << r.body();
}

TEST_F(FileListingTest, MediaFolderSummaries) {
    // Summary entries give the parent folder with a trailing slash, unlike the "folder" value in
    // ordinary listings.
    const std::string parent = dir.path() + "/";
    PluginReply pics = get(url(root, "searchQuery=filter:pic-folders&sort=file-size-descending"));
    ASSERT_EQ(200, pics.status());
    // One entry for each folder that holds pictures directly: B.jpg, d.png and e.jpg give one item
    // each. .hidden.jpg and tfsinfo.tif are not counted, and "nomedia" is left out because of its
    // marker.
    EXPECT_EQ("{\"items\":["
              "{\"name\":\"phone\",\"folder\":\"" + parent + "\",\"size\":0,\"numItems\":1,\"mimeType\":\"\",\"lastModifiedTimestamp\":0},"
              "{\"name\":\"sub\",\"folder\":\"" + root + "/\",\"size\":0,\"numItems\":1,\"mimeType\":\"\",\"lastModifiedTimestamp\":0},"
              "{\"name\":\"deep\",\"folder\":\"" + root + "/sub/\",\"size\":0,\"numItems\":1,\"mimeType\":\"\",\"lastModifiedTimestamp\":0}"
              "],\"totalItems\":3,\"size\":3}",
              pics.body());
    PluginReply vids = get(url(root, "searchQuery=filter:vid-folders"));
    EXPECT_EQ("{\"items\":[{\"name\":\"phone\",\"folder\":\"" + parent +
                  "\",\"size\":0,\"numItems\":1,\"mimeType\":\"\",\"lastModifiedTimestamp\":0}],\"totalItems\":1,\"size\":1}",
              vids.body());
    // Paging of the summary.
    PluginReply none = get(url(root, "searchQuery=filter:pic-folders&maxItems=0"));
    // maxItems=0 brings "size" down to 0, while a startIndex past the end, as below, leaves it at
    // 3; totalItems is 3 in both cases.
    EXPECT_NE(std::string::npos, none.body().find("{\"items\":[],\"totalItems\":3,\"size\":0}")) << none.body();
    PluginReply past = get(url(root, "searchQuery=filter:pic-folders&startIndex=10"));
    EXPECT_EQ("{\"items\":[],\"totalItems\":3,\"size\":3}", past.body());
    // Another path gets its own summary.
    PluginReply sub = get(url(root + "/sub", "searchQuery=filter:pic-folders"));
    EXPECT_EQ((Names{"sub", "deep"}), names(sub.body()));
    EXPECT_NE(std::string::npos, sub.body().find("\"totalItems\":2,"));
    // A new picture under a watched folder rebuilds it.
    get(url(root, "searchQuery=filter:pic-folders"));
    // "sub" already holds a picture, so the folders stay at three while totalItems goes from 3 to
    // 4: it counts pictures, not folders.
    dir.writeFile("phone/sub/more.gif", "g");
    PluginReply rebuilt = get(url(root, "searchQuery=filter:pic-folders"));
    EXPECT_NE(std::string::npos, rebuilt.body().find("\"totalItems\":4,")) << rebuilt.body();
}

TEST_F(FileListingTest, EmptyPathMediaFoldersCoverTheCards) {
    const std::string ext = dir.mkdir("ext");
    // The picture sits in a subfolder, so "Camera" becomes an entry and "ext" itself, with no
    // picture of its own, does not.
    write("ext/Camera/x.jpg", "x", 10);
    vorla::testing::ScopedConfig config({{"SDCARD_FOLDER", root}, {"EXT_SDCARD_FOLDER", ext}});
    // The "ext" folder exists on disk but stays out of the result until the card is reported as
    // inserted.
    PluginReply without = get("/ws/content/files/?searchQuery=filter:pic-folders");
    EXPECT_EQ((Names{"phone", "sub", "deep"}), names(without.body()));
    setCardInserted(true);
    PluginReply with = get("/ws/content/files/?searchQuery=filter:pic-folders");
    // Folders of the external card come before those of the internal one.
    EXPECT_EQ((Names{"Camera", "phone", "sub", "deep"}), names(with.body()));
    EXPECT_NE(std::string::npos, with.body().find("\"totalItems\":4,"));
}

// One thread changes "sub" while four readers list the tree, each repeating its own query with the
// last tag it received. During the churn a reply may be old or new but must be well formed or a
// 304; exact content is checked after the threads have ended.
TEST_F(FileListingTest, ConcurrentListingsWhileTheTreeChanges) {
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            // Odd steps write and even steps delete. Since 7 is odd, each name alternates between
            // the two: churn1 is written at step 1, deleted at 8 and written again at 15. Deleting
            // a name that is not there yet, as at step 0, is expected, so the result of unlink is
            // ignored.
            const std::string name = "phone/sub/churn" + std::to_string(i % 7) + ".jpg";
            if (i % 2)
                dir.writeFile(name, std::string(static_cast<size_t>(i), 'x'));
            else
                unlink(dir.file(name).c_str());
        }
        done = true;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        readers.emplace_back([&, t] {
            const char* queries[] = {"", "filter:picture", "filter:pic-folders", "filter:file-folder maxDepth:2"};
            std::string tag;
            while (!done) {
                PluginReply r = get(url(root, "searchQuery=" + encode(queries[t]) + "&sort=file-name-ascending"),
                              {{"If-None-Match", tag}});
                if (r.status() == 200) {
                    tag = r.header("ETag");
                    // Compares the ten characters that open every listing.
                    if (r.body().compare(0, 10, "{\"items\":[") != 0) ++bad;
                } else if (r.status() != 304) {
                    ++bad;
                }
            }
        });
    }
    // The writer sets done as its last act, which ends the readers' loops, so joining it first
    // cannot hang.
    writer.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(0, bad.load());
    // Once quiet, the listing shows exactly what is on disk.
    Names n = list("filter:picture maxDepth:2");
    int churn = 0;
    for (const std::string& name : n) churn += name.compare(0, 5, "churn") == 0;
    int onDisk = 0;
    // Counts what is really there instead of a fixed number. Steps 193 to 199 settle the final
    // state: churn4, churn6, churn1 and churn3 are written and the other three deleted, so both
    // counts should be 4.
    for (int i = 0; i < 7; ++i) onDisk += dir.exists("phone/sub/churn" + std::to_string(i) + ".jpg");
    EXPECT_EQ(onDisk, churn);
}

}  // namespace
