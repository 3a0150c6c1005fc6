// Deliverable: mediaplugin. Media scanner, hand-over to the media store, removal, folder
// creation, renaming and deletion, with the application's data folder kept out of reach.
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "MediaPluginHarness.h"
#include "vorla/testing/LinkSwapper.h"

using namespace mediatest;

namespace {

std::string encode(const std::string& s) { return Container::StringUtility::urlEncode(s); }

class FileOperationsTest : public MediaPluginTest {
protected:
    void SetUp() override {
        MediaPluginTest::SetUp();
        appData = dir.mkdir("appdata/files");
        dir.writeFile("appdata/files/security.xml", "<keep/>");
        config.set("APP_DATA_FOLDER", appData);
        // The test's folder is a storage root, beside the phone's own.
        config.set("STORAGE_ROOTS", dir.path() + ",/sdcard,/mnt,/storage");
    }
    vorla::testing::TempDir dir;
    vorla::testing::ScopedConfig config;
    std::string appData;
};

TEST_F(FileOperationsTest, MediaScannerAndConsume) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* call;  // the Java call, or the error body
    };
    const Case cases[] = {
        {"POST", "/ws/content/files/", 200, "runMediaScanner true"},
        {"POST", "/ws/content/files/any/path?synchronous=false", 202, "runMediaScanner false"},
        {"POST", "/ws/content/files/?synchronous=", 200, "runMediaScanner true"},
        {"POST", "/ws/content/files/?synchronous=maybe", 400, "synchronous is invalid"},
        {"PUT", "/ws/content/files/sdcard/a.mp3", 200, "consumeFile /sdcard/a.mp3 true"},
        {"PUT", "/ws/content/files/sdcard/a.mp3?synchronous=0", 202, "consumeFile /sdcard/a.mp3 false"},
        {"PUT", "/ws/content/files/sdcard/x?synchronous=yes%21", 400, "synchronous is invalid"},
        {"PUT", "/ws/content/files/etc/passwd", 403, "The path is outside the phone's storage"},
        {"PUT", "/ws/content/files/sdcard/../etc/passwd?synchronous=maybe", 403, "The path is outside the phone's storage"},
    };
    for (const Case& c : cases) {
        vorla::testing::resetJavaFakes();
        PluginReply r = request(c.method, c.target);
        EXPECT_EQ(c.status, r.status()) << c.target;
        if (c.status >= 400) {
            EXPECT_EQ(c.call, r.body()) << c.target;
            EXPECT_TRUE(callsOf("consumeFile").empty()) << c.target;
        } else {
            EXPECT_EQ("", r.body()) << c.target;
            const std::string m = c.method == std::string("POST") ? "runMediaScanner" : "consumeFile";
            EXPECT_EQ((std::vector<std::string>{c.call}), callsOf(m)) << c.target;
        }
    }
    failNext("runMediaScanner");
    EXPECT_EQ("internal error running media scanner", request("POST", "/ws/content/files/").body());
    failNext("consumeFile");
    EXPECT_EQ("internal error consuming file", request("PUT", "/ws/content/files/sdcard/a.jpg").body());
}

// The media store knows a file by a text: a path that is not UTF-8 (named by its escapes, or by
// its bytes) is refused with the reason, and the store is handed nothing; a valid name is handed.
TEST_F(FileOperationsTest, TheMediaStoreIsNeverHandedANameThatIsNotUtf8) {
    const std::string reason = "The media store cannot keep a name that is not valid UTF-8";
    dir.writeFile("sd/\xFA.mp3", "odd");
    dir.writeFile("sd/\xFB/song.mp3", "odd folder");
    dir.writeFile("sd/caf\xC3\xA9.mp3", "valid");
    const std::string fa = "\xED\xB3\xBA", fb = "\xED\xB3\xBB";
    const struct {
        const char* what;
        std::string path;
        int status;
    } cases[] = {
        {"a file named by its escape", dir.file("sd/" + fa + ".mp3"), 400},
        {"a file named by its byte", dir.file("sd/\xFA.mp3"), 400},
        {"a file in a folder named by its escape", dir.file("sd/" + fb + "/song.mp3"), 400},
        {"nothing there", dir.file("sd/" + fa + "-gone.mp3"), 400},
        {"a valid name", dir.file("sd/caf\xC3\xA9.mp3"), 200},
    };
    for (const auto& c : cases) {
        vorla::testing::resetJavaFakes();
        const PluginReply r = request("PUT", "/ws/content/files" + c.path);
        EXPECT_EQ(c.status, r.status()) << c.what;
        EXPECT_EQ(c.status == 200 ? "" : reason, r.body()) << c.what;
        EXPECT_EQ(c.status == 200 ? 1u : 0u, callsOf("consumeFile").size()) << c.what;
    }
    EXPECT_EQ("odd", dir.readFile("sd/\xFA.mp3"));
}

