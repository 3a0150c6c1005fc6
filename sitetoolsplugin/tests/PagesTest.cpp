// Deliverable: sitetoolsplugin. The blank placeholder, the player pages and the discovery
// launcher, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "SiteToolsHelpers.h"
#include "SiteToolsTesting.h"
#include "SiteToolsWork.h"

namespace {

using namespace sitetest;
// The fixture, not the service's namespace of the same name.
using sitetest::SiteTools;

// The expected bytes of the placeholder page. It differs from the head of the player pages in
// small ways, such as the capitals in UTF-8 and the space before the closing marks of the first
// and fourth lines, so neither text can be derived from the other.
const std::string BLANK =
    "<?xml version='1.0' encoding='UTF-8' ?>\n<html>\n\t<head>\n"
    "\t\t<meta http-equiv='content-type' content='text/html; charset=utf-8' />\n"
    "\t\t<style type='text/css'>\n\t\t\thtml,body\n\t\t\t{\n\t\t\t\tbackground-color: transparent;\n"
    "\t\t\t\tcursor: default;\n\t\t\t}\n\t\t</style>\n\t</head>\n\t<body>\n\t</body>\n</html>\n";

// What stands before the player markup on a player page. A full page is this text, one filled
// template and the closing text below, with nothing between them.
const std::string HEAD =
    "<?xml version='1.0' encoding='utf-8'?>\n<html>\n\t<head>\n"
    "\t\t<meta http-equiv='content-type' content='text/html; charset=utf-8'/>\n"
    "\t\t<style type='text/css'>\n\t\t\thtml,body\n\t\t\t{\n\t\t\t\tbackground-color: transparent;\n"
    "\t\t\t\tcursor: default;\n\t\t\t}\n\t\t</style>\n\t</head>\n\t<body>\n\t<center>\n\n";
const std::string TAIL = "\n\n\t</center>\n\t</body>\n</html>\n";

// The fallback template, complete. It is a single line with no line break at its end, so the same
// constant serves for comparing a first line and for comparing the whole template.
const std::string EMBED =
    "<EMBED scale='tofit' autostart='true' controller='true' SRC='$filename$' width='$width$' height='$height$'></EMBED>";

// The first line of each template tells them apart.
std::string firstLine(const char* markup) {
    // Copied into a string for its search. Without a line break, find gives npos and substr then
    // returns the whole text, which is how the one-line fallback template comes through uncut.
    const std::string text = markup;
    return text.substr(0, text.find('\n'));
}

TEST_F(SiteTools, BlankPlaceholderIsTheFixedPage) {
    PluginReply r = get("/ws/fcgiphp/createBlankPlaceHolder");
    EXPECT_EQ(200, r.status());
    // Checks the expected text itself. The length header below is written as a literal 277, so a
    // change to the page has to change the constant, this number and that header together.
    EXPECT_EQ(277u, BLANK.size());
    EXPECT_EQ(BLANK, r.body());
    // Compared as a whole list, so an additional, missing or reordered header fails as well as a
    // wrong value.
    EXPECT_EQ((std::vector<std::string>{"Content-Type: text/html; charset=utf-8",
                                        "Cache-Control: no-cache, must-revalidate, max-age=0", "Content-Length: 277"}),
              r.headerLines());
}

TEST(SiteToolsPlayer, TemplateByPlatformAndType) {
    using ::SiteTools::chooseVideoTemplate;
    // One sample for each template that has more than one line. The table below only compares
    // against these samples, so the four checks that follow must first pin which template each one
    // is.
    const std::string quicktime = firstLine(chooseVideoTemplate("Mac", "video/mp4"));
    const std::string divx = firstLine(chooseVideoTemplate("Windows", "video/divx"));
    const std::string flash = firstLine(chooseVideoTemplate("Linux", "video/x-flv"));
    const std::string windowsMedia = firstLine(chooseVideoTemplate("Windows", "video/x-ms-wmv"));
    // Finding the text at position 0 makes this a prefix check; the rest of the line is left open
    // here. The last two samples are compared as entire lines.
    EXPECT_EQ(0u, quicktime.find("<OBJECT CLASSID='CLSID:02BF25D5-8C17-4B23-BC80-D3488ABDDC6B' codebase='"));
    EXPECT_EQ(0u, divx.find("<object classid='clsid:67DABFBF-D0AB-41fa-9C46-CC0F21721616' width='$width$'"));
    EXPECT_EQ("<object type='application/x-shockwave-flash' data='player_flv_maxi.swf' width='$width$' height='$height$'>", flash);
    EXPECT_EQ("<OBJECT id='VIDEO' width='$width$' height='$height$' CLASSID='CLSID:6BF52A52-394A-11d3-B153-00C04F79FAA6' "
              "type='application/x-oleobject'>",
              windowsMedia);
    // The rows also cover the edges of the choice. Both arguments are matched with case:
    // "VIDEO/MP4" on Windows gets the template for unlisted types, and "windows" with "video/mp4"
    // gets the fallback. A Flash video gets the same template on every platform listed, even an
    // empty one.
    const struct {
        const char *platform, *type;
        std::string expected;
    } cases[] = {
        {"Windows", "video/3gpp", quicktime},        {"Windows", "video/mp4", quicktime},
        {"Windows", "video/mpeg", quicktime},        {"Windows", "video/quicktime", quicktime},
        {"Windows", "video/3gpp2", quicktime},       {"Windows", "video/x-msvideo", divx},
        {"Windows", "video/x-matroska", divx},       {"Windows", "video/x-flv", flash},
        {"Windows", "", windowsMedia},               {"Windows", "VIDEO/MP4", windowsMedia},
        {"Mac", "video/x-flv", flash},               {"Mac", "video/x-msvideo", quicktime},
        {"Mac", "", quicktime},                      {"Linux", "video/mp4", EMBED},
        {"", "video/x-flv", flash},                  {"", "", EMBED},
        {"windows", "video/mp4", EMBED},             {"mac", "video/x-flv", flash},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, firstLine(chooseVideoTemplate(c.platform, c.type))) << c.platform << " " << c.type;
}

TEST(SiteToolsPlayer, WholeTemplatesKeepTheirLinesAndEnds) {
    using ::SiteTools::chooseVideoTemplate;
    const std::string divx = chooseVideoTemplate("Windows", "video/divx");
    // This template ends with a line break, while the three checked by their endings below stop
    // right at their last tag.
    EXPECT_EQ('\n', divx.back());
    EXPECT_NE(std::string::npos, divx.find("'>\n\t<param name='src' value='$filename$'/>\n\t<embed type='video/divx' src='$filename$'"));
    EXPECT_NE(std::string::npos, divx.find("'>\n\t</embed>\n</object>\n"));
    const std::string media = chooseVideoTemplate("Windows", "");
    EXPECT_NE(std::string::npos, media.find("\n\t\t<PARAM name='scale' value='tofit'>\n\t\t<EMBED SRC='$filename$'"));
    // The expected ending is 32 characters long, and the count must follow any change to it. A
    // template shorter than the count would make the subtraction wrap around and substr throw.
    EXPECT_EQ("'></EMBED>\n\t</OBJECT >\n</OBJECT>", media.substr(media.size() - 32));
    const std::string quicktime = chooseVideoTemplate("Mac", "");
    EXPECT_EQ("'></EMBED>\n</OBJECT>", quicktime.substr(quicktime.size() - 20));
    const std::string flash = chooseVideoTemplate("Mac", "video/x-flv");
    EXPECT_NE(std::string::npos, flash.find("\t<param name='FlashVars' value='flv=$filename$&autoplay=1&playercolor=000000&"));
    EXPECT_NE(std::string::npos, flash.find("&iconplaybgalpha=25'/>\n\t<EMBED href='player_flv_maxi.swf' quality=high "
                                            "bgcolor=#FFFFFF width='$width$' height='$height$' NAME='$filename$' ALIGN='' "
                                            "TYPE='application/x-shockwave-flash' PLUGINSPAGE='"));
    EXPECT_EQ("'></EMBED>\n</object>", flash.substr(flash.size() - 20));
    EXPECT_EQ(EMBED, chooseVideoTemplate("", ""));
}

TEST_F(SiteTools, PlayerPageEmbedsTheEncodedFileUrl) {
    PluginReply r = get("/ws/fcgiphp/createMediaPlayer?platform=Linux&mimeType=video/mp4&file=" + q("/sdcard/My Video.mp4") +
                  "&width=320&height=240");
    EXPECT_EQ(200, r.status());
    // The filled values are written out instead of being substituted into the template constant,
    // so the expectation does not depend on any replacing code. The space in the file name becomes
    // %20 while the slashes stay.
    const std::string page =
        HEAD +
        "<EMBED scale='tofit' autostart='true' controller='true' SRC='http://127.0.0.1:6789/sdcard/My%20Video.mp4' "
        "width='320' height='240'></EMBED>" +
        TAIL;
    EXPECT_EQ(page, r.body());
    EXPECT_EQ((std::vector<std::string>{"Content-Type: text/html; charset=utf-8",
                                        "Cache-Control: no-cache, must-revalidate, max-age=0",
                                        "Content-Length: " + std::to_string(page.size())}),
              r.headerLines());

    // Width and height are left out of this request, which must give empty attributes and not
    // leftover placeholders.
    PluginReply windows = get("/ws/fcgiphp/createMediaPlayer?platform=Windows&mimeType=video/mp4&file=/sdcard/a.mp4");
    const std::string body = windows.body();
    // Every placeholder is filled: four file URLs, empty sizes.
    size_t urls = 0;
    // Each search starts one byte after the previous hit; starting at the hit itself would find it
    // again forever.
    for (size_t p = body.find("http://127.0.0.1:6789/sdcard/a.mp4"); p != std::string::npos;
         p = body.find("http://127.0.0.1:6789/sdcard/a.mp4", p + 1))
        ++urls;
    EXPECT_EQ(2u, urls);
    // A dollar sign can stand for an unfilled placeholder here because none of the request's
    // values contains one.
    EXPECT_EQ(std::string::npos, body.find('$'));
    EXPECT_NE(std::string::npos, body.find("width='' height=''"));
    EXPECT_EQ(0u, body.find(HEAD));
}

TEST_F(SiteTools, PlayerPageOnPort80NamesNoPort) {
    PluginReply r = request("GET", "/ws/fcgiphp/createMediaPlayer?file=/a.mp4", {}, "", 80);
    // The closing quote is part of the searched text, so the address must end there, and no ":80"
    // may follow the host.
    EXPECT_NE(std::string::npos, r.body().find("SRC='http://127.0.0.1/a.mp4'"));
}

TEST_F(SiteTools, PlayerPageEscapesEveryValue) {
    // This platform and type select the Flash template, where the file's address sits inside a
    // list of values joined by ampersands as well as inside a quoted attribute.
    PluginReply r = get("/ws/fcgiphp/createMediaPlayer?platform=Mac&mimeType=video/x-flv&file=" + q("/a'><script>x</script>.flv") +
                  "&width=" + q("1' onload='alert(1)") + "&height=" + q("<b>\"&"));
    const std::string body = r.body();
    EXPECT_EQ(std::string::npos, body.find("<script>"));
    // Searched with its quote, since the word onload itself stays in the page as harmless
    // attribute text: the quote after it becomes &#39;.
    EXPECT_EQ(std::string::npos, body.find("onload='"));
    EXPECT_EQ(std::string::npos, body.find("<b>"));
    EXPECT_NE(std::string::npos, body.find("width='1&#39; onload=&#39;alert(1)'"));
    EXPECT_NE(std::string::npos, body.find("height='&lt;b&gt;&quot;&amp;'"));
    // The address is percent-encoded, so ' turns into %27 and < into %3C, while the template's own
    // &autoplay=1 directly after it stays as it is.
    EXPECT_NE(std::string::npos, body.find("flv=http://127.0.0.1:6789/a%27%3E%3Cscript%3Ex%3C/script%3E.flv&autoplay=1"));
}

TEST_F(SiteTools, PlayerPageEscapesTheClientsHostName) {
    // Must be set before the request is made, as the page builds the file's address from the host
    // the client names.
    host = "evil'><script>";
    PluginReply r = get("/ws/fcgiphp/createMediaPlayer?file=/a.mp4");
    EXPECT_EQ(std::string::npos, r.body().find("<script>"));
    // The host is escaped as markup and not percent-encoded like the path, and the port still
    // follows it.
    EXPECT_NE(std::string::npos, r.body().find("SRC='http://evil&#39;&gt;&lt;script&gt;:6789/a.mp4'"));
}

// The address occurs three times, once in the codebase and twice in the icons. The comparison is
// exact, so the single space that begins the offline-allowed line counts too.
const std::string JNLP_AT_6789 =
    "<?xml version='1.0' encoding='UTF-8' ?>\n"
    "<jnlp spec='1.0' codebase='http://phone.local:6789/www/apps/Tuvolan/jws'>\n"
    "\t<information>\n"
    "\t\t<title>Tuvo Lan Discovery Service</title>\n"
    "\t\t<vendor>Norvane</vendor>\n"
    "\t\t<description kind='one-line'>Discover and connect to Tuvo Lan devices</description>\n"
    "\t\t<shortcut online='false'>\n"
    "\t\t\t<desktop />\n"
    "\t\t</shortcut>\n"
    "\t\t<icon href=\"http://phone.local:6789/www/apps/Tuvolan/jws/tuvo_lan_logo_128x128.gif\"/>\n"
    "\t\t<icon kind=\"splash\" href=\"http://phone.local:6789/www/apps/Tuvolan/jws/tuvo_lan_logo_128x128.gif\"/>\n"
    " \t\t<offline-allowed />\n"
    "\t</information>\n"
    "\t<security>\n"
    "\t\t<all-permissions />\n"
    "\t</security>\n"
    "\t<update check='background' />\n"
    "\t<resources>\n"
    "\t\t<j2se version='1.5+' />\n"
    "\t\t<jar href='ServiceDiscovery.jar' main='true' />\n"
    "\t\t<property name='jlnp.versionEnabled' value='true' />\n"
    "\t</resources>\n"
    "\t<application-desc main-class='com.norvane.vorla.servicediscovery.Main' />\n"
    "</jnlp>\n";

TEST_F(SiteTools, LauncherPointsBackAtTheAddressTheClientUsed) {
    host = "phone.local";
    PluginReply r = get("/ws/fcgiphp/ssd");
    EXPECT_EQ(200, r.status());
    EXPECT_EQ(JNLP_AT_6789, r.body());
    // Unlike the HTML pages, this reply has no Cache-Control header, and adding one would fail the
    // comparison.
    EXPECT_EQ((std::vector<std::string>{"Content-Type: application/x-java-jnlp-file; name=ssd.jnlp",
                                        "Content-Length: " + std::to_string(JNLP_AT_6789.size())}),
              r.headerLines());

    // Replacing host and port together in all three places gives the file for an address without a
    // port, so the long text is not repeated.
    std::string at80 = JNLP_AT_6789;
    ::SiteTools::replaceAll(at80, "phone.local:6789", "10.0.0.7");
    EXPECT_EQ(at80, ::SiteTools::launcherFile("10.0.0.7"));
    // The address holds both kinds of quotes because the file uses both: single ones around the
    // codebase, double ones around the icon addresses.
    const std::string hostile = ::SiteTools::launcherFile("x'\"><a>");
    EXPECT_EQ(std::string::npos, hostile.find("<a>"));
    EXPECT_NE(std::string::npos, hostile.find("codebase='http://x&#39;&quot;&gt;&lt;a&gt;/www/apps/Tuvolan/jws'"));
}

}  // namespace
