// Deliverable: mediaplugin. The stand-in phone carries out the file changes it reports: renaming
// and deleting move or remove the real file and its media records, and fail when the file
// operation fails; a file handed over or found by the scanner gets a record, and the date groups
// are counted from the records. And the demo phone's sample media are real files that match
// their records.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "MediaPluginHarness.h"
#include "vorla/testing/FormatChecks.h"

using namespace mediatest;

namespace {

// One listed record as field name to text. Numbers are text too, which is why sizes and dates are
// compared through std::to_string. Reading an absent field with [] gives an empty string.
typedef std::map<std::string, std::string> Members;

std::string encode(const std::string& s) { return Container::StringUtility::urlEncode(s); }

// A file that cannot be opened reads as an empty string, so callers compare the content or assert
// that it is not empty.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using vorla::testing::listedObjects;

// A record without a path contributes an empty string instead of being skipped, so comparing the
// whole vector also catches a surplus record.
std::vector<std::string> paths(const std::string& body) {
    std::vector<std::string> r;
    for (const Members& m : listedObjects(body)) r.push_back(m.count("path") ? m.at("path") : "");
    return r;
}

// The folder as the service names it: with every link resolved.
std::string real(const std::string& folder) {
    // realpath fails for a path that does not exist, so callers create the folder first. The
    // result is copied into a string before the local buffer goes away.
    char buffer[PATH_MAX];
    if (!realpath(folder.c_str(), buffer)) throw std::runtime_error("cannot resolve " + folder);
    return buffer;
}

bool isLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// lstat looks at the entry itself, so a dangling link counts as existing. With stat, a link whose
// target is missing would look like a free name.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Builds only the request URL and moves nothing. Both paths are encoded because a space or an
// ampersand in a file name would otherwise break the query. Within this namespace it hides the C
// function of the same name.
std::string rename(const std::string& source, const std::string& destination) {
    return "/ws/content/fileoperations?operation=rename-file&source=" + encode(source) + "&destination=" +
           encode(destination);
}

std::string deleteFile(const std::string& path) {
    return "/ws/content/fileoperations?operation=delete-file&path=" + encode(path);
}

// A media kind: its records, their id field, the list that shows them, and a file of that kind.
struct Kind {
    const char* kind;
    const char* idField;
    const char* list;
    // Relative to the sdcard folder. addMedia takes the display name and the file's content from
    // it as well.
    const char* file;
};

class DemoPhoneFilesTest : public MediaPluginTest {
protected:
    // The card folder is made before it is resolved. STORAGE_ROOTS gets the path as the temporary
    // folder gives it, while expected paths are built from the resolved sd, the form in which the
    // service lists files.
    void SetUp() override {
        MediaPluginTest::SetUp();
        sd = real(dir.mkdir("storage/sdcard"));
        config.set("STORAGE_ROOTS", dir.file("storage"));
        config.set("APP_DATA_FOLDER", dir.mkdir("data"));
    }

    // Writes the file and adds its record, then returns the resolved path. For Music/tune.mp3 with
    // id 1 the content is "data of Music/tune.mp3", the title t1 and the display name tune.mp3.
    // The record's size is a fixed 9 whatever the content, so tests using this helper compare
    // content, not size.
    std::string addMedia(const Kind& k, const std::string& id) {
        dir.writeFile("storage/sdcard/" + std::string(k.file), std::string("data of ") + k.file);
        const std::string path = sd + "/" + k.file;
        const std::string name = path.substr(path.rfind('/') + 1);
        addMediaRecord(k.kind, {k.idField, id, "title", "t" + id, "displayName", name, "path", path, "size", "9"});
        return path;
    }

