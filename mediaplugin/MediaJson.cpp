/*
 * Writes each record as one JSON object straight into the caller's stream, member by member in a
 * fixed order. The member helpers put a comma after their value unless the last argument is true,
 * so that flag belongs on whichever member closes the object, and moving or adding a member means
 * moving the flag too. Songs, photos and videos get their MIME type from the file name in their
 * path, whereas files carry one in the record. The file list wraps outputFileAsJson and adds the
 * sizes after the array.
 */
#include "MediaJson.h"

#include "Constants.h"
#include "Container.h"
#include "JsonMembers.h"
#include "MimeType.h"

using CommonPlugin::FileResource;
using CommonPlugin::FileResourceList;
using CommonPlugin::MimeType;
using CommonPlugin::numberMember;
using CommonPlugin::textMember;
using CommonPlugin::unsignedMember;
using Container::SharedPtr;
namespace K = CommonPlugin::Constants;

namespace MediaJson {

namespace {

// MIME types come from the common library's own table, never from a client or Java.
void mimeTypeMember(std::ostream& out, const char* key, const MimeType& type) {
    // The text goes out unescaped, which relies on the table's types needing no escapes. The comma
    // is unconditional, so this cannot be an object's last member: image/png under mimeType gives
    // "mimeType":"image/png", with the comma.
    out << '"' << key << "\":\"" << type.text() << "\",";
}

// The "selectedFor" member with its comma, or nothing when no ringtone kind is selected.
std::string outputSelectedForAsJson(const Container::Song& song) {
    // An empty string leaves the song object without the member at all, rather than with an empty
    // array.
    if (!song.isSelectedRingtone("any")) return std::string();
    std::ostringstream out;
    out << "\"selectedFor\":";
    // Only the keys of selectedRingtones are written, as quoted strings; the mapped values do not
    // reach the client.
    CommonPlugin::writeArray(out, song.selectedRingtones, [](std::ostream& o, const auto& kind) { CommonPlugin::quotedText(o, kind.first); });
    out << ',';
    return out.str();
}

}  // namespace

void outputSongAsJson(std::ostream& out, const Container::Song& song) {
    const MimeType type = MimeType::parseMimeTypeFromFileName(song.path);
    out << '{';
    textMember(out, K::albumId, song.albumId);
    textMember(out, K::trackId, song.trackId);
    textMember(out, K::title, song.title);
    textMember(out, K::artistName, song.artistName);
    textMember(out, K::albumTitle, song.albumTitle);
    // The art is looked up on disk for every song written, so a stored path whose file has gone is
    // left out instead of being sent.
    if (!song.albumArt.empty() && Container::Filesystem::fileExists(song.albumArt)) textMember(out, K::albumArt, song.albumArt);
    if (!song.genre.empty()) textMember(out, K::genre, song.genre);
    numberMember(out, K::releaseDate, song.releaseDate);
    unsignedMember(out, K::duration, song.duration);
    textMember(out, K::path, song.path);
    mimeTypeMember(out, K::mimeType, type);
    numberMember(out, K::size, song.size);
    // The fragment brings its own comma, so nothing may be added here whether it is empty or not.
    out << outputSelectedForAsJson(song);
    // Written for every song, as the number 1 or 0 and not as true or false. It closes the object,
    // hence no comma; it uses the same test that decides whether selectedFor appears.
    out << '"' << K::isSelectedRingtone << "\":" << (song.isSelectedRingtone("any") ? '1' : '0');
    out << '}';
}

void outputAlbumAsJson(std::ostream& out, const Container::Album& album) {
    out << '{';
    textMember(out, K::id, album.id);
    textMember(out, K::title, album.title);
    textMember(out, K::artistName, album.artistName);
    numberMember(out, K::numTracks, album.numTracks);
    numberMember(out, K::releaseDate, album.releaseDate);
    // Unlike a song's art, this is written even when empty and without looking for the file.
    textMember(out, K::albumArt, album.albumArt, true);
    out << '}';
}

void outputArtistAsJson(std::ostream& out, const Container::Artist& artist) {
    out << '{';
    textMember(out, K::id, artist.id);
    textMember(out, K::name, artist.name);
    numberMember(out, K::numAlbums, artist.numAlbums, true);
    out << '}';
}

void outputPlaylistAsJson(std::ostream& out, const Container::Playlist& playlist) {
    out << '{';
    textMember(out, K::id, playlist.id);
    textMember(out, K::name, playlist.name);
    numberMember(out, K::numTracks, playlist.numTracks, true);
    out << '}';
}

void outputPhotoAsJson(std::ostream& out, const Container::Photo& photo) {
    const MimeType type = MimeType::parseMimeTypeFromFileName(photo.path);
    out << '{';
    textMember(out, K::photoId, photo.photoId);
    textMember(out, K::title, photo.title);
    textMember(out, K::name, photo.displayName);
    numberMember(out, K::dateAdded, photo.dateAdded);
    numberMember(out, K::dateModified, photo.dateModified);
    numberMember(out, K::dateTaken, photo.dateTaken);
    textMember(out, K::path, photo.path);
    mimeTypeMember(out, K::mimeType, type);
    numberMember(out, K::size, photo.size, true);
    out << '}';
}

void outputVideoAsJson(std::ostream& out, const Container::Video& video) {
    const MimeType type = MimeType::parseMimeTypeFromFileName(video.path);
    out << '{';
    textMember(out, K::videoId, video.videoId);
    textMember(out, K::title, video.title);
    textMember(out, K::name, video.displayName);
    numberMember(out, K::dateAdded, video.dateAdded);
    numberMember(out, K::dateModified, video.dateModified);
    numberMember(out, K::dateTaken, video.dateTaken);
    // Size comes before the path here but last in a photo; the order is part of the byte-exact
    // reply.
    numberMember(out, K::size, video.size);
    textMember(out, K::path, video.path);
    mimeTypeMember(out, K::mimeType, type);
    numberMember(out, K::height, video.height);
    numberMember(out, K::width, video.width);
    unsignedMember(out, K::duration, video.duration, true);
    out << '}';
}

void outputItemAsJson(std::ostream& out, const Container::Item& item) {
    out << '{';
    numberMember(out, K::dateTaken, item.dateTaken);
    numberMember(out, K::size, item.size, true);
    out << '}';
}

void outputFileAsJson(std::ostream& out, const FileResource& file) {
    out << '{';
    textMember(out, K::name, file.name);
    textMember(out, K::folder, file.folder);
    unsignedMember(out, K::size, file.size);
    unsignedMember(out, K::numItems, file.numItems);
    textMember(out, K::mimeType, file.mimeType);
    numberMember(out, K::lastModifiedTimestamp, file.lastModifiedTimestamp, true);
    out << '}';
}

// With no entries, a size of 0 and a total of -1 the reply is {"items":[],"size":0}; a total of 0
// is not negative and still adds "totalItems":0.
void outputFileListAsJson(std::ostream& out, const FileResourceList& list, int32_t total) {
    out << "{\"items\":[";
    bool first = true;
    for (const SharedPtr<FileResource>& f : list.entries) {
        if (!first) out << ',';
        first = false;
        // Entries are dereferenced unchecked, so the list must hold no null pointer.
        outputFileAsJson(out, *f);
    }
    if (total >= 0)
        out << "],\"totalItems\":" << static_cast<uint32_t>(total) << ",\"size\":" << list.size;
    else
        out << "],\"size\":" << list.size;
    out << '}';
}

}  // namespace MediaJson
