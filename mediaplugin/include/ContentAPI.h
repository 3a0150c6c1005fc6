// The one door of the media web handlers to the phone's media: 25 operations the application's
// Java side answers and the three native file-listing operations.
#ifndef MEDIAPLUGIN_CONTENTAPI_H
#define MEDIAPLUGIN_CONTENTAPI_H

#include <stdint.h>

#include <istream>
#include <ostream>
#include <string>

#include "MediaRecords.h"
#include "SharedPtr.h"

namespace CommonPlugin {
class SearchQueryFilter;
class FileResourceList;
}  // namespace CommonPlugin

namespace Container {

class ContentAPI {
public:
    // Sort orders; the numbers go to Java and to the native file listing as they are.
    enum SORTS : uint8_t {
        SORT_NONE = 0,  // no sort named: the store's own order
        SORT_ARTIST_NAME_ASCENDING = 1,
        SORT_ARTIST_NAME_DESCENDING = 2,
        SORT_ALBUM_TITLE_ASCENDING = 3,
        SORT_ALBUM_TITLE_DESCENDING = 4,
        SORT_ALBUM_RELEASE_ASCENDING = 5,
        SORT_ALBUM_RELEASE_DESCENDING = 6,
        SORT_SONG_TITLE_ASCENDING = 7,
        SORT_SONG_TITLE_DESCENDING = 8,
        SORT_SONG_ARTIST_ASCENDING = 9,
        SORT_SONG_ARTIST_DESCENDING = 10,
        SORT_SONG_ALBUM_ASCENDING = 11,
        SORT_SONG_ALBUM_DESCENDING = 12,
        SORT_PLAYLIST_NAME_ASCENDING = 13,
        SORT_PLAYLIST_NAME_DESCENDING = 14,
        SORT_SIZE_ASCENDING = 15,
        SORT_SIZE_DESCENDING = 16,
        SORT_FILENAME_ASCENDING = 17,
        SORT_FILENAME_DESCENDING = 18,
        SORT_TITLE_ASCENDING = 19,
        SORT_TITLE_DESCENDING = 20,
        SORT_DATE_TAKEN_ASCENDING = 21,
        SORT_DATE_TAKEN_DESCENDING = 22,
        SORT_DATE_CREATED_ASCENDING = 23,
        SORT_DATE_CREATED_DESCENDING = 24,
        SORT_DATE_MODIFIED_ASCENDING = 25,
        SORT_DATE_MODIFIED_DESCENDING = 26,
        SORT_DURATION_ASCENDING = 27,
        SORT_DURATION_DESCENDING = 28,
        SORT_SONG_RELEASE_ASCENDING = 29,
        SORT_SONG_RELEASE_DESCENDING = 30,
        SORT_FILE_DEFAULT = 31,  // the folder listing's default; has no text form
        SORT_FILE_SIZE_ASCENDING = 32,
        SORT_FILE_SIZE_DESCENDING = 33,
        SORT_FILE_NAME_ASCENDING = 34,
        SORT_FILE_NAME_DESCENDING = 35,
        SORT_FILE_DATE_ASCENDING = 36,
        SORT_FILE_DATE_DESCENDING = 37,
        SORT_FILE_MIMETYPE_ASCENDING = 38,
        SORT_FILE_MIMETYPE_DESCENDING = 39,
        SORT_FILE_LASTMODIFIED_TIMESTAMP = 40,
        SORT_FILE_ALPHA_FOLDER_THEN_FILE = 41,
        SORT_FILE_MIMETYPE_FOLDER_THEN_FILE = 42
    };

    enum OPERATION : uint8_t { OP_CREATE_FOLDER = 0, OP_DELETE_FILE = 1, OP_RENAME_FILE = 2 };

    enum GROUPBY : uint8_t { GROUP_DATE_TAKEN = 0 };

    enum Filter : uint8_t {
        FILTER_ANY = 0,
        FILTER_VIDEO = 1,
        FILTER_PICTURE = 2,
        FILTER_FOLDER = 3,
        FILTER_FILE_FOLDER = 4,
        FILTER_PIC_FOLDERS = 5,
        FILTER_VID_FOLDERS = 6
    };

    enum FileType : uint8_t { FILE_AUDIO = 0, FILE_IMAGE = 1, FILE_VIDEO = 2, FILE_OTHER = 3 };