    // Members are destroyed in reverse order, so config goes before the folder that its settings
    // name.
    vorla::testing::TempDir dir;
    vorla::testing::ScopedConfig config;
    std::string sd;
};

const Kind kKinds[] = {
    {"song", "trackId", "/ws/content/songs", "Music/tune.mp3"},
    {"photo", "photoId", "/ws/content/photos", "DCIM/sea.jpg"},
    {"video", "videoId", "/ws/content/videos", "DCIM/run.mp4"},
};

TEST_F(DemoPhoneFilesTest, RenameMovesTheFileAndItsRecord) {
    for (const Kind& k : kKinds) {
        const std::string source = addMedia(k, "1");
        // A second record of the same kind that the rename must leave alone. The copied Kind
        // differs only in its file.
        addMedia({k.kind, k.idField, k.list, "Other/stays.dat"}, "2");
        // The extension is carried over so that the file keeps its media type: for the song the
        // destination is Moved/song-renamed.mp3.
        const std::string destination = sd + "/Moved/" + k.kind + "-renamed" + source.substr(source.rfind('.'));
        // The rename does not create folders. A missing destination folder is one of the failures
        // tested below.
        dir.mkdir("storage/sdcard/Moved");
        PluginReply r = request("PUT", rename(source, destination));
        EXPECT_EQ(200, r.status()) << k.kind << ": " << r.body();
        EXPECT_FALSE(exists(source)) << k.kind;
        EXPECT_EQ(std::string("data of ") + k.file, readAll(destination)) << k.kind;
        // The list keeps the order in which records were added, so the renamed record is expected
        // first. Its path changes in place; it is not dropped and added again at the end.
        std::vector<Members> listed = listedObjects(get(k.list).body());
        ASSERT_EQ(2u, listed.size()) << k.kind;
        EXPECT_EQ(destination, listed[0]["path"]) << k.kind;
        EXPECT_EQ(sd + "/Other/stays.dat", listed[1]["path"]) << k.kind;
        if (std::string(k.kind) != "song") {
            EXPECT_EQ(destination.substr(destination.rfind('/') + 1), listed[0]["name"]) << k.kind;
        }
        EXPECT_EQ(1u, callsOf("renameFile").size()) << k.kind;
        // Clears the records and the call log. Without it the next kind would see more than one
        // renameFile call. The files on disk stay and are simply written again.
        vorla::testing::resetJavaFakes();
    }
    // A file without a record is moved too.
    dir.writeFile("storage/sdcard/n.txt", "t");
    const std::string text = sd + "/n.txt";
    EXPECT_EQ(200, request("PUT", rename(text, sd + "/m.txt")).status());
    EXPECT_FALSE(exists(text));
    EXPECT_EQ("t", dir.readFile("storage/sdcard/m.txt"));
}

TEST_F(DemoPhoneFilesTest, RenameThatCannotBeDoneChangesNothingAndFails) {
    const std::string photo = addMedia(kKinds[1], "1");
    dir.writeFile("storage/sdcard/DCIM/other.jpg", "other");
    const std::string other = sd + "/DCIM/other.jpg";
    // The link's target is never created. A test of the destination that follows links would find
    // nothing there and take the name as free.
    ASSERT_EQ(0, symlink(dir.file("storage/sdcard/nowhere.jpg").c_str(), dir.file("storage/sdcard/dangling.jpg").c_str()));
    struct Case {
        std::string destination;
        const char* why;
    };
    const Case cases[] = {
        {other, "an existing file is never replaced"},
        {sd + "/dangling.jpg", "nor a link, even a dangling one"},
        {sd + "/NoSuchFolder/sea.jpg", "the destination's folder is missing"},
    };
    // The cases share one photo, and each must leave file and record as they were, so every round
    // starts from the same state.
    for (const Case& c : cases) {
        PluginReply r = request("PUT", rename(photo, c.destination));
        EXPECT_EQ(500, r.status()) << c.why;
        EXPECT_EQ("Unable to rename file", r.body()) << c.why;
        EXPECT_EQ("data of DCIM/sea.jpg", dir.readFile("storage/sdcard/DCIM/sea.jpg")) << c.why;
        EXPECT_EQ((std::vector<std::string>{photo}), paths(get("/ws/content/photos").body())) << c.why;
    }
    // The photo's own content was compared in the loop. These lines look at the destinations: the
    // other file keeps its bytes, the link is still a link, and nothing was written through it to
    // its missing target.
    EXPECT_EQ("other", dir.readFile("storage/sdcard/DCIM/other.jpg"));
    EXPECT_TRUE(isLink(dir.file("storage/sdcard/dangling.jpg")));
    EXPECT_FALSE(exists(dir.file("storage/sdcard/nowhere.jpg")));
    // Three cases and three calls: each refusal came after the request had reached the Java side,
    // not from an earlier test of the arguments.
    EXPECT_EQ(3u, callsOf("renameFile").size());
    // A folder is never moved, also when the handler lets it through (called as the handler would).
    const std::string folder = real(dir.mkdir("storage/sdcard/Album.jpg"));
    // The Java method is called directly here, so the refusal has to come from the store itself. A
    // Java exception arrives in the test as std::runtime_error.
    jstring from = vorla::testing::javaString(folder);
    jstring to = vorla::testing::javaString(sd + "/Elsewhere.jpg");
    EXPECT_THROW(vorla::testing::callStaticVoid("com.norvane.vorla.service.content.MediaPlugin", "renameFile",
                                                "(Ljava/lang/String;Ljava/lang/String;I)V", from, to, static_cast<jint>(1)),
                 std::runtime_error);
    EXPECT_TRUE(exists(folder));
    EXPECT_FALSE(exists(sd + "/Elsewhere.jpg"));
}

// The store as the service calls it when a file cannot move and its records go back: the records
// of a file that is at the destination already, its source gone, follow it; with both there the
// destination is taken, and nothing changes.
TEST_F(DemoPhoneFilesTest, TheRecordsOfAFileThatMovedAlreadyFollowIt) {
    const std::string photo = addMedia(kKinds[1], "1");
    const std::string elsewhere = sd + "/DCIM/elsewhere.jpg";
    // Skips the web handler and calls the store's method directly, because no request leads
    // straight to the state tested here.
    auto renameRecords = [](const std::string& from, const std::string& to) {
        vorla::testing::callStaticVoid("com.norvane.vorla.service.content.MediaPlugin", "renameFile",
                                       "(Ljava/lang/String;Ljava/lang/String;I)V", vorla::testing::javaString(from),
                                       vorla::testing::javaString(to), static_cast<jint>(1));
    };
    // With source and destination both present the store cannot tell that the file has moved, so
    // it must refuse and keep the record on the old path.
    dir.writeFile("storage/sdcard/DCIM/elsewhere.jpg", "another picture");
    EXPECT_THROW(renameRecords(photo, elsewhere), std::runtime_error);
    EXPECT_EQ((std::vector<std::string>{photo}), paths(get("/ws/content/photos").body()));
    ASSERT_EQ(0, ::unlink(elsewhere.c_str()));
    // The leading colons matter: the helper named rename in this namespace would otherwise be
    // found first, and it only builds a URL. After this line the file is at the new path while the
    // record still names the old one.
    ASSERT_EQ(0, ::rename(photo.c_str(), elsewhere.c_str()));
    // The same call now succeeds because the source is gone and the destination exists. Only the
    // record changes; the content read below shows that the file was left alone.
    renameRecords(photo, elsewhere);
    EXPECT_EQ((std::vector<std::string>{elsewhere}), paths(get("/ws/content/photos").body()));
    EXPECT_EQ("data of DCIM/sea.jpg", dir.readFile("storage/sdcard/DCIM/elsewhere.jpg"));
}

TEST_F(DemoPhoneFilesTest, RenamingALinkMovesTheLinkNotWhatItPointsTo) {
    // The target lies outside the storage folder, so following the link would touch a file that
    // the service has no business with.
    const std::string outside = dir.writeFile("outside/real.jpg", "real");
    const std::string link = sd + "/link.jpg";
    ASSERT_EQ(0, symlink(outside.c_str(), link.c_str()));
    EXPECT_EQ(200, request("PUT", rename(link, sd + "/moved.jpg")).status());
    EXPECT_FALSE(exists(link));
    // The moved entry must still be a link. A rename done by copying the content would leave a
    // regular file here.
    EXPECT_TRUE(isLink(sd + "/moved.jpg"));
    EXPECT_EQ("real", dir.readFile("outside/real.jpg"));
}

TEST_F(DemoPhoneFilesTest, DeleteRemovesTheFileAndItsRecord) {
    for (const Kind& k : kKinds) {
        // Through the file operation and through forgetting the media file: both remove it.
        for (const bool forget : {false, true}) {
            // Both files are written again in each of the six rounds, three kinds by two ways,
            // since the round before removed the first one.
            const std::string gone = addMedia(k, "1");
            const std::string kept = addMedia({k.kind, k.idField, k.list, "Other/stays.dat"}, "2");
            // Fetched after both records are in, so the tag stands for the store with two records.
            PluginReply before = get(k.list);
            const std::string tag = before.header("ETag");
            // The media path starts with a slash and is appended straight to /ws/content/files,
            // while the file operation takes it as an encoded query parameter.
            PluginReply r = forget ? request("DELETE", "/ws/content/files" + gone) : request("DELETE", deleteFile(gone));
            EXPECT_EQ(200, r.status()) << k.kind << " " << forget << ": " << r.body();
            EXPECT_FALSE(exists(gone)) << k.kind << " " << forget;
            EXPECT_TRUE(exists(kept)) << k.kind << " " << forget;
            // The store changed, so a client's cached list is stale: no 304 for the old tag.
            PluginReply after = get(k.list, {{"If-None-Match", tag}});
            EXPECT_EQ(200, after.status()) << k.kind << " " << forget;
            EXPECT_NE(tag, after.header("ETag")) << k.kind << " " << forget;
            EXPECT_EQ((std::vector<std::string>{kept}), paths(after.body())) << k.kind << " " << forget;
            // The closing bracket in the pattern ties it to the list's own total. A record's size
            // field could not match it.
            EXPECT_NE(std::string::npos, after.body().find("],\"size\":1}")) << after.body();
            // Both ways have to end in a single removeFile call on the Java side.
            EXPECT_EQ(1u, callsOf("removeFile").size()) << k.kind << " " << forget;
            vorla::testing::resetJavaFakes();
        }
    }
}

TEST_F(DemoPhoneFilesTest, DeleteThatCannotBeDoneChangesNothingAndFails) {
    // A folder with a media name: the media store refuses it, empty or not.
    const std::string emptyFolder = real(dir.mkdir("storage/sdcard/Empty.jpg"));
    const std::string fullFolder = real(dir.mkdir("storage/sdcard/Full.mp3"));
    dir.writeFile("storage/sdcard/Full.mp3/inner.mp3", "keep");
    for (const std::string& folder : {emptyFolder, fullFolder}) {
        PluginReply r = request("DELETE", "/ws/content/files" + folder);
        EXPECT_EQ(500, r.status()) << folder;
        EXPECT_EQ("internal error removing file", r.body()) << folder;
        EXPECT_TRUE(exists(folder)) << folder;
    }
    EXPECT_EQ("keep", dir.readFile("storage/sdcard/Full.mp3/inner.mp3"));
    // Nothing there and nothing recorded: nothing to remove is done, as for a file of any type.
    PluginReply none = request("DELETE", "/ws/content/files" + sd + "/none.jpg");
    EXPECT_EQ(200, none.status());
    EXPECT_EQ("", none.body());
    // The file is gone already but the store still has it: the record is forgotten.
    addMediaRecord("photo", {"photoId", "7", "path", sd + "/gone.jpg"});
    // This record has no file either. It must survive the delete of gone.jpg, which shows that a
    // delete forgets only the path it was given and does not sweep out other stale records.
    addMediaRecord("photo", {"photoId", "8", "path", sd + "/other.jpg"});
    EXPECT_EQ(200, request("DELETE", "/ws/content/files" + sd + "/gone.jpg").status());
    EXPECT_EQ((std::vector<std::string>{sd + "/other.jpg"}), paths(get("/ws/content/photos").body()));
    // Two folders, none.jpg and gone.jpg make four calls: the refused deletes and the one with
    // nothing to remove reached the Java side too.
    EXPECT_EQ(4u, callsOf("removeFile").size());
}

TEST_F(DemoPhoneFilesTest, DeletingALinkRemovesTheLinkNotWhatItPointsTo) {
    const std::string outside = dir.writeFile("outside/real.mp4", "real");
    const std::string link = sd + "/clip.mp4";
    ASSERT_EQ(0, symlink(outside.c_str(), link.c_str()));
    // The record names the link, not its target, so removing the link has to remove this record as
    // well.
    addMediaRecord("video", {"videoId", "1", "path", link});
    EXPECT_EQ(200, request("DELETE", deleteFile(link)).status());
    EXPECT_FALSE(exists(link));
    EXPECT_EQ("real", dir.readFile("outside/real.mp4"));
    EXPECT_EQ(std::vector<std::string>{}, paths(get("/ws/content/videos").body()));
}

// ---------------------------------------------------------------- the demo phone's media

uint32_t be32(const std::string& s, size_t at) {
    // Reads four bytes, most significant first: 00 00 01 02 gives 258. Each char goes through
    // uint8_t because char may be signed, and a byte such as 0x90 would otherwise spread ones over
    // the higher bits. The caller must make sure that at + 4 does not pass the end.
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
           uint32_t(uint8_t(s[at + 3]));
}

// The ISO media boxes of data[from, to): type -> offset of the payload; false when they do not tile it.
bool boxes(const std::string& data, size_t from, size_t to, std::map<std::string, size_t>* found) {
    // The types whose payload is again a row of boxes. Other types are recorded but not entered,
    // so boxes nested in stsd, for example, never show up in the map.
    static const std::set<std::string> containers = {"moov", "trak", "mdia", "minf", "stbl"};
    size_t at = from;
    // A box starts with a four-byte size and a four-byte type, so fewer than eight remaining bytes
    // cannot hold one. Such a remainder ends the loop with at short of to, and the result is
    // false.
    while (at + 8 <= to) {
        const size_t size = be32(data, at);
        const std::string type = data.substr(at + 4, 4);
        // The size includes the eight header bytes. A smaller value would make the walk stall or
        // step into the header, with 0 looping forever, and a larger one than the range would read
        // past the parent box.
        if (size < 8 || at + size > to) return false;
        (*found)[type] = at + 8;
        // The children must fill the payload exactly, from at + 8 to at + size. All levels share
        // one map, so when a type occurs more than once the offset of the last one remains.
        if (containers.count(type) && !boxes(data, at + 8, at + size, found)) return false;
        at += size;
    }
    return at == to;
}

// Width and height of a picture as Java's image reader decodes it; {0, 0} when it cannot.
std::pair<int, int> decodedSize(const std::string& path) {
    JNIEnv* env = vorla::testing::jniEnv();
    jclass fileClass = env->FindClass("java/io/File");
    // File has several constructors; the signature picks the one that takes a single path string.
    jobject file = env->NewObject(fileClass, env->GetMethodID(fileClass, "<init>", "(Ljava/lang/String;)V"),
                                  vorla::testing::javaString(path));
    jobject image = vorla::testing::callStaticObject("javax.imageio.ImageIO", "read",
                                                     "(Ljava/io/File;)Ljava/awt/image/BufferedImage;", file);
    // ImageIO.read returns null instead of throwing when no reader recognises the data, so this
    // case must be caught before a method is called on the image.
    if (!image) return {0, 0};
    jclass imageClass = env->GetObjectClass(image);
    return {env->CallIntMethod(image, env->GetMethodID(imageClass, "getWidth", "()I")),
            env->CallIntMethod(image, env->GetMethodID(imageClass, "getHeight", "()I"))};
}

class DemoPhoneMediaTest : public MediaPluginTest {
protected:
    // Works on a copy of the demo cards, so tests can rename, delete and add files without
    // changing the source tree. The storage folder is resolved first because the configuration,
    // the seeded records and the expected paths are all built from it.
    void SetUp() override {
        MediaPluginTest::SetUp();
        const std::string demo = vorla::testing::sourceDir() + "/tools/demo-phone";
        storage = real(dir.mkdir("storage"));
        for (const char* card : {"sdcard", "extSdCard"})
            std::filesystem::copy(demo + "/" + card, storage + "/" + card, std::filesystem::copy_options::recursive);
        config.set("STORAGE_ROOTS", storage + "/sdcard," + storage + "/extSdCard");
        config.set("SDCARD_FOLDER", storage + "/sdcard");
        config.set("EXT_SDCARD_FOLDER", storage + "/extSdCard");
        config.set("APP_DATA_FOLDER", dir.mkdir("data"));
        records = seed(demo + "/phone", storage);
    }

