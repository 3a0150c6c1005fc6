// Deliverable: bookmarksplugin. The sort words and the JSON of bookmarks and pages, byte for byte.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "BookMark.h"
#include "BookmarkJson.h"
#include "vorla/testing/Testing.h"

using Container::BookMark;

namespace {

// The reader stops as soon as a word is complete, without looking at what follows: "naturalX"
// reads as natural and leaves X in the stream. Case and leading spaces count, so "Natural" and "
// natural" fail.
TEST(BookmarkSorts, TheReaderTakesTheFirstWordAndLeavesTheRest) {
    const struct {
        std::string text;
        bool read;
        int value;  // 99 stays when nothing was read
        std::string rest;
    } cases[] = {
        {"natural", true, 0, ""},
        {"title-ascending", true, 1, ""},
        {"title-descending", true, 2, ""},
        {"url-ascending", true, 3, ""},
        {"url-descending", true, 4, ""},
        {"time-ascending", true, 5, ""},
        {"time-descending", true, 6, ""},
        {"most-visited", true, 7, ""},
        {"naturalX", true, 0, "X"},
        {"naturalXYZ", true, 0, "XYZ"},
        {"Natural", false, 99, ""},
        {"", false, 99, ""},
        {" natural", false, 99, ""},
        {"title", false, 99, ""},
        {"most-visited-but-longer", true, 7, "-but-longer"},
        {"zzzzzzzzzzzzzzzzzzzzzzzz", false, 99, ""},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        // 99 is no sort, so finding it afterwards proves that a failed read left the variable
        // alone.
        BookMark::SORTS sort = static_cast<BookMark::SORTS>(99);
        in >> sort;
        EXPECT_EQ(c.read, !in.fail()) << c.text;
        EXPECT_EQ(c.value, static_cast<int>(sort)) << c.text;
        // After a failed read the stream gives nothing more until it is cleared, so the rest is
        // compared only after a good one.
        if (c.read) {
            std::string rest;
            std::getline(in, rest);
            EXPECT_EQ(c.rest, rest) << c.text;
        }
    }
}

// The longest word, title-descending, has 16 characters. The reader gives up at the 17th, so of
// the alphabet a to q are gone and the rest starts at r.
TEST(BookmarkSorts, AFailedReadWarnsOnceAndConsumesSeventeenCharacters) {
    vorla::testing::LogCapture log;
    std::istringstream in("abcdefghijklmnopqrstuvwxyz");
    BookMark::SORTS sort = BookMark::URL_DESCENDING;
    in >> sort;
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(BookMark::URL_DESCENDING, sort);
    // Without clearing the fail state the next read would give an empty string.
    in.clear();
    std::string rest;
    in >> rest;
    EXPECT_EQ("rstuvwxyz", rest);
    EXPECT_EQ(1, log.count("sort type type may be natural, title-ascending, title-descending, time-ascending, time-descending or "
                           "most-visited"))
        << log.dump();
}

TEST(BookmarkSorts, TheWriterGivesTheWordOrRaises) {
    std::ostringstream out;
    out << BookMark::TIME_ASCENDING << ' ' << BookMark::MOST_VISITED;
    EXPECT_EQ("time-ascending most-visited", out.str());
    // The sorts run from 0 to 7, so 9 has no word and the writer must raise an error that names
    // the number.
    try {
        out << static_cast<BookMark::SORTS>(9);
        ADD_FAILURE() << "no error";
    } catch (const Container::Error& e) {
        EXPECT_STREQ("Unknown sort 9", e.what());
    }
}

TEST(BookmarkJson, ABookmarkIsIdUrlTitleEscaped) {
    BookMark b;
    b.id = "7";
    b.url = "http://a.example/?q=\"x\"&p=\\";
    // The length is given because the text holds a NUL, at which a plain C string would end:
    // 3+1+2+1+3+1+3+1 makes 15.
    b.title = std::string("tab\tnl\nnul\0end\x1f", 15);
    std::ostringstream out;
    writeBookmarkJson(out, b);
    EXPECT_EQ("{\"id\":\"7\",\"url\":\"http://a.example/?q=\\\"x\\\"&p=\\\\\",\"title\":\"tab\\tnl\\nnul\\u0000end\\u001f\"}", out.str());
    std::ostringstream empty;
    writeBookmarkJson(empty, BookMark());
    EXPECT_EQ("{\"id\":\"\",\"url\":\"\",\"title\":\"\"}", empty.str());
}

TEST(BookmarkJson, APageHoldsItsItemsAndTheEstimatedSize) {
    Container::BookMarkList page;
    std::ostringstream none;
    writeBookmarkPage(none, page);
    EXPECT_EQ("{\"items\":[],\"size\":0}", none.str());
    Container::SharedPtr<BookMark> a(new BookMark()), b(new BookMark());
    a->id = "1";
    b->id = "2";
    page.add(a);
    page.add(b);
    // -1 as a 32-bit unsigned number is 4294967295.
    page.estimatedResultSize = -1;  // written as the unsigned number it is on the wire
    std::ostringstream two;
    writeBookmarkPage(two, page);
    EXPECT_EQ("{\"items\":[{\"id\":\"1\",\"url\":\"\",\"title\":\"\"},{\"id\":\"2\",\"url\":\"\",\"title\":\"\"}],\"size\":4294967295}",
              two.str());
    // One owner is this test and the other the page, so writing kept no reference.
    EXPECT_EQ(2, a.useCount());
}

}  // namespace
