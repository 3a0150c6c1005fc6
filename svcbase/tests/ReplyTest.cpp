// Deliverable: svcbase. Replies: header order as the caller gives it, bodies, status only.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Reply.h"
#include "vorla/testing/HttpDoubles.h"

namespace {

// An ordered list rather than a map, so comparing against it also fails on a swapped, repeated or
// extra header.
typedef std::vector<std::pair<std::string, std::string> > Headers;

TEST(JsonReply, HeadersInOrderAndTheExactLength) {
    vorla::testing::FakeResponse plain;
    const std::string body = std::string("{\"a\":\"\xc3\xa9\\u0000\"}");
    CommonPlugin::sendJsonWithLength(plain, "W\"7\"", "private, must-revalidate, max-age=30", body);
    EXPECT_EQ(200, plain.status());
    EXPECT_EQ((Headers{{"Content-Type", "application/x-javascript; charset=utf-8"},
                       {"ETag", "W\"7\""},
                       {"Cache-Control", "private, must-revalidate, max-age=30"},
                       {"Content-Length", std::to_string(body.size())}}),
              plain.headers());
    EXPECT_EQ(body, plain.body());

    vorla::testing::FakeResponse varied;
    // W"" is a tag with empty quotes, not an empty string. The body needs its explicit size of 1,
    // since a plain literal would end at the NUL and give an empty body. The optional last
    // argument lands in a header after Content-Length.
    CommonPlugin::sendJsonWithLength(varied, "W\"\"", "no-cache", std::string("\0", 1), "Accept");
    EXPECT_EQ("1", varied.header("Content-Length"));
    EXPECT_EQ("Accept", varied.headers().back().second);
    EXPECT_EQ(std::string("\0", 1), varied.body());
}

TEST(Reply, StatusAndHeadersReachTheWireInCallOrder) {
    vorla::testing::FakeResponse response;
    // Each call writes its header at once, so the chain's order is the wire order. No
    // Content-Length appears because length() isn't called here.
    CommonPlugin::Reply(response, 201)
        .json()
        .tag("W\"3\"")
        .cache(CommonPlugin::LIST_CACHE_CONTROL)
        .location("http://127.0.0.1/ws/x/3")
        .send("{\"id\":3}");
    EXPECT_EQ("Status: 201\r\n"
              "Content-Type: application/x-javascript; charset=utf-8\r\n"
              "ETag: W\"3\"\r\n"
              "Cache-Control: private, must-revalidate, max-age=0\r\n"
              "Location: http://127.0.0.1/ws/x/3\r\n"
              "\r\n"
              "{\"id\":3}",
              response.raw());
}

TEST(Reply, AnEmptyTagAndANullCacheRuleWriteNoHeader) {
    vorla::testing::FakeResponse response;
    CommonPlugin::Reply(response, 200).cache(nullptr).json().tag("").send("{}");
    EXPECT_EQ((Headers{{"Content-Type", "application/x-javascript; charset=utf-8"}}), response.headers());
    EXPECT_EQ("{}", response.body());
}

TEST(Reply, AStreamedBodyFollowsTheCommittedHeaders) {
    vorla::testing::FakeResponse response;
    // stream() commits the headers before it returns, so they must all be set earlier in the
    // chain. The returned stream is used after the temporary Reply is gone.
    std::ostream& out = CommonPlugin::Reply(response, 200).contentType("text/csv").stream();
    EXPECT_EQ(1, response.commitCalls());
    out << "a,b";
    EXPECT_EQ("Status: 200\r\nContent-Type: text/csv\r\n\r\na,b", response.raw());
}

TEST(Reply, TheStatusMayComeAfterHeaders) {
    vorla::testing::FakeResponse response;
    // Without a status in the constructor, no status line is written until status() is called,
    // here after the length header.
    CommonPlugin::Reply(response).length(0).status(409).done();
    EXPECT_EQ("Content-Length: 0\r\nStatus: 409\r\n\r\n", response.raw());
}

TEST(Reply, StatusOnlyAndNotModifiedHaveNoHeaderAndNoBody) {
    vorla::testing::FakeResponse done;
    CommonPlugin::sendStatus(done, 202);
    EXPECT_EQ("Status: 202\r\n\r\n", done.raw());
    vorla::testing::FakeResponse unchanged;
    CommonPlugin::notModified(unchanged);
    EXPECT_EQ("Status: 304\r\n\r\n", unchanged.raw());
}

TEST(Reply, AHeaderListPutsTheBodyLengthWhereItStands) {
    vorla::testing::FakeResponse response;
    // The explicit size keeps the bytes past the NUL: 3 + 1 + 4 = 8.
    const std::string body("<p>\0</p>", 8);
    // BODY_LENGTH marks a position in the list; sendReply puts Content-Length there with the
    // body's size.
    CommonPlugin::sendReply(response, 200, {{"Cache-Control", "no-store"}, CommonPlugin::BODY_LENGTH, {"Pragma", "no-cache"}},
                            body);
    EXPECT_EQ((Headers{{"Cache-Control", "no-store"}, {"Content-Length", "8"}, {"Pragma", "no-cache"}}), response.headers());
    EXPECT_EQ(body, response.body());
}

}  // namespace
