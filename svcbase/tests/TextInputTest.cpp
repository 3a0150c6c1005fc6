// Deliverable: svcbase. Texts a request carries that are not UTF-8, wherever they are: refused
// with one reply, the escape form of stray bytes only where a service takes it, file names by
// their own rule.
#include <gtest/gtest.h>

#include <string>

#include "StrayBytes.h"
#include "TextInput.h"
#include "vorla/testing/HttpDoubles.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/NotUtf8.h"

using vorla::testing::FakeRequest;
using vorla::testing::FakeResponse;

namespace {

// Every byte but letters and digits percent-encoded.
std::string percentEncoded(const std::string& bytes) { return vorla::testing::percentEncoded(bytes, ""); }

bool allowed(const std::string& path, const std::string& query, const CommonPlugin::TextRule& rule = CommonPlugin::TextRule()) {
    FakeRequest request;
    request.setPath(path);
    request.setQuery(query);
    return CommonPlugin::textsAreUtf8(request, rule);
}

TEST(TextInput, EveryFormThatIsNotUtf8IsRefusedWhereverItIs) {
    for (const auto& form : vorla::testing::notUtf8Forms()) {
        SCOPED_TRACE(form.name);
        EXPECT_FALSE(CommonPlugin::isText(form.bytes));
        EXPECT_FALSE(CommonPlugin::isText(form.bytes, true));
        EXPECT_FALSE(vorla::testing::isStrictUtf8(form.bytes));
        const std::string bad = percentEncoded(form.bytes);
        EXPECT_FALSE(allowed("/ws/x/" + form.bytes, "a=b"));
        EXPECT_FALSE(allowed("/ws/x", "a=b&c=" + bad));
        EXPECT_FALSE(allowed("/ws/x", "a=b&n" + bad + "=c"));
        EXPECT_FALSE(allowed("/ws/x", "a=b&" + bad));
        // The second of two values, and bytes written as they are in the query.
        EXPECT_FALSE(allowed("/ws/x", "c=d&c=" + bad));
        EXPECT_FALSE(allowed("/ws/x", "c=" + form.bytes));
        // Only the rule's file names and path are left to the files' rule.
        CommonPlugin::TextRule files;
        files.path = false;
        files.fileParameters = {"path"};
        EXPECT_TRUE(allowed("/ws/x/" + form.bytes, "path=" + bad, files));
        EXPECT_FALSE(allowed("/ws/x", "path=a&name=" + bad, files));
        EXPECT_FALSE(allowed("/ws/x", "pat" + bad + "=a", files));
    }
}

TEST(TextInput, ValidTextsPassAsTheyAre) {
    const std::string texts[] = {"", "plain", "\x7F\x01\t\n", "Gr\xC3\xBC\xC3\x9F" "e", "\xE2\x82\xAC", "\xF0\x9F\x9A\xB2",
                                 "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF", "\xEE\x80\x80"};
    for (const std::string& t : texts) {
        EXPECT_TRUE(CommonPlugin::isText(t)) << percentEncoded(t);
        EXPECT_TRUE(allowed("/ws/x/" + t, "a=" + percentEncoded(t) + "&" + percentEncoded(t) + "=b&c")) << percentEncoded(t);
    }
    // '+' and a '%' that begins no escape are no bytes of their own.
    EXPECT_TRUE(allowed("/ws/x", "a=1+2&b=%&c=%E&d=%G0%C3%A9"));
}

TEST(TextInput, TheEscapeFormPassesOnlyWhereTheRuleTakesIt) {
    const std::string stray = "m\xC3";
    const std::string escaped = CommonPlugin::escapeStrayBytes(stray);
    ASSERT_EQ("m\xED\xB3\x83", escaped);
    CommonPlugin::TextRule escapes;
    escapes.escapes = true;
    EXPECT_FALSE(allowed("/ws/q/" + escaped, ""));
    EXPECT_TRUE(allowed("/ws/q/" + escaped, "", escapes));
    EXPECT_TRUE(allowed("/ws/q", "0=" + percentEncoded(escaped), escapes));
    // The bytes themselves stay refused, and so does a half of an escape.
    EXPECT_FALSE(allowed("/ws/q/" + stray, "", escapes));
    EXPECT_FALSE(allowed("/ws/q", "0=m%ED%B3", escapes));
    EXPECT_FALSE(allowed("/ws/q", "0=m%ED%B4%83", escapes));
}

TEST(TextInput, TheRefusalSaysWhyAndNamesNothing) {
    FakeRequest request;
    FakeResponse response;
    request.setPath("/ws/x");
    request.setQuery("a=%FF");
    EXPECT_FALSE(CommonPlugin::allowTexts(request, response));
    EXPECT_EQ(400, response.status());
    EXPECT_EQ("The text is not valid UTF-8", response.body());
    FakeRequest valid;
    FakeResponse untouched;
    valid.setPath("/ws/x");
    valid.setQuery("a=%C3%A9");
    EXPECT_TRUE(CommonPlugin::allowTexts(valid, untouched));
    EXPECT_EQ(0, untouched.status());
}

}  // namespace
