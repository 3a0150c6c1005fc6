// Deliverable: svcbase. The searchQuery grammar: bare words, qualified terms, quotes, repeats.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "SearchQueryFilter.h"
#include "vorla/testing/Testing.h"

using CommonPlugin::SearchQueryFilter;
// Checks how a search query string is split into terms, by running SearchQueryFilter on a table of
// queries and comparing everything it filed with what is expected. One parameterised test goes
// through the table: it parses a query, renders the terms filed under each keyword id as text, and
// matches result, terms and logged warnings. Three further tests cover what a table row can't: the
// read accessors, parsing the same object again, and very long queries. Terms appear only once
// parse() has run, so each test parses before it expects any.
typedef SearchQueryFilter F;

namespace {

typedef std::map<int, std::set<std::string> > Terms;

// Asks for ids well beyond the keywords in the table, so a term filed under an unexpected id shows
// up as a difference too.
Terms termsOf(const SearchQueryFilter& f) {
    Terms t;
    for (int id = 0; id < 256; ++id) {
        F::KeywordId k = static_cast<F::KeywordId>(id);
        // Ids without values are left out, while a keyword with an empty value stays: "maxDepth:"
        // gives {19, {""}}, a set of size 1.
        if (f.size(k) > 0) t[id] = std::set<std::string>(f.begin(k), f.end(k));
    }
    return t;
}

// Renders terms in map and set order, so equal terms give equal text and a failure prints
// readably. The brackets make empty values and spaces visible: {6, {"12", "13"}} becomes
// "6={[12][13]} " and an empty value "[]".
std::string show(const Terms& t) {
    std::string s;
    for (const auto& kv : t) {
        s += std::to_string(kv.first) + "={";
        for (const std::string& v : kv.second) s += "[" + v + "]";
        s += "} ";
    }
    return s;
}

struct Case {
    const char* name;
    std::string query;
    bool result;
    // Checked for failing queries as well: terms filed before the failure remain.
    Terms terms;
    // An empty list means that no warning may be logged.
    std::vector<std::string> warnings;  // each must be logged at warning level
};

// Test names say enough; gtest would otherwise print the bytes of the whole case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SvcbaseSearchQuery : public ::testing::TestWithParam<Case> {};

TEST_P(SvcbaseSearchQuery, Parses) {
    const Case& c = GetParam();
    // Must exist before the filter runs, or its warnings would not be captured.
    vorla::testing::LogCapture logs;
    SearchQueryFilter filter(c.query);
    EXPECT_EQ(c.result, filter.parse());
    EXPECT_EQ(show(c.terms), show(termsOf(filter)));
    int warnings = 0;
    for (const auto& line : logs.linesOf("SearchQueryFilter"))
        if (line.severity == Container::LOG_WARNING) ++warnings;
    // The count catches a warning that no row expects; the loop below only proves that the
    // expected texts are there.
    EXPECT_EQ(static_cast<int>(c.warnings.size()), warnings) << logs.dump();
    for (const std::string& w : c.warnings) EXPECT_TRUE(logs.contains(w)) << w << "\n" << logs.dump();
}

// Logged when the text before the colon is no keyword. The whole token is then filed under 0 with
// its case kept, and stays out of the joined text under 31.
const char* const kInvalid = "invalid search qualifier - parsing string as unqualified keyword";

// Id 0 holds the single bare words, lower-cased, and 31 the same words joined by spaces into one
// string. In "a  b" the second space ends an empty word, so 0 gets "", "a" and "b", and joining
// them restores both spaces. A value given by fullSearch: keeps its case and later bare words are
// appended to it: "fullSearch:Red big Car" gives "Red big car". A repeated once-only keyword ends
// the parse with false, keeping the first value and leaving the rest unread.
const Case cases[] = {
    {"Empty", "", true, {}, {}},
    {"BareWordsAreLowerCased", "Hello World", true, {{0, {"hello", "world"}}, {31, {"hello world"}}}, {}},
    {"TabSplitsToo", "one\ttwo", true, {{0, {"one", "two"}}, {31, {"one two"}}}, {}},
    {"LineFeedDoesNotSplit", "a\nb c", true, {{0, {"a\nb", "c"}}, {31, {"a\nb c"}}}, {}},
    {"LeadingSpaceGivesEmptyWord", " hello", true, {{0, {"", "hello"}}, {31, {"hello"}}}, {}},
    {"TwoSpacesKeepTwoSpaces", "a  b", true, {{0, {"", "a", "b"}}, {31, {"a  b"}}}, {}},
    {"RepeatableKeyword", "threadId:12 threadId:13", true, {{6, {"12", "13"}}}, {}},
    {"RepeatedValueNotDoubled", "email:a@b email:a@b", true, {{9, {"a@b"}}}, {}},
    {"OnceOnlyRepeatedSilently", "path:a path:b", false, {{11, {"a"}}}, {}},
    {"OnceOnlyRepeatedWithWarning", "favourite:1 favourite:1", false, {{10, {"1"}}},
     {"favourite must be specified ony once"}},
    {"StopsAtTheRepeat", "title:x title:y after", false, {{23, {"x"}}}, {"title may only be specified once"}},
    {"QuotedValueKeepsSpaces", "title:\"Blue Moon\" rest", true,
     {{23, {"Blue Moon"}}, {0, {"rest"}}, {31, {"rest"}}}, {}},
    {"ScanResumesTwoAfterClosingQuote", "title:\"a b\"Xnext", true, {{23, {"a b"}}, {0, {"next"}}, {31, {"next"}}}, {}},
    {"QuotedValueSpansTab", "fileName:\"x\ty.mp3\"", true, {{24, {"x\ty.mp3"}}}, {}},
    {"UnterminatedQuote", "title:\"Blue Moon", true, {{0, {"title:\"Blue", "moon"}}, {31, {"moon"}}},
     {"End quotes not found!!"}},
    {"QuoteAsLastCharacter", "title:\"", true, {{0, {"title:\""}}}, {"End quotes not found!!"}},
    {"UnknownKeywordKeepsCase", "foo:Bar", true, {{0, {"foo:Bar"}}}, {kInvalid}},
    {"KeywordsAreCaseSensitive", "Title:x", true, {{0, {"Title:x"}}}, {kInvalid}},
    {"EmptyKeyword", ":x", true, {{0, {":x"}}}, {kInvalid}},
    {"EmptyValue", "maxDepth:", true, {{19, {""}}}, {}},
    {"EmptyValueCountsAsTheOne", "maxDepth: maxDepth:2", false, {{19, {""}}}, {"maxDepth may only be specified once"}},
    {"OnlyFirstColonSplits", "source:tel:+123", true, {{5, {"tel:+123"}}}, {}},
    {"OpeningQuoteStripped", "status:\"\" more", true, {{26, {""}}, {0, {"more"}}, {31, {"more"}}}, {}},
    {"QuoteInsideValue", "title:ab\"c d\"", true, {{23, {"ab\"c d"}}}, {}},
    {"QuotedWordWithoutColonIsBare", "\"Quoted\"", true, {{0, {"\"quoted\""}}, {31, {"\"quoted\""}}}, {}},
    // Unknown qualifier with a quoted value: scanning goes on right after the delimited token.
    {"UnknownQuotedQualifierRescans", "foo:\"a b\"", true, {{0, {"foo:\"a", "b\""}}, {31, {"b\""}}}, {kInvalid}},
    // A closing quote before the colon leaves no value: an unknown qualifier, never out of range.
    {"QuoteBeforeColon", "\"title\":x", true, {{0, {"\"title\":x"}}}, {kInvalid}},
    {"QuotedKeywordSpanningTokens", "\"ti tle\":x", true, {{0, {"\"ti", "tle\":x"}}, {31, {"\"ti"}}},
     {"End quotes not found!!"}},
    {"FullSearchFirstCollectsBareWords", "fullSearch:Red big Car", true,
     {{31, {"Red big car"}}, {0, {"big", "car"}}}, {}},
    {"FullSearchAfterBareWordFails", "red fullSearch:x", false, {{0, {"red"}}, {31, {"red"}}}, {}},
    {"EveryKeyword",
     "sourceContactId:1 destinationContactId:2 folderId:3 flags:4 source:5 threadId:6 destination:7 "
     "phoneNumber:8 email:9 favourite:10 path:11 selected:12 albumId:14 artistId:15 playlistId:16 filter:17 "
     "withPhoneNumber:18 maxDepth:19 dateTaken:20 dateAdded:21 dateModified:22 title:23 fileName:24 videoId:25 "
     "status:26 calendarId:27 withEmails:28 before:29 after:30 fullSearch:31",
     true,
     {{1, {"1"}},   {2, {"2"}},   {3, {"3"}},   {4, {"4"}},   {5, {"5"}},   {6, {"6"}},   {7, {"7"}},
      {8, {"8"}},   {9, {"9"}},   {10, {"10"}}, {11, {"11"}}, {12, {"12"}}, {14, {"14"}}, {15, {"15"}},
      {16, {"16"}}, {17, {"17"}}, {18, {"18"}}, {19, {"19"}}, {20, {"20"}}, {21, {"21"}}, {22, {"22"}},
      {23, {"23"}}, {24, {"24"}}, {25, {"25"}}, {26, {"26"}}, {27, {"27"}}, {28, {"28"}}, {29, {"29"}},
      {30, {"30"}}, {31, {"31"}}},
     {}},
    {"CalendarIdRepeats", "calendarId:1 calendarId:2", true, {{27, {"1", "2"}}}, {}},
    {"InvalidUtf8IsKept", "\xFF\xFEword title:\xC3(", true, {{0, {"\xFF\xFEword"}}, {23, {"\xC3("}}, {31, {"\xFF\xFEword"}}},
     {}},
};

// The case names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Grammar, SvcbaseSearchQuery, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(SvcbaseSearchQueryFilter, ReadersSeeOrderedSetsAndSharedEmptySet) {
    SearchQueryFilter filter("threadId:9 threadId:10 threadId:1");
    EXPECT_EQ(0u, filter.size(F::THREAD_ID)) << "nothing before parse";
    ASSERT_TRUE(filter.parse());
    std::vector<std::string> ordered(filter.begin(F::THREAD_ID), filter.end(F::THREAD_ID));
    // Values compare as text, not as numbers: "10" sorts before "9" because '1' is less than '9'.
    EXPECT_EQ((std::vector<std::string>{"1", "10", "9"}), ordered) << "byte order";
    EXPECT_TRUE(filter.find(F::THREAD_ID, "10"));
    // Matching is exact; a trailing space is not trimmed.
    EXPECT_FALSE(filter.find(F::THREAD_ID, "1 "));
    EXPECT_FALSE(filter.find(F::FOLDER_ID, "10"));
    // Compares addresses: an unused keyword and an id that has no keyword both return the same
    // empty set.
    EXPECT_EQ(&filter.findSet(F::FOLDER_ID), &filter.findSet(static_cast<F::KeywordId>(13)));
    // Comparing these is valid only because both calls return iterators into one lasting set.
    EXPECT_EQ(filter.begin(F::FOLDER_ID), filter.end(F::FOLDER_ID));
}