// The folder of a picture trades places with a link to a folder outside the storage while the
// picture is handed to the media store, again and again: the store reads the picture checked
// (its size), never the one outside, and records it by its place in the storage.
TEST_F(FileOperationsTest, TheMediaStoreNeverReadsPastALinkSwappedIn) {
    dir.writeFile("race/pic.jpg", std::string(1111, 'i'));
    vorla::testing::TempDir elsewhere("outside");
    elsewhere.writeFile("pic.jpg", std::string(2222, 'o'));
    ASSERT_EQ(0, ::symlink(elsewhere.path().c_str(), dir.file("race-swap").c_str()));
    vorla::testing::LinkSwapper swapper(dir.file("race"), dir.file("race-swap"));
    swapper.start();
    int handed = 0, refused = 0;
    // Requests until enough were handed over under the race (a busy machine refuses more).
    for (int i = 0; handed < 40 && i < 4000; ++i) {
        PluginReply r = request("PUT", "/ws/content/files" + dir.file("race/pic.jpg"));
        if (r.status() == 403) {
            ++refused;
            continue;
        }
        ASSERT_EQ(200, r.status()) << r.body();
        ++handed;
    }
    EXPECT_GT(swapper.stop(), 0u) << swapper.error();
    EXPECT_EQ(40, handed) << refused << " refused";
    const std::string photos = request("GET", "/ws/content/photos").body();
    EXPECT_EQ(std::string::npos, photos.find("2222")) << photos;
    EXPECT_EQ(std::string::npos, photos.find(elsewhere.path())) << photos;
    EXPECT_EQ(std::string::npos, photos.find("/proc/")) << photos;
    EXPECT_NE(std::string::npos, photos.find("1111")) << photos;
}

TEST_F(FileOperationsTest, DeleteMediaPassesTheFileType) {
    struct Case {
        const char* path;
        const char* call;  // null: nothing is called
    };
    const Case cases[] = {
        {"sd/notes.txt", nullptr},
        {"sd/Music/voice.AMR", nullptr},
        {"sd/Music/voice.amr", "0"},
        {"sd/Music/song.mp3", "0"},
        {"sd/DCIM/p.JPG", "1"},
        {"sd/DCIM/clip.3gp", "2"},
    };
    for (const Case& c : cases) {
        vorla::testing::resetJavaFakes();
        const std::string path = dir.writeFile(c.path, "x");
        PluginReply r = request("DELETE", "/ws/content/files" + path);
        EXPECT_EQ(200, r.status()) << c.path;
        if (c.call) {
            EXPECT_EQ((std::vector<std::string>{"removeFile " + path + " " + c.call}), callsOf("removeFile")) << c.path;
            EXPECT_FALSE(dir.exists(c.path)) << c.path;  // the stand-in phone removes what it reports removed
        } else {
            EXPECT_TRUE(callsOf("removeFile").empty()) << c.path;
            EXPECT_TRUE(dir.exists(c.path)) << c.path;
        }
    }
    failNext("removeFile");
    EXPECT_EQ("internal error removing file", request("DELETE", "/ws/content/files/sdcard/a.mp3").body());
    // The service's own folder is refused.
    vorla::testing::resetJavaFakes();
    PluginReply own = request("DELETE", "/ws/content/files" + appData + "/../files/ring.mp3");
    EXPECT_EQ(403, own.status());
    EXPECT_TRUE(callsOf("removeFile").empty());
}

