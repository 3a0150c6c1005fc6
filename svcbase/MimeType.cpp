/*
 * Maps file extensions to MIME types. The type constants come first, tables then pair extensions
 * with their addresses, and at load the tables become const maps: a full one and three narrower
 * supported lists. A supported list comes from the override XML file when that yields any
 * extension, with the types looked up in the full map, and from its built-in table otherwise. Name
 * lookups use the full map alone, while callers walk the maps through the begin and end pairs. The
 * stream operators write a type as text and read it back.
 */
#include "MimeType.h"

#include <utility>

#include "Ascii.h"
#include "TinyXMLUtility.h"

namespace CommonPlugin {

namespace {
// Made in this order at load: logger, override path, constants, then the tables.
Container::Logger* logger = Container::Logger::logger("MimeType");
// Read once at load, so a setting changed later is not seen by the running process.
// getSupportedType needs it while the supported maps below are being built, so it must stay above
// them.
const std::string overridePath = Container::RuntimeConfig::instance()->readString(
    "MIME_OVERRIDE_FILE", "/system/etc/tuvo/Contents.xml");
}  // namespace

// The tables below hold the addresses of these constants, so one object can serve several
// extensions, as this one does for jpg and jpeg.
const MimeType MimeType::JPEG("image/jpeg");
const MimeType MimeType::PNG("image/png");
const MimeType MimeType::GIF("image/gif");
const MimeType MimeType::TIFF("image/tiff");
const MimeType MimeType::BMP("image/x-ms-bmp");
const MimeType MimeType::WBMP("image/vnd.wap.wbmp");
const MimeType MimeType::OGG_AUDIO("audio/ogg");
const MimeType MimeType::MPEGAUDIO("audio/mpeg");
const MimeType MimeType::MPEG4AUDIO("audio/mp4");
const MimeType MimeType::WMA("audio/x-ms-wma");
const MimeType MimeType::MIDI("audio/midi");
const MimeType MimeType::AAC("audio/aac");
const MimeType MimeType::OCTET_STREAM("application/octet-stream");
const MimeType MimeType::THREEGP("video/3gpp");
const MimeType MimeType::THREEGP2("video/3gpp2");
const MimeType MimeType::FLV("video/x-flv");
const MimeType MimeType::WMV("video/x-ms-wmv");
const MimeType MimeType::AVI("video/x-msvideo");
const MimeType MimeType::MPEGVIDEO("video/mpeg");
const MimeType MimeType::MPEG4VIDEO("video/mp4");
const MimeType MimeType::OGG_VIDEO("video/ogg");
const MimeType MimeType::QUICKTIME("video/quicktime");
const MimeType MimeType::MATROSKA("video/x-matroska");
const MimeType MimeType::ASF("video/x-ms-asf");
const MimeType MimeType::JAVASCRIPT("application/x-javascript");
const MimeType MimeType::TEXT("text/plain");
const MimeType MimeType::HTML("text/html");
const MimeType MimeType::XML("text/xml");
const MimeType MimeType::PDF("application/pdf");
const MimeType MimeType::FLAC("audio/flac");
const MimeType MimeType::WAVE("audio/x-wav");
const MimeType MimeType::AC3("audio/ac3");
const MimeType MimeType::K3G("video/k3g");
const MimeType MimeType::SKM("video/x-koan");
const MimeType MimeType::THREEGA("audio/3ga");
const MimeType MimeType::AWB("audio/AMR-WB");
// The same text as OGG_AUDIO in a separate object: compare types by their text, not by their
// address. MID and MIDI, and SVI and MPEG4VIDEO, are such pairs too.
const MimeType MimeType::OGA("audio/ogg");
const MimeType MimeType::MPGA("audio/mpg");
const MimeType MimeType::IMY("audio/x-imelody");
const MimeType MimeType::MID("audio/midi");
const MimeType MimeType::QCP("audio/vnd.qcelp");
const MimeType MimeType::MMF("application/x-smaf");
const MimeType MimeType::SVI("video/mp4");
const MimeType MimeType::DIVX("video/divx");
const MimeType MimeType::RM("application/vnd.rn-realmedia");
const MimeType MimeType::RMBV("application/vnd.rn-realmedia-vbr");
const MimeType MimeType::SWF("application/x-shockwave-flash");

namespace {
// An extension, in lower case and without a dot, and the constant it stands for. The pointer owns
// nothing; it points to an object that lives as long as the program.
typedef std::pair<const char*, const MimeType*> Entry;

// A key entered twice keeps its first entry.
MimeType::Registry makeRegistry(const Entry* entries, size_t n) {
    MimeType::Registry r;
    for (size_t i = 0; i < n; ++i) r.emplace(entries[i].first, entries[i].second);
    return r;
}

// Keys must be lower case, because lookups lower the extension before they search. "mid" stands
// here twice: the first entry, MIDI, is kept and the later MID is dropped, which changes nothing
// for a reader since both say audio/midi.
const Entry allEntries[] = {
    {"jpg", &MimeType::JPEG},       {"jpeg", &MimeType::JPEG},       {"png", &MimeType::PNG},
    {"gif", &MimeType::GIF},        {"bmp", &MimeType::BMP},         {"wbmp", &MimeType::WBMP},
    {"ogg", &MimeType::OGG_AUDIO},  {"mp3", &MimeType::MPEGAUDIO},   {"mp2", &MimeType::MPEGAUDIO},
    {"m4a", &MimeType::MPEG4AUDIO}, {"wma", &MimeType::WMA},         {"mid", &MimeType::MIDI},
    {"midi", &MimeType::MIDI},      {"aac", &MimeType::AAC},         {"3gp", &MimeType::THREEGP},
    {"3gpp", &MimeType::THREEGP},   {"3gpp2", &MimeType::THREEGP2},  {"3g2", &MimeType::THREEGP2},
    {"flv", &MimeType::FLV},        {"wmv", &MimeType::WMV},         {"avi", &MimeType::AVI},
    {"mpg", &MimeType::MPEGVIDEO},  {"mpeg", &MimeType::MPEGVIDEO},  {"mpe", &MimeType::MPEGVIDEO},
    {"m2v", &MimeType::MPEGVIDEO},  {"mp4", &MimeType::MPEG4VIDEO},  {"m4v", &MimeType::MPEG4VIDEO},
    {"vob", &MimeType::MPEGVIDEO},  {"ogv", &MimeType::OGG_VIDEO},   {"mov", &MimeType::QUICKTIME},
    {"qt", &MimeType::QUICKTIME},   {"mkv", &MimeType::MATROSKA},    {"asf", &MimeType::ASF},
    {"js", &MimeType::JAVASCRIPT},  {"txt", &MimeType::TEXT},        {"html", &MimeType::HTML},
    {"htm", &MimeType::HTML},       {"tif", &MimeType::TIFF},        {"tiff", &MimeType::TIFF},
    {"xml", &MimeType::XML},        {"pdf", &MimeType::PDF},         {"flac", &MimeType::FLAC},
    {"ac3", &MimeType::AC3},        {"k3g", &MimeType::K3G},         {"skm", &MimeType::SKM},
    {"3ga", &MimeType::THREEGA},    {"wav", &MimeType::WAVE},        {"awb", &MimeType::AWB},
    {"oga", &MimeType::OGA},        {"mpga", &MimeType::MPGA},       {"imy", &MimeType::IMY},
    {"mid", &MimeType::MID},        {"qcp", &MimeType::QCP},         {"mmf", &MimeType::MMF},
    {"svi", &MimeType::SVI},        {"divx", &MimeType::DIVX},       {"rm", &MimeType::RM},
    {"rmbv", &MimeType::RMBV},      {"swf", &MimeType::SWF},
};

// The same extensions as supported8Entries except "wav". It is used only when the override file
// yields nothing.
const Entry supported7Entries[] = {
    {"jpg", &MimeType::JPEG},        {"jpeg", &MimeType::JPEG},       {"png", &MimeType::PNG},
    {"gif", &MimeType::GIF},         {"bmp", &MimeType::BMP},         {"wbmp", &MimeType::WBMP},
    {"3gp", &MimeType::THREEGP},     {"3gpp", &MimeType::THREEGP},    {"3gpp2", &MimeType::THREEGP2},
    {"3g2", &MimeType::THREEGP2},    {"flv", &MimeType::FLV},         {"mp4", &MimeType::MPEG4VIDEO},
    {"m4v", &MimeType::MPEG4VIDEO},  {"avi", &MimeType::AVI},         {"wmv", &MimeType::WMV},
    {"mkv", &MimeType::MATROSKA},    {"mp3", &MimeType::MPEGAUDIO},   {"aac", &MimeType::AAC},
    {"wma", &MimeType::WMA},         {"m4a", &MimeType::MPEG4AUDIO},  {"ogg", &MimeType::OGG_AUDIO},
    {"flac", &MimeType::FLAC},
};

const Entry supported8Entries[] = {
    {"jpg", &MimeType::JPEG},        {"jpeg", &MimeType::JPEG},       {"png", &MimeType::PNG},
    {"gif", &MimeType::GIF},         {"bmp", &MimeType::BMP},         {"wbmp", &MimeType::WBMP},
    {"3gp", &MimeType::THREEGP},     {"3gpp", &MimeType::THREEGP},    {"3gpp2", &MimeType::THREEGP2},
    {"3g2", &MimeType::THREEGP2},    {"flv", &MimeType::FLV},         {"mp4", &MimeType::MPEG4VIDEO},
    {"m4v", &MimeType::MPEG4VIDEO},  {"avi", &MimeType::AVI},         {"wmv", &MimeType::WMV},
    {"mkv", &MimeType::MATROSKA},    {"mp3", &MimeType::MPEGAUDIO},   {"aac", &MimeType::AAC},
    {"wma", &MimeType::WMA},         {"m4a", &MimeType::MPEG4AUDIO},  {"ogg", &MimeType::OGG_AUDIO},
    {"wav", &MimeType::WAVE},        {"flac", &MimeType::FLAC},
};

// supported8Entries without "flv" and "wmv"; "wma" stays.
const Entry supported8FenwicEntries[] = {
    {"jpg", &MimeType::JPEG},        {"jpeg", &MimeType::JPEG},       {"png", &MimeType::PNG},
    {"gif", &MimeType::GIF},         {"bmp", &MimeType::BMP},         {"wbmp", &MimeType::WBMP},
    {"3gp", &MimeType::THREEGP},     {"3gpp", &MimeType::THREEGP},    {"3gpp2", &MimeType::THREEGP2},
    {"3g2", &MimeType::THREEGP2},    {"mp4", &MimeType::MPEG4VIDEO},  {"m4v", &MimeType::MPEG4VIDEO},
    {"avi", &MimeType::AVI},         {"mkv", &MimeType::MATROSKA},    {"mp3", &MimeType::MPEGAUDIO},
    {"aac", &MimeType::AAC},         {"wma", &MimeType::WMA},         {"m4a", &MimeType::MPEG4AUDIO},
    {"ogg", &MimeType::OGG_AUDIO},   {"wav", &MimeType::WAVE},        {"flac", &MimeType::FLAC},
};

// Must be defined before the supported maps: makeSupportedRegistry searches it while they are
// being built, and objects of one source file are constructed in the order they are written.
const MimeType::Registry allRegistry =
    makeRegistry(allEntries, sizeof(allEntries) / sizeof(allEntries[0]));

// The override file's extensions when it yields any, else the built-in list.
MimeType::Registry makeSupportedRegistry(const Entry* builtIn, size_t n, const char* fallbackLog) {
    std::list<std::string> extensions;
    MimeType::getSupportedType(extensions);
    // An absent file, one that does not parse, one without the expected elements and one that
    // lists no extension all end here. When there is an extension, the file replaces the built-in
    // list entirely; the two are not merged.
    if (extensions.empty()) {
        logger->debug("%s", fallbackLog);
        return makeRegistry(builtIn, n);
    }
    MimeType::Registry r;
    for (const std::string& extension : extensions) {
        // Lowered so that the key matches the table's: "MP3" becomes "mp3" and gets audio/mpeg.
        // "MP3" and "mp3" in the file therefore make a single entry.
        std::string key = Container::Ascii::toLower(extension);
        MimeType::Registry::const_iterator hit = allRegistry.find(key);
        // An extension the full map does not know is still listed as supported, with
        // application/octet-stream as its type.
        r.emplace(key, hit != allRegistry.end() ? hit->second : &MimeType::OCTET_STREAM);
    }
    return r;
}

// Each of these three calls reads and parses the override file again. The maps are const, so an
// edit of the file shows only after the process restarts. With a usable file all three hold the
// same entries, and they differ only when the built-in tables are used.
const MimeType::Registry supported7Registry = makeSupportedRegistry(
    supported7Entries, sizeof(supported7Entries) / sizeof(supported7Entries[0]),
    "MimeType::getSupportedType() failed !! Using SupportedExtentionRegistry7()");
const MimeType::Registry supported8Registry = makeSupportedRegistry(
    supported8Entries, sizeof(supported8Entries) / sizeof(supported8Entries[0]),
    "MimeType::getSupportedType() failed !! Using SupportedExtentionRegistry8()");
const MimeType::Registry supported8FenwicRegistry = makeSupportedRegistry(
    supported8FenwicEntries, sizeof(supported8FenwicEntries) / sizeof(supported8FenwicEntries[0]),
    "MimeType::getSupportedType() failed !! Using SupportedExtentionRegistry8Fenwic()");
}  // namespace

// The part before the first slash: "image/jpeg" has it at index 5 and gives "image". A text
// without a slash has neither a major nor a minor type, and both methods give an empty string.
std::string MimeType::majorType() const {
    size_t slash = _text.find('/');
    return slash == std::string::npos ? std::string() : _text.substr(0, slash);
}

std::string MimeType::minorType() const {
    size_t slash = _text.find('/');
    return slash == std::string::npos ? std::string() : _text.substr(slash + 1);
}

// These go by the major type alone, so a media format registered under "application", such as RM
// or MMF, is neither video, audio nor image.
bool MimeType::isVideo() const { return majorType() == "video"; }
bool MimeType::isAudio() const { return majorType() == "audio"; }
bool MimeType::isImage() const { return majorType() == "image"; }

// Looks in the full map, so a file gets its type even when its extension is in no supported list.
// "JPG" is searched as "jpg" and gives image/jpeg; an unknown extension gives
// application/octet-stream. The result is a copy of the constant.
MimeType MimeType::parseMimeTypeFromFileName(const std::string& fileName) {
    std::string extension = Container::Ascii::toLower(Container::Filesystem::fileExtension(fileName));
    Registry::const_iterator hit = allRegistry.find(extension);
    return hit != allRegistry.end() ? *hit->second : OCTET_STREAM;
}

// The time and date this source file was compiled, joined without a separator. The full map comes
// only from the table above, so changing it means compiling again, which also changes this text.
// The override file has no part in it.
const std::string& MimeType::allRevision() {
    static const std::string revision = std::string(__TIME__) + __DATE__;
    return revision;
}

// A begin must be paired with the end of the same map. The maps do not change once built, so the
// iterators stay valid while the program runs.
MimeType::const_iterator MimeType::allBegin() { return allRegistry.begin(); }
MimeType::const_iterator MimeType::allEnd() { return allRegistry.end(); }
MimeType::const_iterator MimeType::supported7Begin() { return supported7Registry.begin(); }
MimeType::const_iterator MimeType::supported7End() { return supported7Registry.end(); }
MimeType::const_iterator MimeType::supported8Begin() { return supported8Registry.begin(); }
MimeType::const_iterator MimeType::supported8End() { return supported8Registry.end(); }
MimeType::const_iterator MimeType::supported8FenwicBegin() { return supported8FenwicRegistry.begin(); }
MimeType::const_iterator MimeType::supported8FenwicEnd() { return supported8FenwicRegistry.end(); }

const std::string& MimeType::overrideFilePath() { return overridePath; }

// Appends to the list without clearing it and reports no failure: on an early return the list is
// as the caller passed it, which is why makeSupportedRegistry starts with an empty one. The file
// is read anew on each call.
void MimeType::getSupportedType(std::list<std::string>& extensions) {
    logger->debug("MimeType::getSupportedType [+]");
    // Having no override file is an ordinary case, logged only for debugging; a file that is there
    // but cannot be parsed is logged as an error.
    if (!Container::Filesystem::fileExists(overridePath)) {
        logger->debug("MimeType::getSupportedType [%s] doesn't exists", overridePath.c_str());
        return;
    }
    TiXmlDocument document(overridePath);
    if (!document.LoadFile(TIXML_DEFAULT_ENCODING)) {
        logger->error("Could not open/parse file [%s] Error: %s", overridePath.c_str(), document.ErrorDesc());
        return;
    }
    // Follows SDP, Contents, BackupRestore, taking the first element of each name. A missing level
    // gives null, which is carried down to the single check below.
    TiXmlElement* sdp = document.FirstChildElement("SDP");
    TiXmlElement* contents = sdp ? sdp->FirstChildElement("Contents") : nullptr;
    TiXmlElement* backupRestore = contents ? contents->FirstChildElement("BackupRestore") : nullptr;
    if (backupRestore == nullptr) return;

    // Several Content elements may carry the same name; the extensions of each are added in
    // document order.
    for (TiXmlElement* content = backupRestore->FirstChildElement("Content"); content != nullptr;
         content = content->NextSiblingElement("Content")) {
        const char* nameAttribute = content->Attribute("name");
        if (nameAttribute == nullptr) continue;
        // The name is compared without regard to case, so "Music" counts as "music". Content of
        // other kinds is passed over.
        std::string name = Container::Ascii::toLower(nameAttribute);
        if (name != "music" && name != "video" && name != "photo") continue;
        // Only the first FileExtension of a Content is read.
        TiXmlElement* fileExtension = content->FirstChildElement("FileExtension");
        if (fileExtension == nullptr) continue;
        const char* valueAttribute = fileExtension->Attribute("value");
        // Attribute gives null when the attribute is absent, and a std::string must not be built
        // from null. The empty text then adds no extension.
        std::string value = valueAttribute ? valueAttribute : "";
        logger->debug("Extension [%s]string : %s", name.c_str(), value.c_str());
        // Only pieces followed by ";" count.
        size_t start = 0;
        // With "mp3;ogg;wav" the semicolon at 3 gives "mp3" and start becomes 4, the one at 7
        // gives "ogg" and start becomes 8, then none is found and "wav" is left out. Pieces are
        // taken as they stand, blanks included.
        for (size_t semicolon = value.find(';'); semicolon != std::string::npos;
             semicolon = value.find(';', start)) {
            extensions.push_back(value.substr(start, semicolon - start));
            start = semicolon + 1;
        }
    }
}

std::ostream& operator<<(std::ostream& out, const MimeType& type) { return out << type.text(); }

// Reads one word up to white space, so a text with a blank in it is not read back whole.
std::istream& operator>>(std::istream& in, MimeType& type) {
    std::string word;
    in >> word;
    // Nothing but white space was left, or the stream had already failed. The type keeps its old
    // value and the failbit tells the caller.
    if (word.empty()) {
        logger->warning("Unable to parse mimetype mimeType is empty");
        in.setstate(std::ios::failbit);
        return in;
    }
    type.setText(word);
    // A word that runs to the end of the stream sets eofbit although it was read in full. Clearing
    // it leaves the stream good, so a caller cannot use eof() afterwards to learn that the input
    // is used up.
    if (in.eof()) in.clear();
    return in;
}

}  // namespace CommonPlugin