    // Loads the record files in folder and returns how many records were added. A relative path in
    // them is put under storage, so sdcard/a.jpg becomes storage/sdcard/a.jpg, while an absolute
    // path is kept.
    static int seed(const std::string& folder, const std::string& storage) {
        return vorla::testing::callStaticInt(STORE, "seed", "(Ljava/lang/String;Ljava/lang/String;)I",
                                             vorla::testing::javaString(folder), vorla::testing::javaString(storage));
    }

    vorla::testing::TempDir dir;
    vorla::testing::ScopedConfig config;
    std::string storage;
    int records = 0;
};

TEST_F(DemoPhoneMediaTest, EveryMediaListAnswersSomething) {
    // Guards the rest: a seed that loaded nothing would otherwise show only as empty lists further
    // down.
    EXPECT_GT(records, 0);
    for (const char* list : {"/ws/content/songs", "/ws/content/albums", "/ws/content/artists", "/ws/content/playlists",
                             "/ws/content/photos", "/ws/content/videos", "/ws/content/items?groupBy=date-taken&searchQuery="}) {
        PluginReply r = get(list);
        EXPECT_EQ(200, r.status()) << list;
        EXPECT_FALSE(listedObjects(r.body()).empty()) << list << ": " << r.body();
    }
    // The phone's card is inserted, so the root listing names both cards.
    EXPECT_NE(std::string::npos, get("/ws/content/files/").body().find("\"name\":\"extSdCard\"")) << get("/ws/content/files/").body();
    // Songs of an album with a cover show it; the cover exists.
    std::vector<Members> songs = listedObjects(get("/ws/content/songs").body());
    ASSERT_FALSE(songs.empty());
    // Relies on the first listed song belonging to the album with this cover, so the order of the
    // seed rows matters.
    EXPECT_EQ(storage + "/sdcard/.albumthumbs/harbour-lights.jpg", songs[0]["albumArt"]);
}

TEST_F(DemoPhoneMediaTest, EveryRecordNamesARealFileOfItsSizeAndKind) {
    // The page size is set far above the number of demo records so that all of them are on the
    // first page and get examined.
    PluginReply songs = get("/ws/content/songs?maxItems=100");
    PluginReply photos = get("/ws/content/photos?maxItems=100");
    PluginReply videos = get("/ws/content/videos?maxItems=100");
    size_t checked = 0;
    for (const PluginReply* list : {&songs, &photos, &videos}) {
        for (Members& m : listedObjects(list->body())) {
            const std::string& path = m["path"];
            SCOPED_TRACE(path);
            // Position 0 means that the path starts with the storage folder; a mere occurrence
            // further in would not do.
            ASSERT_EQ(0u, path.find(storage + "/"));
            const std::string data = readAll(path);
            ASSERT_FALSE(data.empty());
            // The record's size must be the exact byte count, so a changed demo file needs its
            // seed row changed with it.
            EXPECT_EQ(std::to_string(data.size()), m["size"]);
            const std::string type = m["mimeType"];
            if (type == "image/jpeg" || type == "image/png") {
                // The leading bytes must fit the MIME type, which the service reports separately.
                // They say nothing about the rest of the file, so the picture is decoded as well.
                EXPECT_EQ(0u, data.find(type == "image/png" ? "\x89PNG\r\n\x1a\n" : "\xff\xd8\xff"));
                const std::pair<int, int> size = decodedSize(path);
                EXPECT_GT(size.first, 0);
                EXPECT_GT(size.second, 0);
            } else if (type == "audio/mpeg") {
                // An ID3v2 tag, then whole 24 ms frames of MPEG-1 Layer III up to the end.
                ASSERT_EQ(0u, data.find("ID3"));
                // The tag has a ten-byte header whose last four bytes hold the length of the rest,
                // seven bits in each. Bytes 00 00 02 01 mean 2 * 128 + 1 = 257, so the audio
                // starts at offset 267.
                const size_t tag = 10 + ((size_t(uint8_t(data[6])) << 21) | (size_t(uint8_t(data[7])) << 14) |
                                         (size_t(uint8_t(data[8])) << 7) | size_t(uint8_t(data[9])));
                ASSERT_LT(tag, data.size());
                size_t frames = 0;
                // Every frame is 96 bytes long, which over 24 ms is 32 kbit/s, and must begin with
                // the same four header bytes. A frame of another length would put the next header
                // at the wrong offset.
                for (size_t at = tag; at < data.size(); at += 96, ++frames)
                    ASSERT_EQ(std::string("\xff\xfb\x14\xc4"), data.substr(at, 4)) << at;
                // Catches a cut last frame, which the loop still counts: 200 bytes after the tag
                // give three frames, and 3 * 96 = 288 does not match.
                EXPECT_EQ(data.size(), tag + 96 * frames);
                // A Layer III frame holds 1152 samples, which at 48 kHz last 24 ms. A record for
                // 125 frames must therefore say 3000.
                EXPECT_EQ(std::to_string(frames * 24), m["duration"]);
            } else if (type == "video/mp4") {
                std::map<std::string, size_t> found;
                // Fatal on failure because the offsets read below are taken from this map.
                ASSERT_TRUE(boxes(data, 0, data.size(), &found));
                for (const char* b : {"ftyp", "moov", "mvhd", "tkhd", "mdhd", "stsd", "stsz", "stco", "mdat"})
                    EXPECT_TRUE(found.count(b)) << b;
                const size_t mvhd = found["mvhd"];
                // In the version 0 layout the time scale is at payload offset 12 and the duration,
                // in those units, at 16. With a scale of 600, 1800 units are 3000 ms. The product
                // is taken in 64 bits because it passes 32 bits once the duration exceeds 4294967
                // units.
                EXPECT_EQ(m["duration"], std::to_string(uint64_t(be32(data, mvhd + 16)) * 1000 / be32(data, mvhd + 12)));
                const size_t tkhd = found["tkhd"];
                // Width and height are 16.16 fixed-point numbers at offsets 76 and 80 of the
                // version 0 layout. The shift drops the fraction: 0x02800000 becomes 640.
                EXPECT_EQ(m["width"], std::to_string(be32(data, tkhd + 76) >> 16));
                EXPECT_EQ(m["height"], std::to_string(be32(data, tkhd + 80) >> 16));
                // The H.264 configuration lies inside stsd, which boxes does not enter, so it is
                // looked for in the raw bytes.
                EXPECT_NE(std::string::npos, data.find("avcC"));
            } else {
                // A new kind of demo file must get its own branch here; without one it would pass
                // with only its size compared.
                ADD_FAILURE() << "unexpected type " << type;
            }
            ++checked;
        }
    }
    // Three songs, four photos and two videos make nine. Without this count, empty lists would
    // skip the loop body and the test would pass having examined nothing.
    EXPECT_GE(checked, 9u);
}

TEST_F(DemoPhoneMediaTest, ADemoPictureCanBeRenamedAndDeleted) {
    const std::string photo = storage + "/sdcard/DCIM/Camera/IMG_20240512_101500.jpg";
    const std::string renamed = storage + "/sdcard/DCIM/Camera/harbour.jpg";
    // Fatal on failure, since everything after it works on the renamed file.
    ASSERT_EQ(200, request("PUT", rename(photo, renamed)).status());
    EXPECT_FALSE(exists(photo));
    // Decoding the file at its new path shows that the picture's content survived the move.
    EXPECT_GT(decodedSize(renamed).first, 0);
    std::vector<std::string> listed = paths(get("/ws/content/photos").body());
    EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), renamed));
    EXPECT_EQ(listed.end(), std::find(listed.begin(), listed.end(), photo));
    ASSERT_EQ(200, request("DELETE", deleteFile(renamed)).status());
    EXPECT_FALSE(exists(renamed));
    listed = paths(get("/ws/content/photos").body());
    EXPECT_EQ(listed.end(), std::find(listed.begin(), listed.end(), renamed));
}

