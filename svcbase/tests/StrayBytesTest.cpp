// Deliverable: svcbase. The escape form of bytes that are not UTF-8: one mapping from names to
// texts, the same in JSON and in a URL, one to one and undone by the path resolution.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "ClientPath.h"
#include "JsonMembers.h"
#include "StrayBytes.h"
#include "vorla/testing/Testing.h"

namespace {

using CommonPlugin::escapeStrayBytes;
using CommonPlugin::unescapeStrayBytes;

using vorla::testing::shownBytes;

std::string json(const std::string& text) {
    std::ostringstream out;
    CommonPlugin::outputTextAsJson(out, text);
    return out.str();
}

// The JSON string's \uXXXX escapes of U+DC80..U+DCFF as UTF-8 (what a reader of the JSON holds,
// written out as UTF-8 the way a URL carries it); everything else as written.
std::string jsonEscapesAsUtf8(const std::string& written) {
    std::string out;
    for (size_t i = 0; i < written.size(); ++i) {
        if (written.compare(i, 4, "\\udc") == 0 && i + 6 <= written.size()) {
            const unsigned point = 0xDC00 + static_cast<unsigned>(std::stoul(written.substr(i + 4, 2), nullptr, 16));
            out += static_cast<char>(0xE0 | (point >> 12));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
            i += 5;
        } else {
            out += written[i];
        }
    }
    return out;
}

// The text without its escapes (ED B2/B3 and a continuation byte).
std::string withoutEscapes(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char second = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (static_cast<unsigned char>(text[i]) == 0xED && (second == 0xB2 || second == 0xB3)) {
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

TEST(StrayBytes, EachByteThatIsNotUtf8IsWrittenAsItsEscape) {
    const struct {
        std::string bytes;
        std::string text;  // the escape form, UTF-8
        std::string json;
    } cases[] = {
        {"plain.txt", "plain.txt", "plain.txt"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"x\xE9.txt", "x\xED\xB3\xA9.txt", "x\\udce9.txt"},
        {"\x80\xBF\xC0\xFF", "\xED\xB2\x80\xED\xB2\xBF\xED\xB3\x80\xED\xB3\xBF", "\\udc80\\udcbf\\udcc0\\udcff"},
        // An escape's own bytes on disk are no UTF-8: each is escaped, so the two names differ.
        {"x\xED\xB3\xA9.txt", "x\xED\xB3\xAD\xED\xB2\xB3\xED\xB2\xA9.txt", "x\\udced\\udcb3\\udca9.txt"},
        {"\xED\x9F\xBF", "\xED\x9F\xBF", "\xED\x9F\xBF"},  // U+D7FF, the last before the surrogates
        {"\xC0\xAF", "\xED\xB3\x80\xED\xB2\xAF", "\\udcc0\\udcaf"},  // overlong
        {"\xE2\x82", "\xED\xB3\xA2\xED\xB2\x82", "\\udce2\\udc82"},  // cut short
        {"\xE2\x82" "a", "\xED\xB3\xA2\xED\xB2\x82" "a", "\\udce2\\udc82a"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
        {"\xF4\x90\x80\x80", "\xED\xB3\xB4\xED\xB2\x90\xED\xB2\x80\xED\xB2\x80", "\\udcf4\\udc90\\udc80\\udc80"},
        {"a\"\n\xFA", "a\"\n\xED\xB3\xBA", "a\\\"\\n\\udcfa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shownBytes(c.bytes));
        EXPECT_EQ(shownBytes(c.text), shownBytes(escapeStrayBytes(c.bytes)));
        EXPECT_EQ(shownBytes(c.json), shownBytes(json(c.bytes)));
        EXPECT_EQ(shownBytes(c.bytes), shownBytes(unescapeStrayBytes(c.text)));
        EXPECT_TRUE(CommonPlugin::isValidUtf8(withoutEscapes(escapeStrayBytes(c.bytes))));
        EXPECT_TRUE(CommonPlugin::isValidUtf8(json(c.bytes)));
    }
}

// Every name of up to two bytes, and many longer ones of the bytes that matter: the escape form
// is UTF-8 besides its escapes and undone exactly (so no two names share one), it is what the
// JSON says, and the JSON is UTF-8.
TEST(StrayBytes, TheMappingIsOneToOneAndTheSameInJsonAndUrls) {
    const auto check = [](const std::string& bytes) {
        const std::string text = escapeStrayBytes(bytes);
        ASSERT_TRUE(CommonPlugin::isValidUtf8(withoutEscapes(text))) << shownBytes(bytes);
        ASSERT_TRUE(CommonPlugin::isValidUtf8(json(bytes))) << shownBytes(bytes);
        ASSERT_EQ(bytes, unescapeStrayBytes(text)) << shownBytes(bytes);
        bool plain = true;  // nothing that JSON escapes for its own sake
        for (unsigned char c : bytes) plain = plain && c >= 0x20 && c != '"' && c != '\\';
        if (plain) {
            ASSERT_EQ(shownBytes(text), shownBytes(jsonEscapesAsUtf8(json(bytes))));
        }
    };
    for (int a = 0; a < 256; ++a) {
        check(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) check(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
    const std::string pool = std::string("aZ./\xED\xB2\xB3\xA9\x80\xBF\xC2\xE0\xE2\x82\xF0\xF4\x90\x9F\xC3\xFF\xEF");
    std::mt19937 random(53);
    for (int i = 0; i < 200000; ++i) {
        std::string bytes(1 + random() % 9, ' ');
        for (char& c : bytes) c = pool[random() % pool.size()];
        check(bytes);
    }
}

// Both names in one folder: each one's escape form, as a URL gives it, resolves to that very file.
TEST(StrayBytes, TheEscapeFormOfANameResolvesToThatFile) {
    vorla::testing::TempDir dir;
    const std::string escapeBytes = dir.writeFile("x\xED\xB3\xA9.txt", "escape bytes");
    const std::string strayByte = dir.writeFile("x\xE9.txt", "stray byte");
    for (const std::string& path : {escapeBytes, strayByte}) {
        std::string resolved;
        ASSERT_TRUE(CommonPlugin::resolveClientPath(escapeStrayBytes(path), CommonPlugin::PathUse::ENTRY, &resolved)) << shownBytes(path);
        EXPECT_EQ(shownBytes(path), shownBytes(resolved));
    }
}

}  // namespace
