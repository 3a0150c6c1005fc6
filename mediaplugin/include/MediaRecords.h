// The media records and their one-page lists, filled by the Java side through their peers and
// read by the web handlers. Held only through Container::SharedPtr.
#ifndef MEDIAPLUGIN_MEDIARECORDS_H
#define MEDIAPLUGIN_MEDIARECORDS_H

#include <stdint.h>

#include <list>
#include <map>
#include <string>

#include "SharedPtr.h"

namespace Container {

// Dates keep the low 32 bits of the Java long and read back with their sign; durations read back
// without sign. Every numeric field starts at 0 so a setter Java skips leaves no garbage.
struct Album {
    std::string id;
    std::string title;
    std::string artistName;
    int32_t numTracks = 0;
    int32_t releaseDate = 0;
    std::string albumArt;
};

struct Artist {
    std::string id;
    std::string name;
    int32_t numAlbums = 0;
};

struct Playlist {
    std::string id;
    std::string name;
    int32_t numTracks = 0;
};

struct Song {
    Song() {}
    ~Song() {}

    std::string albumId;
    std::string trackId;
    std::string title;
    std::string artistName;
    std::string albumTitle;
    std::string albumArt;
    std::string genre;
    int32_t releaseDate = 0;
    uint32_t duration = 0;
    std::string path;
    int32_t size = 0;
    // Ringtone kind ("gsm", ...) to whether the song is the selected one of that kind.
    std::map<std::string, bool> selectedRingtones;

    // "any": true when any kind is selected; otherwise that kind's flag (false when absent).
    bool isSelectedRingtone(std::string kind) const {
        if (kind == "any") {
            for (std::map<std::string, bool>::const_iterator i = selectedRingtones.begin(); i != selectedRingtones.end(); ++i)
                if (i->second) return true;
            return false;
        }
        std::map<std::string, bool>::const_iterator i = selectedRingtones.find(kind);
        return i != selectedRingtones.end() && i->second;
    }
};

struct Photo {
    std::string photoId;
    std::string title;
    std::string displayName;
    int32_t dateAdded = 0;
    int32_t dateModified = 0;
    int32_t dateTaken = 0;
    int32_t size = 0;
    std::string path;
};

struct Video {
    std::string videoId;
    std::string title;
    std::string displayName;
    int32_t dateAdded = 0;
    int32_t dateModified = 0;
    int32_t dateTaken = 0;
    int32_t size = 0;
    int32_t height = 0;
    int32_t width = 0;
    std::string path;
    uint32_t duration = 0;
};

// One group of a date-taken grouping.
struct Item {
    int32_t dateTaken = 0;
    int32_t size = 0;
};

// One page of records in the order Java added them; estimatedResultSize counts the whole match.
template <class T>
struct MediaList {
    typedef T record_type;
    std::list<SharedPtr<T> > items;
    int32_t estimatedResultSize = 0;

    void add(const SharedPtr<T>& record) { items.push_back(record); }
};

struct AlbumList : MediaList<Album> {};
struct ArtistList : MediaList<Artist> {};
struct PlaylistList : MediaList<Playlist> {};
struct SongList : MediaList<Song> {};
struct PhotoList : MediaList<Photo> {};
struct VideoList : MediaList<Video> {};
struct ItemList : MediaList<Item> {};

}  // namespace Container

#endif