TEST_F(FileOperationsTest, CreateFolder) {
    const std::string base = dir.mkdir("sd") + "/";
    struct Case {
        std::string query;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"", 400, "operation is a mandatory parameter"},
        {"operation=make", 400, "operation not valid"},
        {"operation=delete-folder&path=/x/&folderName=y", 400, "operation not valid"},
        {"operation=rename-file", 400, "Only create-folder is supported"},
        {"operation=create-folder", 400, "path is a mandatory parameter"},
        {"operation=create-folder&path=" + encode(dir.file("sd/New")) + "&folderName=X", 400,
         "File creation not supported (folders must be terminated with /)"},
        {"operation=create-folder&path=" + encode(base), 400, "folderName is a mandatory parameter"},
        {"operation=create-folder&path=" + encode(base) + "&folderName=X", 200, ""},
        {"operation=create-folder&path=" + encode(base) + "&folderName=X", 400, "Folder already exists"},
        {"operation=create-folder&path=" + encode(appData + "/") + "&folderName=lib", 403, ""},
        {"operation=create-folder&path=" + encode(base + "../appdata/") + "&folderName=files/evil", 403, ""},
    };
    for (const Case& c : cases) {
        PluginReply r = request("POST", "/ws/content/fileoperations?" + c.query);
        EXPECT_EQ(c.status, r.status()) << c.query;
        if (!c.body.empty()) {
            EXPECT_EQ(c.body, r.body()) << c.query;
        }
    }
    struct stat st;
    EXPECT_EQ(0, stat(dir.file("sd/X").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(dir.exists("appdata/files/lib"));
    EXPECT_FALSE(dir.exists("appdata/files/evil"));
}

TEST_F(FileOperationsTest, RenameFile) {
    const std::string song = dir.writeFile("sd/a.mp3", "m");
    const std::string text = dir.writeFile("sd/n.txt", "t");
    PluginReply r = request("PUT", "/ws/content/fileoperations?operation=rename-file&source=" + encode(song) +
                                 "&destination=" + encode(dir.file("sd/b.mp3")));
    EXPECT_EQ(200, r.status());
    request("PUT", "/ws/content/fileoperations?operation=rename-file&source=" + encode(text) + "&destination=" + encode(dir.file("sd/where")));
    EXPECT_EQ((std::vector<std::string>{"renameFile " + song + " " + dir.file("sd/b.mp3") + " 0",
                                        "renameFile " + text + " " + dir.file("sd/where") + " 3"}),
              callsOf("renameFile"));
    struct Case {
        std::string query;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"operation=rename-file&source=" + encode(song), 400, "source and destination are mandatory parameters"},
        {"operation=rename-file&destination=x", 400, "source and destination are mandatory parameters"},
        {"operation=rename-file&source=" + encode(dir.file("sd/none.mp3")) + "&destination=" + encode(dir.file("sd/x")), 400,
         "File not found. Please ensure a valid path and filename is passed"},
        {"operation=rename-file&source=" + encode(dir.file("sd")) + "&destination=" + encode(dir.file("sd/x")), 400,
         "File not found. Please ensure a valid path and filename is passed"},
        {"operation=rename-file&source=" + encode(song) + "&destination=" + encode(appData + "/security.xml"), 403, nullptr},
        {"operation=rename-file&source=" + encode(appData + "/security.xml") + "&destination=/tmp/x", 403, nullptr},
        {"operation=rename-file&source=" + encode(song) + "&destination=/etc/x", 403, "The path is outside the phone's storage"},
        {"operation=rename-file&source=/etc/hostname&destination=" + encode(dir.file("sd/h")), 403, nullptr},
    };
    for (const Case& c : cases) {
        PluginReply e = request("PUT", "/ws/content/fileoperations?" + c.query);
        EXPECT_EQ(c.status, e.status()) << c.query;
        if (c.body) {
            EXPECT_EQ(c.body, e.body()) << c.query;
        }
    }
    EXPECT_EQ(2u, callsOf("renameFile").size());
    failNext("renameFile");
    EXPECT_EQ("Unable to rename file",
              request("PUT", "/ws/content/fileoperations?operation=rename-file&source=" + encode(dir.file("sd/b.mp3")) + "&destination=" + encode(dir.file("sd/y"))).body());
}