TEST_F(DemoPhoneMediaTest, SeedFilesFillOnlyWhenTheyAreWhole) {
    // SetUp has already seeded the demo records. They must go first, or the counts below would
    // include them.
    vorla::testing::resetJavaFakes();
    vorla::testing::TempDir seeds;
    // Columns are separated by tabs, and the first line names the fields. Row 1 ends in a tab, so
    // its title is present but empty. Neither path needs a real file, because seeding does not
    // look for one.
    seeds.writeFile("photos.tsv", "photoId\tpath\ttitle\n1\tsdcard/a.jpg\t\n2\t/abs/b.jpg\tB\n");
    EXPECT_EQ(2, seed(seeds.path(), storage));
    std::vector<Members> photos = listedObjects(get("/ws/content/photos").body());
    ASSERT_EQ(2u, photos.size());
    EXPECT_EQ(storage + "/sdcard/a.jpg", photos[0]["path"]);
    EXPECT_EQ("", photos[0]["title"]);
    EXPECT_EQ("/abs/b.jpg", photos[1]["path"]);
    // A bad row in any file adds nothing of the others.
    vorla::testing::resetJavaFakes();
    // The row has two values under one column name. photos.tsv from above is still in the folder
    // and is well formed, so the empty photo list at the end proves that a bad file also holds
    // back the good ones.
    seeds.writeFile("videos.tsv", "videoId\n1\t2\n");
    EXPECT_THROW(seed(seeds.path(), storage), std::runtime_error);
    EXPECT_EQ(std::vector<std::string>{}, paths(get("/ws/content/photos").body()));
}

