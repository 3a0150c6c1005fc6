// Deliverable: svcbase. A paged list: revision, tag, 304, paging and sort, list or search, body.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "JsonMembers.h"
#include "Lists.h"
#include "Parameters.h"
#include "Reply.h"
#include "vorla/testing/HttpDoubles.h"

namespace {

// Follows a paged list from the request to its body, using fake requests and responses. The
// revision gives the tag or a 304, then paging and sort are read, then either the list or the
// search callback runs, and finally the items are written with the total size. The steps before
// the body answer a failure themselves and return false, so a caller must write nothing more after
// that.
enum Order { FIRST = 1, SECOND = 2 };

// Reads one word of the sort parameter. Failing the stream is the only sign of an unknown word,
// since the order keeps its earlier value.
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
    // Both fakes live in one object per request, so the state of one response cannot leak into the
    // next check.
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
    // A matching tag ends the request before its parameters are looked at, so "bogus" does no
    // harm.
    Ask current("/list?startIndex=bogus", "W\"12\"");
    EXPECT_FALSE(CommonPlugin::revisionTag(current.request, current.response, revision, "no revision", &tag));
    EXPECT_EQ(304, current.response.status());
    EXPECT_EQ("", current.response.body());
    Ask stale("/list", "12");
    EXPECT_TRUE(CommonPlugin::revisionTag(stale.request, stale.response, revision, "no revision", &tag));
    Ask failing("/list", "W\"12\"");
    EXPECT_FALSE(CommonPlugin::revisionTag(failing.request, failing.response, [](std::string*) { return false; }, "no revision", &tag));
    EXPECT_EQ(500, failing.response.status());
    EXPECT_EQ("no revision", failing.response.body());
    // The revision is asked for once per request, and the last request brings its own function.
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
    // Rows with ok false leave their numbers at 0, which are not compared; only the status and the
    // text count there.
    for (const auto& c : cases) {
        Ask a(std::string("/list") + c.query);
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

// Both values are bad, so the text shows which one was read first. The trailing true puts the sort
// before the paging, and without it the paging wins.
TEST(ListRequest, TheSortReadFirstIsTheOneAnsweredFirst) {
    Ask both("/l?sort=none&startIndex=-1");
    Order order = FIRST;
    uint32_t start = 0, max = 0;
    EXPECT_FALSE(CommonPlugin::readListParameters(both.request, both.response, TEXTS, &start, &max, &order, true));
    EXPECT_EQ("bad sort", both.response.body());
    Ask last("/l?sort=none&startIndex=-1");
    EXPECT_FALSE(CommonPlugin::readListParameters(last.request, last.response, TEXTS, &start, &max, &order));
    EXPECT_EQ("bad start", last.response.body());
}

const CommonPlugin::ListTexts SEARCH_TEXTS = {"no list", "bad query", "no search"};

// Which of the two calls ran, and with what query.
struct Calls {
    int lists = 0;
    std::vector<std::string> queries;
    // Both callbacks return this, so setting it to false plays a failing list or a failing search.
    bool answer = true;
    bool run(Ask& ask, bool withSearch = true) {
        // Stays an empty function when withSearch is false, which tells listOrSearch that this
        // list cannot be searched.
        std::function<bool(const CommonPlugin::SearchQueryFilter&)> search;
        if (withSearch) search = [this](const CommonPlugin::SearchQueryFilter& f) {
            queries.push_back(f.query);
            return answer;
        };
        return CommonPlugin::listOrSearch(ask.request, ask.response, SEARCH_TEXTS, [this] { ++lists; return answer; }, search);
    }
};

TEST(ListOrSearch, AnAbsentOrEmptyQueryLists) {
    // An empty searchQuery counts as no query at all, so it neither searches nor fails to parse.
    for (const char* target : {"/l", "/l?searchQuery="}) {
        Ask ask(target);
        Calls calls;
        EXPECT_TRUE(calls.run(ask)) << target;
        EXPECT_EQ(1, calls.lists) << target;
        EXPECT_TRUE(calls.queries.empty()) << target;
        // On success nothing is sent yet: the body is left to the caller.
        EXPECT_EQ(0, ask.response.commitCalls()) << target;
    }
}

TEST(ListOrSearch, AQuerySearchesWithTheParsedFilter) {
    // The %3A is decoded to a colon before parsing, so the filter's query reads "title:x".
    Ask ask("/l?searchQuery=title%3Ax");
    Calls calls;
    EXPECT_TRUE(calls.run(ask));
    EXPECT_EQ(0, calls.lists);
    EXPECT_EQ(std::vector<std::string>{"title:x"}, calls.queries);
}

TEST(ListOrSearch, WithoutASearchTheQueryIsNotLookedAt) {
    // Two path terms do not parse, as the next test shows with a 400. Here the query is ignored,
    // so the list runs and nothing is answered.
    Ask ask("/l?searchQuery=path%3Aa%20path%3Ab");
    Calls calls;
    EXPECT_TRUE(calls.run(ask, false));
    EXPECT_EQ(1, calls.lists);
    EXPECT_EQ(0, ask.response.commitCalls());
}

TEST(ListOrSearch, EachFailureIsAnsweredWithItsText) {
    // A callback that returns false gives 500, with a different text for list and search. A query
    // that does not parse gives 400.
    Ask listed("/l");
    Calls failing;
    failing.answer = false;
    EXPECT_FALSE(failing.run(listed));
    EXPECT_EQ(500, listed.response.status());
    EXPECT_EQ("no list", listed.response.body());

    Ask searched("/l?searchQuery=title%3Ax");
    EXPECT_FALSE(failing.run(searched));
    EXPECT_EQ(500, searched.response.status());
    EXPECT_EQ("no search", searched.response.body());

    Ask unparsed("/l?searchQuery=path%3Aa%20path%3Ab");
    Calls calls;
    EXPECT_FALSE(calls.run(unparsed));
    // The parse failure is answered before the search callback could run.
    EXPECT_TRUE(calls.queries.empty());
    EXPECT_EQ(400, unparsed.response.status());
    EXPECT_EQ("bad query", unparsed.response.body());
}

TEST(ListBody, ItemsThenTheSize) {
    std::ostringstream none, two;
    // writeList leaves the form of each item to this function and adds the brackets, commas and
    // size itself.
    auto quoted = [](std::ostream& o, const std::string& s) { CommonPlugin::quotedText(o, s); };
    CommonPlugin::writeList(none, std::vector<std::string>{}, 0, quoted);
    EXPECT_EQ("{\"items\":[],\"size\":0}", none.str());
    // The size is the total passed in, not the number of items written, so two items can stand
    // beside 4294967295. That is the largest 32-bit unsigned value, and it would print as -1 if it
    // were treated as signed.
    CommonPlugin::writeList(two, std::vector<std::string>{"a", "b\""}, 4294967295u, quoted);
    EXPECT_EQ("{\"items\":[\"a\",\"b\\\"\"],\"size\":4294967295}", two.str());
}

TEST(Parameters, PresentAndNotEmpty) {
    Ask ask("/p?a=1&b=&c=x&c=y");
    std::string value = "kept";
    // A parameter that is present but empty gives the same answer as an absent one.
    EXPECT_FALSE(CommonPlugin::nonEmptyParameter(ask.request, "b", &value));
    EXPECT_FALSE(CommonPlugin::nonEmptyParameter(ask.request, "absent", &value));
    EXPECT_TRUE(CommonPlugin::nonEmptyParameter(ask.request, "a", &value));
    EXPECT_EQ("1", value);
    // When a parameter is repeated the first value counts, so "x" is returned and not "y".
    EXPECT_TRUE(CommonPlugin::nonEmptyParameter(ask.request, "c", &value));
    EXPECT_EQ("x", value);
}

}  // namespace