TEST_F(FileOperationsTest, DeleteFile) {
    const std::string text = dir.writeFile("sd/n.txt", "t");
    const std::string song = dir.writeFile("sd/s.ogg", "o");
    dir.writeFile("sd/tree/inner.txt", "keep");
    EXPECT_EQ(200, request("DELETE", "/ws/content/fileoperations?operation=delete-file&path=" + encode(text)).status());
    EXPECT_FALSE(dir.exists("sd/n.txt"));
    EXPECT_EQ(200, request("DELETE", "/ws/content/fileoperations?operation=delete-file&path=" + encode(song)).status());
    EXPECT_FALSE(dir.exists("sd/s.ogg"));  // removed by the media store, with its record
    EXPECT_EQ((std::vector<std::string>{"removeFile " + song + " 0"}), callsOf("removeFile"));
    // A folder is never deleted, let alone a tree.
    PluginReply folder = request("DELETE", "/ws/content/fileoperations?operation=delete-file&path=" + encode(dir.file("sd/tree")));
    EXPECT_EQ(400, folder.status());
    EXPECT_EQ("File not found. Please ensure a valid path and filename is passed", folder.body());
    EXPECT_EQ("keep", dir.readFile("sd/tree/inner.txt"));
    // The service's own files stay, also through a symbolic link or "..".
    ASSERT_EQ(0, symlink(appData.c_str(), dir.file("sd/link").c_str()));
    for (const std::string& p : {appData + "/security.xml", dir.file("sd/link/security.xml"), dir.file("sd/../appdata/files/security.xml")}) {
        PluginReply r = request("DELETE", "/ws/content/fileoperations?operation=delete-file&path=" + encode(p));
        EXPECT_EQ(403, r.status()) << p;
    }
    EXPECT_EQ("<keep/>", dir.readFile("appdata/files/security.xml"));
    EXPECT_EQ("path is a mandatory parameter", request("DELETE", "/ws/content/fileoperations?operation=delete-file").body());
    EXPECT_EQ("File not found. Please ensure a valid path and filename is passed",
              request("DELETE", "/ws/content/fileoperations?operation=delete-file&path=/extSdCard/none.txt").body());
    failNext("removeFile");
    const std::string song2 = dir.writeFile("sd/t.ogg", "o");
    EXPECT_EQ("Unable to delete file",
              request("DELETE", "/ws/content/fileoperations?operation=delete-file&path=" + encode(song2)).body());
}