TEST(SvcbaseSearchQueryFilter, SecondParseStartsAfresh) {
    SearchQueryFilter filter("path:a");
    ASSERT_TRUE(filter.parse());
    // path may be given once, so if parse() kept its old terms this call would return false, as
    // "path:a path:b" does.
    ASSERT_TRUE(filter.parse()) << "the earlier terms do not count as a repeat";
    EXPECT_EQ(1u, filter.size(F::PATH));
    // parse() reads the query member anew on each call, so the object can be reused for another
    // text.
    filter.query = "Other words";
    ASSERT_TRUE(filter.parse());
    EXPECT_EQ(0u, filter.size(F::PATH));
    EXPECT_TRUE(filter.find(F::UNQUALIFIED, "other"));
    EXPECT_TRUE(filter.find(F::FULL_SEARCH, "other words"));
}

TEST(SvcbaseSearchQueryFilter, LongHostileQueriesParseQuickly) {
    // Shapes that would be quadratic if every token searched the whole query.
    std::vector<std::string> queries;
    std::string opening, bare, unknown, quoted;
    for (int i = 0; i < 100000; ++i) {
        opening += "a:\" ";
        bare += "w ";
        unknown += "foo:\"x ";
    }
    // Gives the last opened quote a quote to pair with.
    unknown += "\"";
    for (int i = 0; i < 20000; ++i) quoted += "title:\"v\" ";
    // The last three have no space or tab, so each is a single token of 1048576 characters.
    queries = {opening, bare, unknown, quoted, std::string(1 << 20, 'x'), std::string(1 << 20, '"'),
               std::string(1 << 20, ':')};
    for (const std::string& q : queries) {
        SearchQueryFilter filter(q);
        // The result differs by shape and is not checked: the quoted query repeats title, which
        // may be given once, so it ends with false at the second one.
        filter.parse();
        EXPECT_EQ(0u, filter.size(static_cast<F::KeywordId>(13)));
        EXPECT_LE(filter.size(F::FULL_SEARCH), 1u);
    }
    SearchQueryFilter bareFilter(bare);
    ASSERT_TRUE(bareFilter.parse());
    EXPECT_EQ(1u, bareFilter.size(F::UNQUALIFIED)) << "\"w\" and nothing else";
    // 100000 words of one letter and 99999 spaces between them; the query's last space adds
    // neither a word nor a separator.
    EXPECT_EQ(199999u, bareFilter.begin(F::FULL_SEARCH)->size());
}

}  // namespace
