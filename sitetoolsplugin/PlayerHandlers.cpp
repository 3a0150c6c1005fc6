// The pages that the web UI shows in its video frames: a blank placeholder, and a page that
// embeds a browser player plug-in chosen by platform and MIME type.
#include <string>

#include "SiteToolsHandlers.h"
#include "SiteToolsHelpers.h"
#include "SiteToolsReply.h"
#include "SiteToolsWork.h"

// The style of both pages, between their meta element and the end of their head.
#define PAGE_STYLE                                \
    "\t\t<style type='text/css'>\n"              \
    "\t\t\thtml,body\n"                          \
    "\t\t\t{\n"                                  \
    "\t\t\t\tbackground-color: transparent;\n"  \
    "\t\t\t\tcursor: default;\n"                \
    "\t\t\t}\n"                                  \
    "\t\t</style>\n"                             \
    "\t</head>\n"                                \
    "\t<body>\n"

namespace SiteTools {

// PAGE_STYLE is pasted in by literal concatenation and already closes the head and opens the body,
// so the text after it may only hold body content and the closing tags.
const char* const BLANK_PAGE =
    "<?xml version='1.0' encoding='UTF-8' ?>\n"
    "<html>\n"
    "\t<head>\n"
    "\t\t<meta http-equiv='content-type' content='text/html; charset=utf-8' />\n" PAGE_STYLE
    "\t</body>\n"
    "</html>\n";

namespace {

// The outer object is for browsers that load ActiveX controls by class id; others ignore it and
// use the embed inside. Both need the address and size, so each placeholder occurs twice.
const char* const DIVX_TEMPLATE =
    "<object classid='clsid:67DABFBF-D0AB-41fa-9C46-CC0F21721616' width='$width$' height='$height$' "
    "codebase='http://download.divx.com/player/DivXBrowserPlugin.cab'>\n"
    "\t<param name='src' value='$filename$'/>\n"
    "\t<embed type='video/divx' src='$filename$' width='$width$' height='$height$' "
    "pluginspage='http://www.divx.com/software/divx-plus/web-player'>\n"
    "\t</embed>\n"
    "</object>\n";

// No type and no class id is given, so the browser itself picks a plug-in for whatever the address
// delivers.
const char* const EMBED_TEMPLATE =
    "<EMBED scale='tofit' autostart='true' controller='true' SRC='$filename$' width='$width$' height='$height$'></EMBED>";

// Three nested fallbacks: the control by class id, then an object by MIME type, then an embed. A
// browser shows the content of an object it cannot load, so the address and size must be filled in
// at all three levels.
const char* const WINDOWS_MEDIA_TEMPLATE =
    "<OBJECT id='VIDEO' width='$width$' height='$height$' CLASSID='CLSID:6BF52A52-394A-11d3-B153-00C04F79FAA6' "
    "type='application/x-oleobject'>\n"
    "\t<PARAM NAME='URL' VALUE='$filename$'>\n"
    "\t<PARAM NAME='AutoStart' VALUE='True'>\n"
    "\t<PARAM name='controller' value='true'>\n"
    "\t<PARAM name='uiMode' value='full'>\n"
    "\t<PARAM name='scale' value='tofit'>\n"
    "\t<OBJECT width='$width$' height='$height$' type='application/x-mplayer2' DATA='$filename$'>\n"
    "\t\t<PARAM NAME='AutoStart' VALUE='True'>\n"
    "\t\t<PARAM name='uiMode' value='full'>\n"
    "\t\t<PARAM name='controller' value='true'>\n"
    "\t\t<PARAM name='scale' value='tofit'>\n"
    "\t\t<EMBED SRC='$filename$' width='$width$' height='$height$' scale='tofit' autostart='true' controller='true' "
    "pluginspage='http://www.microsoft.com/windows/windowsmedia/download/'></EMBED>\n"
    "\t</OBJECT >\n"
    "</OBJECT>";

const char* const QUICKTIME_TEMPLATE =
    "<OBJECT CLASSID='CLSID:02BF25D5-8C17-4B23-BC80-D3488ABDDC6B' codebase='http://www.apple.com/qtactivex/qtplugin.cab' "
    "width='$width$' height='$height$'>\n"
    "\t<PARAM name='src' value='$filename$'>\n"
    "\t<PARAM name='autoplay' value='true'>\n"
    "\t<PARAM name='controller' value='true'>\n"
    "\t<PARAM name='scale' value='tofit'>\n"
    "\t<embed type='video/quicktime' src='$filename$' width='$width$' height='$height$' scale='tofit' autostart='true' "
    "controller='true' pluginspage='http://www.apple.com/quicktime/download/'></EMBED>\n"
    "</OBJECT>";

// Here the object's data is the player itself, and the video's address travels as the flv variable
// in FlashVars. An & separates the variables there, so the address must arrive with its own &
// percent-encoded: markup escaping is undone before the player splits the list.
const char* const FLASH_TEMPLATE =
    "<object type='application/x-shockwave-flash' data='player_flv_maxi.swf' width='$width$' height='$height$'>\n"
    "\t<param name='movie' value='player_flv_maxi.swf'/>\n"
    "\t<param name='allowFullScreen' value='true'/>\n"
    "\t<param name='wmode' value='opaque'/>\n"
    "\t<param name='allowScriptAccess' value='sameDomain'/>\n"
    "\t<param name='quality' value='high'/>\n"
    "\t<param name='menu' value='true'/>\n"
    "\t<param name='FlashVars' value='flv=$filename$&autoplay=1&playercolor=000000&showstop=1&showvolume=1&showtime=1"
    "&showplayer=autohide&showloading=autohide&showfullscreen=1&showmouse=autohide&loadingcolor=000000&bgcolor=000000"
    "&bgcolor1=000000&bgcolor2=000000&buttoncolor=ffffff&buttonovercolor=c3c4c4&slidercolor1=ffffff&slidercolor2=ffffff"
    "&sliderovercolor=ffffff&loadonstop=0&onclick=playpause&onclicktarget=_blank&playertimeout=1500&videobgcolor=000000"
    "&volume=80&shortcut=1&playeralpha=100&srturl=video.srt&showiconplay=1&iconplaycolor=ffffff&iconplaybgcolor=000000"
    "&iconplaybgalpha=25'/>\n"
    "\t<EMBED href='player_flv_maxi.swf' quality=high bgcolor=#FFFFFF width='$width$' height='$height$' NAME='$filename$' "
    "ALIGN='' TYPE='application/x-shockwave-flash' PLUGINSPAGE='http://www.adobe.com/go/getflashplayer'></EMBED>\n"
    "</object>";

// Opens the center element that PAGE_TAIL closes; the two only work as a pair around one template.
const char* const PAGE_HEAD =
    "<?xml version='1.0' encoding='utf-8'?>\n"
    "<html>\n"
    "\t<head>\n"
    "\t\t<meta http-equiv='content-type' content='text/html; charset=utf-8'/>\n" PAGE_STYLE
    "\t<center>\n\n";

const char* const PAGE_TAIL =
    "\n\n\t</center>\n"
    "\t</body>\n"
    "</html>\n";

// The order is a contract: chooseVideoTemplate tests positions, not names. A type added or moved
// here changes those ranges, and the count of 9 passed in videoTypeIndex must follow.
const char* const videoMimeTypes[] = {"video/3gpp",  "video/mp4",       "video/mpeg",  "video/quicktime",  "video/3gpp2",
                                      "video/x-flv", "video/x-msvideo", "video/divx", "video/x-matroska"};

// 0..4 the QuickTime group, 5 Flash video, 6..8 the DivX group, -1 any other.
int videoTypeIndex(const std::string& mimeType) { return decodeValue(videoMimeTypes, 9, mimeType.c_str()); }

}  // namespace

// Platform names are compared exactly, so "windows" ends at the plain embed. "Windows" with
// video/mp4 (index 1) gives QuickTime, while "Mac" with video/divx (index 7) gives QuickTime too,
// as only Windows looks at the DivX group.
const char* chooseVideoTemplate(const std::string& platform, const std::string& mimeType) {
    const int type = videoTypeIndex(mimeType);
    // Tested before the platform, so Flash video gets the Flash player everywhere; below this line
    // the index is never 5.
    if (type == 5) return FLASH_TEMPLATE;
    if (platform == "Windows") {
        if (type >= 0 && type <= 4) return QUICKTIME_TEMPLATE;
        if (type >= 6) return DIVX_TEMPLATE;
        // Only -1 is left here: a MIME type outside the table, or an empty one.
        return WINDOWS_MEDIA_TEMPLATE;
    }
    if (platform == "Mac") return QUICKTIME_TEMPLATE;
    return EMBED_TEMPLATE;
}

std::string playerPage(const std::string& platform, const std::string& mimeType, const std::string& videoUrl,
                       const std::string& width, const std::string& height) {
    // Every value goes into a quoted attribute: none may end it.
    std::string markup = chooseVideoTemplate(platform, mimeType);
    // The template is filled before the head and tail are joined on, so only its own text is
    // searched for placeholders.
    replaceAll(markup, "$filename$", escapeMarkup(videoUrl).c_str());
    replaceAll(markup, "$width$", escapeMarkup(width).c_str());
    replaceAll(markup, "$height$", escapeMarkup(height).c_str());
    return std::string(PAGE_HEAD) + markup + PAGE_TAIL;
}

void createBlankPlaceHolder(HttpRequest&, HttpResponse& response) {
    sendReply(response, 200, {contentType(HTML_UTF8), cacheControl(REVALIDATE), BODY_LENGTH}, BLANK_PAGE);
}

// The results of the parameter calls are not checked: the reply is a 200 page whichever of them
// are missing.
void createMediaPlayer(HttpRequest& request, HttpResponse& response) {
    std::string platform, mimeType, file, height, width;
    request.parameter("platform", 0, &platform);
    request.parameter("mimeType", 0, &mimeType);
    request.parameter("file", 0, &file);
    request.parameter("height", 0, &height);
    request.parameter("width", 0, &width);

    // No slash is put between host and file, so the file parameter has to begin with one.
    std::string url = request.url().protocol() + "://" + hostAndPortOf(request.url());
    std::string encoded;
    // Only the path is encoded, apart from the scheme and host, whose colon and slashes must stay
    // as they are.
    urlEncode(encoded, file);
    // Gives the path its separators back: %2Fvideo%2Fa.mp4 becomes /video/a.mp4.
    replaceAll(encoded, "%2F", "/");
    url += encoded;

    sendReply(response, 200, {contentType(HTML_UTF8), cacheControl(REVALIDATE), BODY_LENGTH},
              playerPage(platform, mimeType, url, width, height));
}

}  // namespace SiteTools