    // Every operation returns true on success; out pointers may be null and are written only
    // on success.
    virtual bool isExternalMemoryCardInserted(const std::string& path) = 0;
    virtual bool getAlbum(const std::string& id, SharedPtr<Album>* album) = 0;
    virtual bool getArtist(const std::string& id, SharedPtr<Artist>* artist) = 0;
    virtual bool getSong(const std::string& id, SharedPtr<Song>* song) = 0;
    virtual bool getSongBySearchQuery(const CommonPlugin::SearchQueryFilter& query, SharedPtr<Song>* song) = 0;
    virtual bool getVideoBySearchQuery(const CommonPlugin::SearchQueryFilter& query, SharedPtr<Video>* video) = 0;
    virtual bool getPhotoBySearchQuery(const CommonPlugin::SearchQueryFilter& query, SharedPtr<Photo>* photo) = 0;
    virtual bool getPlaylist(const std::string& id, SharedPtr<Playlist>* playlist) = 0;
    virtual bool getAlbumList(uint32_t startIndex, uint32_t maxItems, SORTS sort, SharedPtr<AlbumList>* list) = 0;
    virtual bool getArtistList(uint32_t startIndex, uint32_t maxItems, SORTS sort, SharedPtr<ArtistList>* list) = 0;
    virtual bool getSongList(uint32_t startIndex, uint32_t maxItems, SORTS sort, SharedPtr<SongList>* list) = 0;
    virtual bool getPlaylistList(uint32_t startIndex, uint32_t maxItems, SORTS sort, SharedPtr<PlaylistList>* list) = 0;
    virtual bool getPhotoList(uint32_t startIndex, uint32_t maxItems, SORTS sort, SharedPtr<PhotoList>* list) = 0;
    virtual bool getVideoList(uint32_t startIndex, uint32_t maxItems, SORTS sort, SharedPtr<VideoList>* list) = 0;
    virtual bool getItemList(const CommonPlugin::SearchQueryFilter& query, GROUPBY groupBy, SharedPtr<ItemList>* list) = 0;
    virtual bool getSongListBySearch(const CommonPlugin::SearchQueryFilter& query, uint32_t startIndex, uint32_t maxItems,
                                     SORTS sort, SharedPtr<SongList>* list) = 0;
    virtual bool getPhotoListBySearch(const CommonPlugin::SearchQueryFilter& query, uint32_t startIndex, uint32_t maxItems,
                                      SORTS sort, SharedPtr<PhotoList>* list) = 0;
    virtual bool getVideoListBySearch(const CommonPlugin::SearchQueryFilter& query, uint32_t startIndex, uint32_t maxItems,
                                      SORTS sort, SharedPtr<VideoList>* list) = 0;
    virtual bool getRevision(std::string* revision) = 0;
    virtual bool getAPILevel(int32_t* level) = 0;
    virtual bool getDeviceName(std::string* deviceName) = 0;
    virtual bool consumeFile(const std::string& path, bool synchronous) = 0;
    virtual bool removeFile(const std::string& path, FileType fileType) = 0;
    virtual bool renameFile(const std::string& source, const std::string& destination, FileType fileType) = 0;
    virtual bool runMediaScanner(bool synchronous) = 0;

    // Native file listing (LinuxCommon/ContentLinuxCommon).
    // The revision of the listing that path and query describe: the newest modification time
    // among the folders walked and the entries listed, "0" when nothing was found. Always true.
    virtual bool getFilesRevision(const std::string& path, const CommonPlugin::SearchQueryFilter& query,
                                  std::string* revision);
    // Appends one page of path's listing to *list and sets its size to the number of matches;
    // for pic-folders and vid-folders lists the media folders and writes *totalItems (the number
    // of media files), which other filters leave as the caller set it.
    virtual bool listFiles(bool sdCardInserted, uint32_t startIndex, uint32_t maxItems, const std::string& path,
                           const CommonPlugin::SearchQueryFilter& query, SORTS sort,
                           SharedPtr<CommonPlugin::FileResourceList>* list, int32_t* totalItems);
    virtual bool isMaxDepthValid(const CommonPlugin::SearchQueryFilter& query);

    virtual ~ContentAPI() {}

    static SharedPtr<ContentAPI> instance();
};

// Text forms. A reader that finds no word leaves the value, warns and sets badbit; a writer
// given a value without a text raises.
std::istream& operator>>(std::istream& in, ContentAPI::SORTS& value);
std::istream& operator>>(std::istream& in, ContentAPI::OPERATION& value);
std::istream& operator>>(std::istream& in, ContentAPI::GROUPBY& value);
std::istream& operator>>(std::istream& in, ContentAPI::Filter& value);
std::ostream& operator<<(std::ostream& out, ContentAPI::SORTS value);
std::ostream& operator<<(std::ostream& out, ContentAPI::OPERATION value);
std::ostream& operator<<(std::ostream& out, ContentAPI::GROUPBY value);
std::ostream& operator<<(std::ostream& out, ContentAPI::Filter value);

}  // namespace Container

#endif