// ---------------------------------------------------------------- records of new files

// Sets a file's modification time (seconds since 1970).
void setModified(const std::string& path, long seconds) {
    // utimes takes the access time first and the modification time second; both are set to the
    // same whole second.
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    if (utimes(path.c_str(), times) != 0) throw std::runtime_error("cannot date " + path);
}

// The list's records whose path is the given one.
std::vector<Members> recordsOf(const std::string& list, const std::string& path) {
    // The large page keeps a newly added record from falling off the end of the list and being
    // taken for missing.
    std::vector<Members> found;
    for (const Members& m : listedObjects(get(list + "?maxItems=1000").body()))
        if (m.count("path") && m.at("path") == path) found.push_back(m);
    return found;
}

std::string groups() { return get("/ws/content/items?groupBy=date-taken&searchQuery=").body(); }

const long JAN02 = 1767355200;  // 2026-01-02 12:00:00 UTC
// Midnight UTC of the same day, 43200 seconds before JAN02. Date groups are named by the start of
// their day.
const long JAN02_DAY = 1767312000;

// A file, and the list its record joins ("" when it is no media file).
struct NewFile {
    const char* file;
    const char* list;
    const char* title;
};
// Besides one file for each kind, the rows cover an extension in capitals, a space in the name, a
// type that is not media and a name without an extension.
const NewFile kNewFiles[] = {
    {"sdcard/DCIM/Camera/IMG_20260102_120000.jpg", "/ws/content/photos", "IMG_20260102_120000"},
    {"extSdCard/Pictures/Beach.PNG", "/ws/content/photos", "Beach"},
    {"sdcard/Movies/trip.mp4", "/ws/content/videos", "trip"},
    {"sdcard/Music/Live/take two.mp3", "/ws/content/songs", "take two"},
    {"sdcard/Documents/plan.txt", "", ""},
    {"sdcard/Music/cover", "", ""},
};