// Delete and rename act on a link itself: the link's own place is checked, not its target's.
TEST_F(FileOperationsTest, DeleteAndRenameActOnLinksThemselves) {
    dir.writeFile("outside/keep.txt", "outside");
    dir.writeFile("sd/mine.txt", "m");
    const std::string outward = appData + "/out.txt";  // inside the data folder, pointing out
    ASSERT_EQ(0, symlink(dir.file("outside/keep.txt").c_str(), outward.c_str()));
    const std::string inward = dir.file("sd/in.txt");  // in the storage, pointing into the data folder
    ASSERT_EQ(0, symlink((appData + "/security.xml").c_str(), inward.c_str()));
    const std::string ops = "/ws/content/fileoperations?operation=";
    struct Case {
        const char* method;
        std::string query;
        int status;
    };
    const Case refused[] = {
        {"DELETE", "delete-file&path=" + encode(outward), 403},
        {"PUT", "rename-file&source=" + encode(outward) + "&destination=" + encode(dir.file("sd/got.txt")), 403},
        {"PUT", "rename-file&source=" + encode(dir.file("sd/mine.txt")) + "&destination=" + encode(outward), 403},
        {"DELETE", "delete-file&path=" + encode(inward + "/"), 403},
    };
    for (const Case& c : refused) {
        vorla::testing::resetJavaFakes();
        EXPECT_EQ(c.status, request(c.method, ops + c.query).status()) << c.query;
        EXPECT_TRUE(callsOf("renameFile").empty()) << c.query;
    }
    struct stat st;
    EXPECT_EQ(0, lstat(outward.c_str(), &st));
    EXPECT_EQ("outside", dir.readFile("outside/keep.txt"));
    // The link that points in is the client's to remove; its target stays.
    EXPECT_EQ(200, request("DELETE", ops + "delete-file&path=" + encode(inward)).status());
    EXPECT_NE(0, lstat(inward.c_str(), &st));
    EXPECT_EQ("<keep/>", dir.readFile("appdata/files/security.xml"));
    // Renaming a link in the storage moves the link: the media store is handed the link's path.
    ASSERT_EQ(0, symlink((appData + "/security.xml").c_str(), inward.c_str()));
    vorla::testing::resetJavaFakes();
    EXPECT_EQ(200, request("PUT", ops + "rename-file&source=" + encode(inward) + "&destination=" + encode(dir.file("sd/moved.txt")))
                       .status());
    EXPECT_EQ((std::vector<std::string>{"renameFile " + inward + " " + dir.file("sd/moved.txt") + " 3"}), callsOf("renameFile"));
}

}  // namespace

// A dangling link and a link to a folder are deleted and renamed themselves, as any link: the
// folder it names and what lies in it stay.
TEST_F(FileOperationsTest, DanglingLinksAndLinksToFoldersAreRemovedAndRenamedThemselves) {
    dir.writeFile("sd/folder/inner.txt", "stays");
    const std::string ops = "/ws/content/fileoperations?operation=";
    const struct {
        const char* what;
        std::string target;  // the link's text
        std::string name, type;  // a song's link goes through the media store, the others are removed here
    } links[] = {
        {"a dangling link", dir.file("sd/none/gone.txt"), "link.txt", "3"},
        {"a relative dangling link", "gone.mp3", "link.mp3", "0"},
        {"a link to a folder", dir.file("sd/folder"), "link", "3"},
        {"a relative link to a folder", "folder", "link.mp3", "0"},
    };
    for (const auto& l : links) {
        const std::string link = dir.file("sd/" + l.name), moved = dir.file("sd/moved-" + l.name);
        const auto linkText = [](const std::string& path) {
            char text[4096];
            const ssize_t n = readlink(path.c_str(), text, sizeof text);
            return n < 0 ? std::string("no link") : std::string(text, static_cast<size_t>(n));
        };
        ASSERT_EQ(0, symlink(l.target.c_str(), link.c_str())) << l.what;
        vorla::testing::resetJavaFakes();
        const PluginReply renamed =
            request("PUT", ops + "rename-file&source=" + encode(link) + "&destination=" + encode(moved));
        EXPECT_EQ(200, renamed.status()) << l.what << ": " << renamed.body();
        EXPECT_EQ("no link", linkText(link)) << l.what;
        EXPECT_EQ(l.target, linkText(moved)) << l.what;
        EXPECT_EQ((std::vector<std::string>{"renameFile " + link + " " + moved + " " + l.type}), callsOf("renameFile")) << l.what;
        const PluginReply deleted = request("DELETE", ops + "delete-file&path=" + encode(moved));
        EXPECT_EQ(200, deleted.status()) << l.what << ": " << deleted.body();
        EXPECT_EQ("no link", linkText(moved)) << l.what;
        EXPECT_EQ("stays", dir.readFile("sd/folder/inner.txt")) << l.what;
        EXPECT_EQ((std::set<std::string>{"folder"}), vorla::testing::namesIn(dir.file("sd"))) << l.what;
    }
}

