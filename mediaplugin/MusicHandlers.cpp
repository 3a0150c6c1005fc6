// /ws/content/songs, /ws/content/albums, /ws/content/artists and /ws/content/playlists.
#include <sstream>
#include <string>

#include "MediaHandlers.h"
#include "MediaRequests.h"

using namespace MediaRequests;

// Answers the music URLs by handing requests to the shared MediaRequests templates, together with
// the ContentAPI member that fetches and the MediaJson function that prints. Songs are the one
// list here with a search variant; the other three pass nullptr and an empty message in its place.
// Albums, artists and playlists are fetched singly by ID. A single song may also come from a
// search, so PluginHandleSongGet runs the steps itself: tag, then record, then reply.
void PluginHandleSongsGetList(HttpRequest& request, HttpResponse& response) {
    handleList<Container::SongList>(request, response, &ContentAPI::getSongList, &ContentAPI::getSongListBySearch,
                                    "Unable to search song list. Call developer", &MediaJson::outputSongAsJson);
}

void PluginHandleAlbumsGetList(HttpRequest& request, HttpResponse& response) {
    handleList<Container::AlbumList>(request, response, &ContentAPI::getAlbumList, nullptr, "", &MediaJson::outputAlbumAsJson);
}

void PluginHandleArtistsGetList(HttpRequest& request, HttpResponse& response) {
    handleList<Container::ArtistList>(request, response, &ContentAPI::getArtistList, nullptr, "", &MediaJson::outputArtistAsJson);
}

void PluginHandlePlaylistsGetList(HttpRequest& request, HttpResponse& response) {
    handleList<Container::PlaylistList>(request, response, &ContentAPI::getPlaylistList, nullptr, "", &MediaJson::outputPlaylistAsJson);
}

void PluginHandleAlbumGet(HttpRequest& request, HttpResponse& response) {
    handleRecordById<Container::Album>(request, response, &ContentAPI::getAlbum, "Album ID cannot be empty", &MediaJson::outputAlbumAsJson);
}

void PluginHandleArtistGet(HttpRequest& request, HttpResponse& response) {
    handleRecordById<Container::Artist>(request, response, &ContentAPI::getArtist, "Artist ID cannot be empty", &MediaJson::outputArtistAsJson);
}

void PluginHandlePlaylistGet(HttpRequest& request, HttpResponse& response) {
    handleRecordById<Container::Playlist>(request, response, &ContentAPI::getPlaylist, "Playlist ID cannot be empty",
                                          &MediaJson::outputPlaylistAsJson);
}

void PluginHandleSongGet(HttpRequest& request, HttpResponse& response) {
    std::string tag;
    // On false the handler stops and writes nothing more to the response; the same holds for
    // recordBySearch below.
    if (!revisionAndTag(request, response, RECORD_REVISION_FAILED, &tag)) return;
    const std::string id = CommonPlugin::lastPathSegment(request.url().path());
    SharedPtr<Container::Song> song;
    // An ID in the path wins: the search is tried only when the last segment is empty.
    if (!id.empty()) {
        // A null song counts as a failure even if the call returned true, so that sendRecord gets
        // a record to print.
        if (!ContentAPI::instance()->getSong(id, &song) || !song) {
            writeError(response, 500, INTERNAL_ERROR);
            return;
        }
    } else if (!recordBySearch(request, response, &ContentAPI::getSongBySearchQuery,
                               "Invalid request, You must pass an ID or searchQuery path", &song)) {
        return;
    }
    sendRecord(response, tag, song, &MediaJson::outputSongAsJson);
}
