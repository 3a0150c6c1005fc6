// Deliverable: svcbase. A JSON reply that announces its length.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "JsonReply.h"
#include "vorla/testing/HttpDoubles.h"

namespace {

// Sends JSON through a fake response and checks the status, the order of the headers and a
// Content-Length that counts bytes.
typedef std::vector<std::pair<std::string, std::string> > Headers;

TEST(JsonReply, HeadersInOrderAndTheExactLength) {
    vorla::testing::FakeResponse plain;
    // The accented letter takes two bytes and the escaped zero is six plain characters, so the
    // length is 16.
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
    // The body is a single zero byte, so it needs the constructor with a length. The optional last
    // argument becomes the final header.
    CommonPlugin::sendJsonWithLength(varied, "W\"\"", "no-cache", std::string("\0", 1), "Accept");
    EXPECT_EQ("1", varied.header("Content-Length"));
    EXPECT_EQ("Accept", varied.headers().back().second);
    EXPECT_EQ(std::string("\0", 1), varied.body());
}

}  // namespace
