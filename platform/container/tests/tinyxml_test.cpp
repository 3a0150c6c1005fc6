// TinyXML helpers on real documents.
#include <gtest/gtest.h>

#include "TinyXMLUtility.h"
#include "vorla/testing/Testing.h"

using Container::TinyXMLUtility::fetchChildNode;
using Container::TinyXMLUtility::setChildNode;

namespace {

// Checks reading and adding child elements through the two helpers, first on a parsed string and
// then through a saved file. fetchChildNode returns the text of the first direct child with the
// name, or the given default when there is none; setChildNode adds a child even if the name is
// already taken.
TEST(TinyXMLUtilityTest, FetchesTheFirstChildsText) {
    TiXmlDocument doc;
    doc.Parse(
        "<network><ssid>home</ssid><ssid>second</ssid><empty/><nested><ssid>deep</ssid></nested>"
        "<entity>a &amp; b</entity></network>");
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    TiXmlElement& root = *doc.RootElement();
    EXPECT_EQ("home", fetchChildNode(root, "ssid", "d"));
    // An element that is present but has no text gives an empty string; the default is for missing
    // elements.
    EXPECT_EQ("", fetchChildNode(root, "empty", "d"));
    EXPECT_EQ("d", fetchChildNode(root, "missing", "d"));
    EXPECT_EQ("a & b", fetchChildNode(root, "entity", "d"));
    // The name is not treated as a path, so the nested element is not found.
    EXPECT_EQ("d", fetchChildNode(root, "nested/ssid", "d"));
}

TEST(TinyXMLUtilityTest, SetChildNodeAppendsAndSurvivesAFileRoundTrip) {
    vorla::testing::TempDir dir;
    std::string path = dir.file("doc.xml");
    {
        TiXmlDocument doc;
        // The document takes ownership of linked nodes and deletes them, so they must come from
        // new.
        doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
        TiXmlElement* root = new TiXmlElement("connection");
        doc.LinkEndChild(root);
        setChildNode(*root, "name", "first <&> \"quoted\"");
        setChildNode(*root, "name", "second");
        setChildNode(*root, "empty", "");
        setChildNode(*root, "utf8", "caf\xc3\xa9");
        ASSERT_TRUE(doc.SaveFile(path));
    }
    TiXmlDocument back;
    ASSERT_TRUE(back.LoadFile(path)) << back.ErrorDesc();
    TiXmlElement& root = *back.RootElement();
    EXPECT_EQ("first <&> \"quoted\"", fetchChildNode(root, "name", "d"));
    EXPECT_EQ("", fetchChildNode(root, "empty", "d"));
    EXPECT_EQ("caf\xc3\xa9", fetchChildNode(root, "utf8", "d"));
    int names = 0;
    for (TiXmlElement* e = root.FirstChildElement("name"); e; e = e->NextSiblingElement("name")) ++names;
    EXPECT_EQ(2, names);
    EXPECT_STREQ("second", root.FirstChildElement("name")->NextSiblingElement("name")->GetText());
}

}  // namespace
