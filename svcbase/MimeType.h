// Media types: the named constants, the extension tables and the classification of a type.
#ifndef SVCBASE_MIMETYPE_H
#define SVCBASE_MIMETYPE_H

#include <istream>
#include <list>
#include <ostream>
#include <string>
#include <unordered_map>

#include "Container.h"
#include "SvcbaseExport.h"

namespace CommonPlugin {

class SVCBASE_EXPORT MimeType {
public:
    // Extension (lower case, without the dot) to one of the named constants.
    typedef std::unordered_map<std::string, const MimeType*, Container::stdstring_hasher_t,
                               Container::stdstring_keyEquality_t>
        Registry;
    typedef Registry::const_iterator const_iterator;

    MimeType() {}
    explicit MimeType(const std::string& text) : _text(text) {}
    explicit MimeType(const char* text) : _text(text) {}

    const std::string& text() const { return _text; }
    void setText(const std::string& text) { _text = text; }
    bool empty() const { return _text.empty(); }

    // Text before, respectively after, the first "/"; empty when there is no "/".
    std::string majorType() const;
    std::string minorType() const;
    bool isVideo() const;
    bool isAudio() const;
    bool isImage() const;

    bool operator==(const MimeType& o) const { return _text == o._text; }
    bool operator!=(const MimeType& o) const { return _text != o._text; }

    // The type of a file by its extension (case-insensitive); OCTET_STREAM when it is not known.
    static MimeType parseMimeTypeFromFileName(const std::string& fileName);

    // The build's time of day followed by its date, e.g. "15:44:53Mar 23 2012".
    static const std::string& allRevision();

    static const_iterator allBegin();
    static const_iterator allEnd();
    static const_iterator supported7Begin();
    static const_iterator supported7End();
    static const_iterator supported8Begin();
    static const_iterator supported8End();
    static const_iterator supported8FenwicBegin();
    static const_iterator supported8FenwicEnd();

    // Appends the music, video and photo extensions the override file lists (each followed by
    // ";"); leaves the list unchanged when the file is absent or unusable.
    static void getSupportedType(std::list<std::string>& extensions);
    // The override file's path: MIME_OVERRIDE_FILE, by default "/system/etc/tuvo/Contents.xml".
    static const std::string& overrideFilePath();

    static const MimeType JPEG;
    static const MimeType PNG;
    static const MimeType GIF;
    static const MimeType TIFF;
    static const MimeType BMP;
    static const MimeType WBMP;
    static const MimeType OGG_AUDIO;
    static const MimeType MPEGAUDIO;
    static const MimeType MPEG4AUDIO;
    static const MimeType WMA;
    static const MimeType MIDI;
    static const MimeType AAC;
    static const MimeType OCTET_STREAM;
    static const MimeType THREEGP;
    static const MimeType THREEGP2;
    static const MimeType FLV;
    static const MimeType WMV;
    static const MimeType AVI;
    static const MimeType MPEGVIDEO;
    static const MimeType MPEG4VIDEO;
    static const MimeType OGG_VIDEO;
    static const MimeType QUICKTIME;
    static const MimeType MATROSKA;
    static const MimeType ASF;
    static const MimeType JAVASCRIPT;
    static const MimeType TEXT;
    static const MimeType HTML;
    static const MimeType XML;
    static const MimeType PDF;
    static const MimeType FLAC;
    static const MimeType WAVE;
    static const MimeType AC3;
    static const MimeType K3G;
    static const MimeType SKM;
    static const MimeType THREEGA;
    static const MimeType AWB;
    static const MimeType OGA;
    static const MimeType MPGA;
    static const MimeType IMY;
    static const MimeType MID;
    static const MimeType QCP;
    static const MimeType MMF;
    static const MimeType SVI;
    static const MimeType DIVX;
    static const MimeType RM;
    static const MimeType RMBV;
    static const MimeType SWF;

private:
    std::string _text;
};

// Writes the type's text.
SVCBASE_EXPORT std::ostream& operator<<(std::ostream& out, const MimeType& type);
// Reads one whitespace-delimited word as the type's text; an empty word sets failbit.
SVCBASE_EXPORT std::istream& operator>>(std::istream& in, MimeType& type);

}  // namespace CommonPlugin

#endif