// A name that is not valid UTF-8 is never made: lighttpd refuses every URL holding one. A file
// that has such a name already is named with each stray byte written as U+DC00 plus the byte,
// and can be renamed to a valid name or deleted.
TEST_F(FileOperationsTest, NamesThatAreNotUtf8AreNeverMadeAndExistingOnesCanBeNamed) {
    const std::string sd = dir.mkdir("sd");
    const std::string song = dir.writeFile("sd/song.mp3", "m");
    const std::string ops = "/ws/content/fileoperations?operation=";
    const std::string escapedFaFb = "\xED\xB3\xBA\xED\xB3\xBB";  // U+DCFA U+DCFB: the bytes FA FB
    const struct {
        const char* what;
        const char* method;
        std::string query;
    } refused[] = {
        {"a folder", "POST", "create-folder&path=" + encode(sd + "/") + "&folderName=" + encode("\xFA\xFB")},
        {"a folder below a new one", "POST", "create-folder&path=" + encode(sd + "/") + "&folderName=" + encode("\xFA/new")},
        {"a folder named by escapes", "POST", "create-folder&path=" + encode(sd + "/") + "&folderName=" + encode(escapedFaFb)},
        {"a rename's destination", "PUT", "rename-file&source=" + encode(song) + "&destination=" + encode(sd + "/\xFA\xFB.mp3")},
        {"a rename's destination named by escapes", "PUT",
         "rename-file&source=" + encode(song) + "&destination=" + encode(sd + "/" + escapedFaFb + ".mp3")},
        {"an overlong form", "PUT", "rename-file&source=" + encode(song) + "&destination=" + encode(sd + "/\xC0\xAF.mp3")},
        {"a lone surrogate", "PUT", "rename-file&source=" + encode(song) + "&destination=" + encode(sd + "/\xED\xA0\x80.mp3")},
    };
    for (const auto& c : refused) {
        vorla::testing::resetJavaFakes();
        const PluginReply r = request(c.method, ops + c.query);
        EXPECT_EQ(400, r.status()) << c.what;
        EXPECT_EQ("The name is not valid UTF-8", r.body()) << c.what;
        EXPECT_TRUE(callsOf("renameFile").empty()) << c.what;
        EXPECT_EQ((std::set<std::string>{"song.mp3"}), vorla::testing::namesIn(sd)) << c.what;
    }
    // Valid names of every length of sequence are made.
    EXPECT_EQ(200, request("POST", ops + "create-folder&path=" + encode(sd + "/") + "&folderName=" + encode("\xC3\xA9t\xE2\x82\xAC\xF0\x9F\x8E\xB5")).status());
    EXPECT_TRUE(dir.exists("sd/\xC3\xA9t\xE2\x82\xAC\xF0\x9F\x8E\xB5"));

    // A file made by another program: renamed by its escaped name, then back, then deleted.
    dir.writeFile("sd/\xFA\xFB.txt", "odd");
    EXPECT_EQ(200, request("PUT", ops + "rename-file&source=" + encode(sd + "/" + escapedFaFb + ".txt") +
                                      "&destination=" + encode(sd + "/plain.txt"))
                       .status());
    EXPECT_EQ("odd", dir.readFile("sd/plain.txt"));
    ASSERT_EQ(0, rename(dir.file("sd/plain.txt").c_str(), dir.file("sd/\xFA\xFB.txt").c_str()));
    EXPECT_EQ(200, request("DELETE", ops + "delete-file&path=" + encode(sd + "/" + escapedFaFb + ".txt")).status());
    EXPECT_FALSE(dir.exists("sd/\xFA\xFB.txt"));
}