TEST_F(DemoPhoneMediaTest, AHandedOverFileGetsARecordOfItsKind) {
    for (const NewFile& f : kNewFiles) {
        SCOPED_TRACE(f.file);
        const std::string path = storage + "/" + f.file;
        std::filesystem::create_directories(path.substr(0, path.rfind('/')));
        std::ofstream(path, std::ios::binary) << "data of " << f.file;
        // Has to follow the write, which would set the time to now. The record's dates are
        // expected to come from this value.
        setModified(path, JAN02);
        // The tag of the photo list is watched even when the file is a song or a video: it is
        // expected to change with any record in the store, not just with photos.
        const std::string before = get("/ws/content/photos").header("ETag");
        const std::string groupsBefore = groups();
        PluginReply r = request("PUT", "/ws/content/files" + path);
        EXPECT_EQ(200, r.status()) << r.body();
        if (!*f.list) {
            for (const char* list : {"/ws/content/photos", "/ws/content/videos", "/ws/content/songs"})
                EXPECT_TRUE(recordsOf(list, path).empty()) << list;
            // A file that is not media must leave the store untouched, so cached lists stay valid.
            EXPECT_EQ(before, get("/ws/content/photos").header("ETag"));
            continue;
        }
        std::vector<Members> found = recordsOf(f.list, path);
        ASSERT_EQ(1u, found.size());
        EXPECT_EQ(f.title, found[0]["title"]);
        // The size is 8 for "data of " plus the length of the relative name. For
        // sdcard/Movies/trip.mp4 that is 8 + 22 = 30.
        EXPECT_EQ(std::to_string(std::string("data of ").size() + strlen(f.file)), found[0]["size"]);
        EXPECT_NE(before, get("/ws/content/photos").header("ETag"));
        // The name, the dates and the date groups are compared for photos and videos only; songs
        // do not take part in the date-taken grouping.
        if (std::string(f.list) != "/ws/content/songs") {
            EXPECT_EQ(path.substr(path.rfind('/') + 1), found[0]["name"]);
            EXPECT_EQ(std::to_string(JAN02), found[0]["dateTaken"]);
            EXPECT_EQ(std::to_string(JAN02), found[0]["dateModified"]);
            EXPECT_NE(groupsBefore, groups());
        }
        // Handed over again unchanged, it keeps its one record and the store its tag.
        const std::string tag = get(f.list).header("ETag");
        EXPECT_EQ(200, request("PUT", "/ws/content/files" + path).status());
        EXPECT_EQ(1u, recordsOf(f.list, path).size());
        EXPECT_EQ(tag, get(f.list).header("ETag"));
        // Grown, its record follows it.
        std::ofstream(path, std::ios::binary | std::ios::app) << "more";
        // The asynchronous form answers 202 instead of 200. The record is read straight
        // afterwards, so here the change must already be visible by then.
        EXPECT_EQ(202, request("PUT", "/ws/content/files" + path + "?synchronous=false").status());
        found = recordsOf(f.list, path);
        ASSERT_EQ(1u, found.size());
        // "data of more" stands for the 8 bytes at the front and the 4 appended ones, so trip.mp4
        // goes from 30 to 34.
        EXPECT_EQ(std::to_string(std::string("data of more").size() + strlen(f.file)), found[0]["size"]);
    }
    // Three pictures and videos were dated on one day, which is a group of three.
    EXPECT_NE(std::string::npos, groups().find("{\"dateTaken\":" + std::to_string(JAN02_DAY) + ",\"size\":3}")) << groups();
    // A file that is not there is nothing to record.
    EXPECT_EQ(200, request("PUT", "/ws/content/files" + storage + "/sdcard/DCIM/none.jpg").status());
    EXPECT_TRUE(recordsOf("/ws/content/photos", storage + "/sdcard/DCIM/none.jpg").empty());
}

