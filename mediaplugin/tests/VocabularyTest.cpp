// Deliverable: mediaplugin. The text forms of sort orders, file operations, groupings and filters.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>

#include "Container.h"
#include "ContentAPI.h"
#include "vorla/testing/Testing.h"

namespace {

using Container::ContentAPI;

// Reads one word with the enum's own stream reader and reports whether it succeeded. With rest
// given, it also returns the text the reader left unread, so a test can tell a whole match from a
// prefix match.
template <class E>
bool readWord(const std::string& text, E* value, std::string* rest = nullptr) {
    std::istringstream in(text);
    in >> *value;
    // The result is taken before clear(), which wipes the fail state. Without that clear(),
    // getline would extract nothing after a failed read.
    const bool ok = !in.fail();
    if (rest) {
        in.clear();
        // The zero delimiter makes getline take everything up to the end, line breaks included.
        // With nothing left, rest becomes empty.
        std::getline(in, *rest, '\0');
    }
    return ok;
}

// Formats through the enum's stream writer. An exception from the writer passes through to the
// caller, which WritersRaiseOnValuesWithoutText relies on.
template <class E>
std::string writeWord(E value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Every sort with a text reads back as itself, whole, and no two share a word: a word the reader
// matches early, or maps to another order, lists in an order the client did not ask for.
TEST(Vocabulary, EverySortWordReadsBackAsItsOwnSort) {
    std::set<std::string> seen;
    for (int v = ContentAPI::SORT_ARTIST_NAME_ASCENDING; v <= ContentAPI::SORT_FILE_MIMETYPE_FOLDER_THEN_FILE; ++v) {
        if (v == ContentAPI::SORT_FILE_DEFAULT) continue;  // no text form; see WritersRaiseOnValuesWithoutText
        const std::string word = writeWord(static_cast<ContentAPI::SORTS>(v));
        EXPECT_TRUE(seen.insert(word).second) << "twice: " << word;
        // SORT_NONE lies outside the loop's range, so a reader that reports success without
        // storing a value fails the comparison below.
        ContentAPI::SORTS back = ContentAPI::SORT_NONE;
        std::string rest;
        ASSERT_TRUE(readWord(word, &back, &rest)) << word;
        EXPECT_EQ(v, static_cast<int>(back)) << word;
        // Text left over here means that the reader matched a shorter word that begins this one.
        EXPECT_EQ("", rest) << word;
    }
    // The loop covers the numbers 1 to 42 and skips 31, which leaves 41 different words.
    EXPECT_EQ(41u, seen.size());
}

// The words clients send, pinned to the numbers of the orders they stand for, as Java gets them.
TEST(Vocabulary, TheWordsClientsSend) {
    // The numbers are written out rather than taken from the enum, so renumbering the enum fails
    // here even though the round trip above would still pass.
    const struct {
        const char* word;
        int sort;  // the number Java gets
    } rows[] = {
        {"artist-name-ascending", 1},
        {"song-album-descending", 12},
        {"title-ascending", 19},
        {"date-taken-descending", 22},
        {"song-release-descending", 30},
        {"file-size-descending", 33},
        {"file-name-ascending", 34},
        {"lastModifiedTimeStamp", 40},
        {"mimetypeFolderThenFile", 42},
    };
    for (const auto& r : rows) {
        ContentAPI::SORTS s = ContentAPI::SORT_NONE;
        ASSERT_TRUE(readWord(r.word, &s)) << r.word;
        EXPECT_EQ(r.sort, static_cast<int>(s)) << r.word;
        EXPECT_EQ(r.word, writeWord(static_cast<ContentAPI::SORTS>(r.sort)));
    }
}

// Covers what a reader consumes and what it leaves alone: text after a match stays in the stream,
// and a failed read keeps the caller's value and logs the allowed words.
TEST(Vocabulary, ReadersStopAtTheFirstMatchAndFailCleanly) {
    vorla::testing::LogCapture log;
    ContentAPI::SORTS s = ContentAPI::SORT_FILE_DEFAULT;
    std::string rest;
    EXPECT_TRUE(readWord("title-ascendingXYZ", &s, &rest));
    EXPECT_EQ(ContentAPI::SORT_TITLE_ASCENDING, s);
    EXPECT_EQ("XYZ", rest);
    // In turn: no text, a leading space that is not skipped, wrong case, a mere beginning of a
    // word, and text longer than the reader takes.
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
    // Differs from the accepted word in its last letter only, so a reader that compared just the
    // beginning would let it pass.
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
    // Each write is wrapped in a function so that it throws inside the try block of the loop, not
    // while the table is being built.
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
            // Reached only if the write returned normally. An exception of another type is not
            // caught here and fails the test through the framework.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const Container::Error& e) {
            // Compares the characters. EXPECT_EQ on two char pointers would compare addresses.
            EXPECT_STREQ(c.message, e.what());
        }
    }
}

}  // namespace
