// Deliverable: mediaplugin. The text forms of sort orders, file operations, groupings and filters.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "Container.h"
#include "ContentAPI.h"
#include "vorla/testing/Testing.h"

namespace {

using Container::ContentAPI;

template <class E>
bool readWord(const std::string& text, E* value, std::string* rest = nullptr) {
    std::istringstream in(text);
    in >> *value;
    const bool ok = !in.fail();
    if (rest) {
        in.clear();
        std::getline(in, *rest, '\0');
    }
    return ok;
}

template <class E>
std::string writeWord(E value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

TEST(Vocabulary, EverySortWordReadsAndWritesBack) {
    const char* words[] = {"artist-name-ascending", "artist-name-descending", "album-title-ascending", "album-title-descending",
                           "album-release-ascending", "album-release-descending", "song-title-ascending", "song-title-descending",
                           "song-artist-ascending", "song-artist-descending", "song-album-ascending", "song-album-descending",
                           "playlist-name-ascending", "playlist-name-descending", "size-ascending", "size-descending",
                           "filename-ascending", "filename-descending", "title-ascending", "title-descending",
                           "date-taken-ascending", "date-taken-descending", "date-created-ascending", "date-created-descending",
                           "date-modified-ascending", "date-modified-descending", "duration-ascending", "duration-descending",
                           "song-release-ascending", "song-release-descending"};
    for (int i = 0; i < 30; ++i) {
        ContentAPI::SORTS s = ContentAPI::SORT_NONE;
        ASSERT_TRUE(readWord(words[i], &s)) << words[i];
        EXPECT_EQ(i + 1, static_cast<int>(s)) << words[i];
        EXPECT_EQ(words[i], writeWord(s));
    }
    const char* fileWords[] = {"file-size-ascending", "file-size-descending", "file-name-ascending", "file-name-descending",
                               "file-date-ascending", "file-date-descending", "file-mimetype-ascending",
                               "file-mimetype-descending", "lastModifiedTimeStamp", "alphaFolderThenFile", "mimetypeFolderThenFile"};
    for (int i = 0; i < 11; ++i) {
        ContentAPI::SORTS s = ContentAPI::SORT_NONE;
        ASSERT_TRUE(readWord(fileWords[i], &s)) << fileWords[i];
        EXPECT_EQ(i + 32, static_cast<int>(s));
        EXPECT_EQ(fileWords[i], writeWord(s));
    }
}

TEST(Vocabulary, ReadersStopAtTheFirstMatchAndFailCleanly) {
    vorla::testing::LogCapture log;
    ContentAPI::SORTS s = ContentAPI::SORT_FILE_DEFAULT;
    std::string rest;
    EXPECT_TRUE(readWord("title-ascendingXYZ", &s, &rest));
    EXPECT_EQ(ContentAPI::SORT_TITLE_ASCENDING, s);
    EXPECT_EQ("XYZ", rest);
    for (const char* bad : {"", " title-ascending", "Title-Ascending", "title", "abcdefghijklmnopqrstuvwxyz0123"}) {
        ContentAPI::SORTS keep = ContentAPI::SORT_FILE_DEFAULT;
        EXPECT_FALSE(readWord(bad, &keep, &rest)) << bad;
        EXPECT_EQ(ContentAPI::SORT_FILE_DEFAULT, keep) << bad;
    }
    // 26 characters are read, the rest stays.
    readWord("abcdefghijklmnopqrstuvwxyz0123", &s, &rest);
    EXPECT_EQ("0123", rest);
    EXPECT_TRUE(log.contains("sort type type may be name-ascending"));

    ContentAPI::OPERATION op = ContentAPI::OP_RENAME_FILE;
    EXPECT_FALSE(readWord("delete-folder", &op));
    EXPECT_EQ(ContentAPI::OP_RENAME_FILE, op);
    EXPECT_TRUE(log.contains("operation type may be create-folder, delete-folder or rename-file"));
    EXPECT_TRUE(readWord("delete-file", &op));
    EXPECT_EQ(ContentAPI::OP_DELETE_FILE, op);

    ContentAPI::GROUPBY g = ContentAPI::GROUP_DATE_TAKEN;
    EXPECT_TRUE(readWord("date-taken", &g));
    EXPECT_FALSE(readWord("date-takem", &g));

    ContentAPI::Filter f = ContentAPI::FILTER_ANY;
    EXPECT_TRUE(readWord("vid-folders", &f));
    EXPECT_EQ(ContentAPI::FILTER_VID_FOLDERS, f);
    EXPECT_FALSE(readWord("Video", &f));
    EXPECT_TRUE(log.contains("filter type type may be video,picture"));
}

TEST(Vocabulary, WritersRaiseOnValuesWithoutText) {
    EXPECT_EQ("alphaFolderThenFile", writeWord(ContentAPI::SORT_FILE_ALPHA_FOLDER_THEN_FILE));
    EXPECT_EQ("file-folder", writeWord(ContentAPI::FILTER_FILE_FOLDER));
    EXPECT_EQ("rename-file", writeWord(ContentAPI::OP_RENAME_FILE));
    EXPECT_EQ("date-taken", writeWord(ContentAPI::GROUP_DATE_TAKEN));
    struct Case {
        std::function<void()> write;
        const char* message;
    };
    const Case cases[] = {
        {[] { writeWord(ContentAPI::SORT_FILE_DEFAULT); }, "Unknown sort 31"},
        {[] { writeWord(ContentAPI::SORT_NONE); }, "Unknown sort 0"},
        {[] { writeWord(static_cast<ContentAPI::Filter>(7)); }, "Unknown filter 7"},
        {[] { writeWord(static_cast<ContentAPI::OPERATION>(3)); }, "Unknown operation 3"},
        {[] { writeWord(static_cast<ContentAPI::GROUPBY>(1)); }, "Unknown group 1"},
    };
    for (const Case& c : cases) {
        try {
            c.write();
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const Container::Error& e) {
            EXPECT_STREQ(c.message, e.what());
        }
    }
}

}  // namespace