TEST_F(DemoPhoneMediaTest, TheScannerRecordsNewFilesAndForgetsGoneOnes) {
    const std::string added = storage + "/extSdCard/DCIM/dunes.jpg";
    // A folder whose name starts with a dot is left out of the scan, so this picture must get no
    // record although it has the same content as the other.
    const std::string hidden = storage + "/sdcard/.thumbnails/dunes.jpg";
    const std::string gone = storage + "/sdcard/Pictures/sunset.png";
    std::filesystem::create_directories(storage + "/sdcard/.thumbnails");
    for (const std::string& p : {added, hidden}) std::ofstream(p, std::ios::binary) << "dunes";
    // Removed behind the service's back, so its record stays in the list until a scan notices.
    ASSERT_EQ(0, unlink(gone.c_str()));
    // Counted after the unlink but before the scan, so the stale record is still included. The
    // scan adds one photo and drops one, which leaves the number equal.
    const size_t photos = listedObjects(get("/ws/content/photos").body()).size();

    EXPECT_EQ(202, request("POST", "/ws/content/files/?synchronous=false").status());
    EXPECT_EQ(1u, recordsOf("/ws/content/photos", added).size());
    EXPECT_TRUE(recordsOf("/ws/content/photos", hidden).empty());
    EXPECT_TRUE(recordsOf("/ws/content/photos", gone).empty());
    EXPECT_EQ(photos, listedObjects(get("/ws/content/photos").body()).size());
    // The seed records of files still there are kept; a second scan finds nothing to change.
    EXPECT_EQ(3u, listedObjects(get("/ws/content/songs").body()).size());
    // The tag is taken after the first scan. A second scan that rewrote unchanged records would
    // alter it and make clients fetch their lists again for nothing.
    const std::string tag = get("/ws/content/photos").header("ETag");
    EXPECT_EQ(200, request("POST", "/ws/content/files/").status());
    EXPECT_EQ(tag, get("/ws/content/photos").header("ETag"));
    EXPECT_EQ(2u, callsOf("runMediaScanner").size());
}