// A file another program named with a byte that is not UTF-8 is listed in the escape form, and that
// form deletes it through both routes whatever its type, and renames and moves it: the media store
// is told the name in that form (U+DC80 for the byte 80), never U+FFFD.
TEST_F(FileOperationsTest, ANameThatIsNotUtf8IsDeletedAndMovedByItsListedNameWhateverItsType) {
    const std::string sd = dir.mkdir("sd");
    dir.mkdir("sd/moved");
    const std::string ops = "/ws/content/fileoperations?operation=";
    const struct {
        const char* extension;
        const char* type;  // as the media store is told it; null: a plain file, the store is not told
    } kinds[] = {{"jpg", "1"}, {"mp3", "0"}, {"mp4", "2"}, {"txt", nullptr}};
    for (const auto& k : kinds) {
        const std::string onDisk = "w\x80." + std::string(k.extension);
        const std::string listed = "w\\udc80." + std::string(k.extension);            // in the listing's JSON
        const std::string named = sd + "/w\xED\xB2\x80." + std::string(k.extension);  // that name, sent back
        const std::string told = sd + "/" + listed;                                  // in the store's call log
        for (const std::string route : {"delete-file", "DELETE files", "rename-file", "move"}) {
            SCOPED_TRACE(std::string(k.extension) + " through " + route);
            vorla::testing::resetJavaFakes();
            dir.writeFile("sd/" + onDisk, "odd");
            const std::string listing = get("/ws/content/files" + sd + "?searchQuery=maxDepth%3A1").body();
            ASSERT_NE(std::string::npos, listing.find("\"" + listed + "\"")) << listing;
            const bool forget = route == "DELETE files", moves = route == "rename-file" || route == "move";
            const std::string target = sd + (route == "move" ? "/moved/plain." : "/plain.") + k.extension;
            const PluginReply r = forget  ? request("DELETE", "/ws/content/files" + named)
                                  : moves ? request("PUT", ops + "rename-file&source=" + encode(named) + "&destination=" + encode(target))
                                          : request("DELETE", ops + "delete-file&path=" + encode(named));
            EXPECT_EQ(200, r.status()) << r.body();
            EXPECT_EQ("", r.body());
            // The forgetting route leaves a file that is no picture, song or video as it is.
            EXPECT_EQ(forget && !k.type, dir.exists("sd/" + onDisk));
            if (moves) {
                EXPECT_EQ("odd", dir.readFile(target.substr(dir.path().size() + 1)));
                EXPECT_EQ((std::vector<std::string>{"renameFile " + told + " " + target + " " + (k.type ? k.type : "3")}),
                          callsOf("renameFile"));
                ASSERT_EQ(0, ::unlink(target.c_str()));
            } else {
                EXPECT_EQ(k.type ? std::vector<std::string>{"removeFile " + told + " " + k.type} : std::vector<std::string>{},
                          callsOf("removeFile"));
            }
            ::unlink(dir.file("sd/" + onDisk).c_str());
        }
    }
}

// Deleting a file that is not there answers alike for every type: 200 from forgetting a media
// file (nothing to forget is done, as a file that is no media is never removed there), 400 from
// delete-file and rename-file; no reply's words end in a stray ")".
TEST_F(FileOperationsTest, AMissingFileAnswersAlikeWhateverItsType) {
    const std::string sd = dir.mkdir("sd");
    const std::string ops = "/ws/content/fileoperations?operation=";
    const std::string notFound = "File not found. Please ensure a valid path and filename is passed";
    for (const std::string name : {"none.jpg", "none.mp3", "none.mp4", "none.txt", "w\xED\xB2\x80.jpg", "w\xED\xB2\x80.txt"}) {
        SCOPED_TRACE(name);
        const PluginReply forgot = request("DELETE", "/ws/content/files" + sd + "/" + name);
        EXPECT_EQ(200, forgot.status()) << forgot.body();
        EXPECT_EQ("", forgot.body());
        const PluginReply deleted = request("DELETE", ops + "delete-file&path=" + encode(sd + "/" + name));
        EXPECT_EQ(400, deleted.status());
        EXPECT_EQ(notFound, deleted.body());
        const PluginReply renamed =
            request("PUT", ops + "rename-file&source=" + encode(sd + "/" + name) + "&destination=" + encode(sd + "/x"));
        EXPECT_EQ(400, renamed.status());
        EXPECT_EQ(notFound, renamed.body());
    }
    // A folder is no file to delete or rename either.
    EXPECT_EQ(notFound, request("DELETE", ops + "delete-file&path=" + encode(sd)).body());
    EXPECT_EQ(notFound, request("PUT", ops + "rename-file&source=" + encode(sd) + "&destination=" + encode(sd + "2")).body());
    EXPECT_TRUE(vorla::testing::namesIn(sd).empty());
}
