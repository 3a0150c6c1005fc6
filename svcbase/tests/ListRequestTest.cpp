// Deliverable: svcbase. The opening of a paged list: revision, tag, 304, paging and sort.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Parameters.h"
#include "Reply.h"
#include "vorla/testing/HttpDoubles.h"

namespace {

// Checks the two steps that open a paged list, against fake requests and responses. The first
// turns a revision into a tag and may answer 304 or 500; the second reads paging and sort and may
// answer 400. Each returns false once it has answered, so the caller stops there.
enum Order { FIRST = 1, SECOND = 2 };

// An unknown word sets badbit and leaves the order untouched, which is how a bad sort is noticed.
std::istream& operator>>(std::istream& in, Order& order) {
    std::string word;
    in >> word;
    if (word == "first") order = FIRST;
    else if (word == "second") order = SECOND;
    else in.setstate(std::ios::badbit);
    return in;
}

const CommonPlugin::ListParameterTexts TEXTS = {"bad start", "bad max", "bad sort"};

struct Ask {
    vorla::testing::FakeRequest request;
    vorla::testing::FakeResponse response;
    // A null tag leaves the header out altogether, which differs from sending an empty one.
    explicit Ask(const std::string& target, const char* ifNoneMatch = nullptr) {
        request.setTarget(target);
        if (ifNoneMatch) request.setHeader("If-None-Match", ifNoneMatch);
    }
};

TEST(ListRequest, TheRevisionGivesTheTagOr304OrTheFailure) {
    int asked = 0;
    auto revision = [&asked](std::string* r) {
        ++asked;
        *r = "12";
        return true;
    };
    std::string tag;
    Ask fresh("/list");
    EXPECT_TRUE(CommonPlugin::revisionTag(fresh.request, fresh.response, revision, "no revision", &tag));
    EXPECT_EQ("W\"12\"", tag);
    EXPECT_FALSE(fresh.response.committed());
    // The tag is settled before the paging is read, so the bad startIndex goes unnoticed and the
    // answer is 304.
    Ask current("/list?startIndex=bogus", "W\"12\"");
    EXPECT_FALSE(CommonPlugin::revisionTag(current.request, current.response, revision, "no revision", &tag));
    EXPECT_EQ(304, current.response.status());
    EXPECT_EQ("", current.response.body());
    // The bare revision is not the tag: without W and the quotes it does not match.
    Ask stale("/list", "12");
    EXPECT_TRUE(CommonPlugin::revisionTag(stale.request, stale.response, revision, "no revision", &tag));
    Ask failing("/list", "W\"12\"");
    EXPECT_FALSE(CommonPlugin::revisionTag(failing.request, failing.response, [](std::string*) { return false; }, "no revision", &tag));
    EXPECT_EQ(500, failing.response.status());
    EXPECT_EQ("no revision", failing.response.body());
    // The failing request uses its own function, so only the first three count.
    EXPECT_EQ(3, asked);
}

TEST(ListRequest, PagingThenSortEachWithItsText) {
    const struct {
        const char* query;
        bool ok;
        uint32_t start, max;
        Order sort;
        const char* body;
    } cases[] = {
        {"", true, 0, 10000, SECOND, ""},
        {"?startIndex=3&maxItems=4&sort=first", true, 3, 4, FIRST, ""},
        {"?startIndex=-1", false, 0, 0, SECOND, "bad start"},
        {"?maxItems=x&sort=nope", false, 0, 0, SECOND, "bad max"},
        {"?sort=nope", false, 0, 0, SECOND, "bad sort"},
    };
    // The first bad value in the order start, max, sort decides the text: "maxItems=x&sort=nope"
    // answers "bad max".
    for (const auto& c : cases) {
        Ask a(std::string("/list") + c.query);
        // Neither default is 99, so 0 and 10000 must have been written by the call. The sort has
        // no such default and keeps what the caller set.
        uint32_t start = 99, max = 99;
        Order sort = SECOND;
        EXPECT_EQ(c.ok, CommonPlugin::readListParameters(a.request, a.response, TEXTS, &start, &max, &sort)) << c.query;
        if (c.ok) {
            EXPECT_EQ(c.start, start) << c.query;
            EXPECT_EQ(c.max, max) << c.query;
            EXPECT_EQ(c.sort, sort) << c.query;
        } else {
            EXPECT_EQ(400, a.response.status()) << c.query;
            EXPECT_EQ(c.body, a.response.body()) << c.query;
        }
    }
}

}  // namespace