TEST_F(DemoPhoneMediaTest, TheScannerWalksAStorageFolderReachedByALink) {
    // Drops the records that SetUp seeded with resolved paths, so that the seed below can name the
    // same files through the link.
    vorla::testing::resetJavaFakes();
    const std::string link = dir.file("linked");
    ASSERT_EQ(0, symlink(storage.c_str(), link.c_str()));
    ASSERT_GT(seed(vorla::testing::sourceDir() + "/tools/demo-phone/phone", link), 0);
    const std::string added = storage + "/sdcard/DCIM/Camera/new.jpg";
    std::ofstream(added, std::ios::binary) << "new";
    ASSERT_EQ(0, unlink((storage + "/sdcard/Pictures/sunset.png").c_str()));
    EXPECT_EQ(200, request("POST", "/ws/content/files/").status());
    // The new file is looked up by its resolved path although the store was seeded through the
    // link.
    EXPECT_EQ(1u, recordsOf("/ws/content/photos", added).size());
    EXPECT_TRUE(recordsOf("/ws/content/photos", storage + "/sdcard/Pictures/sunset.png").empty());
    // Four seeded photos, one added and one gone, make four again. If the link's paths and the
    // resolved ones counted as different files, the scan would leave another number.
    EXPECT_EQ(4u, listedObjects(get("/ws/content/photos").body()).size());
}

// Each group carries midnight UTC of its day: IMG_20240603_184210.jpg falls under 1717372800. The
// outer size counts the groups, the inner one the records in a group.
TEST_F(DemoPhoneMediaTest, DateGroupsAreCountedFromTheRecords) {
    // The demo's pictures and videos were taken on three days, two on each.
    EXPECT_EQ("{\"items\":[{\"dateTaken\":1715472000,\"size\":2},{\"dateTaken\":1717372800,\"size\":2},"
              "{\"dateTaken\":1721520000,\"size\":2}],\"size\":3}",
              groups());
    ASSERT_EQ(200, request("DELETE", "/ws/content/files" + storage + "/sdcard/Pictures/sunset.png").status());
    EXPECT_NE(std::string::npos, groups().find("{\"dateTaken\":1717372800,\"size\":1}")) << groups();
    // This was the last record of that day, so the whole group has to go and the outer size drops
    // from 3 to 2. No group of size 0 may remain.
    ASSERT_EQ(200, request("DELETE", "/ws/content/files" + storage + "/sdcard/DCIM/Camera/IMG_20240603_184210.jpg").status());
    EXPECT_EQ("{\"items\":[{\"dateTaken\":1715472000,\"size\":2},{\"dateTaken\":1721520000,\"size\":2}],\"size\":2}", groups());
}

}  // namespace
