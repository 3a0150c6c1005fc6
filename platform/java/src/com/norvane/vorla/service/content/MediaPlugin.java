package com.norvane.vorla.service.content;

import com.norvane.vorla.util.SearchQueryFilter;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.util.List;
import java.util.Map;

/**
 * The media store as the media plugin reaches it: static methods that answer with filled peer
 * objects. Backed by {@link FakeMediaStore}. Safe to call from several threads at once.
 */
public final class MediaPlugin {
    private MediaPlugin() {}

    public static void pluginLoading() {
        FakeMediaStore.enter("pluginLoading");
        FakeMediaStore.loading();
    }

    public static void pluginUnloading() {
        FakeMediaStore.enter("pluginUnloading");
        FakeMediaStore.unloading();
    }

    public static boolean isExternalMemoryCardInserted(String path) {
        FakeMediaStore.enter("isExternalMemoryCardInserted", path);
        return FakeMediaStore.cardInserted();
    }

    public static String revision() {
        if (FakeMediaStore.enter("revision")) {
            return null;
        }
        return FakeMediaStore.revision();
    }

    public static int getSDKVersion() {
        FakeMediaStore.enter("getSDKVersion");
        return FakeMediaStore.sdkVersion();
    }

    // ---------------------------------------------------------------- single records

    public static Album getAlbum(String id) {
        if (FakeMediaStore.enter("getAlbum", id)) {
            return null;
        }
        Map<String, String> r = FakeMediaStore.byId("album", "id", id);
        return r == null ? null : album(r);
    }

    public static Artist getArtist(String id) {
        if (FakeMediaStore.enter("getArtist", id)) {
            return null;
        }
        Map<String, String> r = FakeMediaStore.byId("artist", "id", id);
        return r == null ? null : artist(r);
    }

    public static Song getSong(String id) {
        if (FakeMediaStore.enter("getSong", id)) {
            return null;
        }
        Map<String, String> r = FakeMediaStore.byId("song", "trackId", id);
        return r == null ? null : song(r);
    }

    public static Playlist getPlaylist(String id) {
        if (FakeMediaStore.enter("getPlaylist", id)) {
            return null;
        }
        Map<String, String> r = FakeMediaStore.byId("playlist", "id", id);
        return r == null ? null : playlist(r);
    }

    public static Song getSongBySearchQuery(SearchQueryFilter query) {
        if (FakeMediaStore.enter("getSongBySearchQuery", words(query))) {
            return null;
        }
        List<Map<String, String>> found = FakeMediaStore.search("song", query);
        return found.isEmpty() ? null : song(found.get(0));
    }

    public static Photo getPhotoBySearchQuery(SearchQueryFilter query) {
        if (FakeMediaStore.enter("getPhotoBySearchQuery", words(query))) {
            return null;
        }
        List<Map<String, String>> found = FakeMediaStore.search("photo", query);
        return found.isEmpty() ? null : photo(found.get(0));
    }

    public static Video getVideoBySearchQuery(SearchQueryFilter query) {
        if (FakeMediaStore.enter("getVideoBySearchQuery", words(query))) {
            return null;
        }
        List<Map<String, String>> found = FakeMediaStore.search("video", query);
        return found.isEmpty() ? null : video(found.get(0));
    }

    // ---------------------------------------------------------------- lists

    public static AlbumList getAlbumList(int startIndex, int maxItems, int sort) {
        if (FakeMediaStore.enter("getAlbumList", u(startIndex), u(maxItems), sort)) {
            return null;
        }
        List<Map<String, String>> all = FakeMediaStore.all("album");
        AlbumList list = new AlbumList();
        for (Map<String, String> r : FakeMediaStore.page(all, startIndex, maxItems)) {
            Album a = album(r);
            list.add(a);
            a.close();
        }
        list.setEstimatedResultSize(all.size());
        return list;
    }

    public static ArtistList getArtistList(int startIndex, int maxItems, int sort) {
        if (FakeMediaStore.enter("getArtistList", u(startIndex), u(maxItems), sort)) {
            return null;
        }
        List<Map<String, String>> all = FakeMediaStore.all("artist");
        ArtistList list = new ArtistList();
        for (Map<String, String> r : FakeMediaStore.page(all, startIndex, maxItems)) {
            Artist a = artist(r);
            list.add(a);
            a.close();
        }
        list.setEstimatedResultSize(all.size());
        return list;
    }

    public static PlaylistList getPlaylistList(int startIndex, int maxItems, int sort) {
        if (FakeMediaStore.enter("getPlaylistList", u(startIndex), u(maxItems), sort)) {
            return null;
        }
        List<Map<String, String>> all = FakeMediaStore.all("playlist");
        PlaylistList list = new PlaylistList();
        for (Map<String, String> r : FakeMediaStore.page(all, startIndex, maxItems)) {
            Playlist p = playlist(r);
            list.add(p);
            p.close();
        }
        list.setEstimatedResultSize(all.size());
        return list;
    }

    public static SongList getSongList(int startIndex, int maxItems, int sort) {
        if (FakeMediaStore.enter("getSongList", u(startIndex), u(maxItems), sort)) {
            return null;
        }
        return songs(FakeMediaStore.all("song"), startIndex, maxItems);
    }

    public static SongList getSongListBySearch(int startIndex, int maxItems, int sort, SearchQueryFilter query) {
        if (FakeMediaStore.enter("getSongListBySearch", u(startIndex), u(maxItems), sort, words(query))) {
            return null;
        }
        return songs(FakeMediaStore.search("song", query), startIndex, maxItems);
    }

    public static PhotoList getPhotoList(int startIndex, int maxItems, int sort) {
        if (FakeMediaStore.enter("getPhotoList", u(startIndex), u(maxItems), sort)) {
            return null;
        }
        return photos(FakeMediaStore.all("photo"), startIndex, maxItems);
    }

    public static PhotoList getPhotoListBySearch(int startIndex, int maxItems, int sort, SearchQueryFilter query) {
        if (FakeMediaStore.enter("getPhotoListBySearch", u(startIndex), u(maxItems), sort, words(query))) {
            return null;
        }
        return photos(FakeMediaStore.search("photo", query), startIndex, maxItems);
    }

    public static VideoList getVideoList(int startIndex, int maxItems, int sort) {
        if (FakeMediaStore.enter("getVideoList", u(startIndex), u(maxItems), sort)) {
            return null;
        }
        return videos(FakeMediaStore.all("video"), startIndex, maxItems);
    }

    public static VideoList getVideoListBySearch(int startIndex, int maxItems, int sort, SearchQueryFilter query) {
        if (FakeMediaStore.enter("getVideoListBySearch", u(startIndex), u(maxItems), sort, words(query))) {
            return null;
        }
        return videos(FakeMediaStore.search("video", query), startIndex, maxItems);
    }

    public static ItemList getItemList(int groupBy, SearchQueryFilter query) {
        if (FakeMediaStore.enter("getItemList", groupBy, words(query))) {
            return null;
        }
        List<Map<String, String>> all = FakeMediaStore.dateGroups();
        ItemList list = new ItemList();
        for (Map<String, String> r : all) {
            Item item = new Item();
            item.setDateTaken(longOf(r, "dateTaken"));
            item.setSize(intOf(r, "size"));
            list.add(item);
            item.close();
        }
        list.setEstimatedResultSize(all.size());
        return list;
    }

    // ---------------------------------------------------------------- file requests

    /** Records the file handed over; throws when it cannot be read, so the caller answers failure. */
    public static void consumeFile(String path, boolean synchronous) {
        FakeMediaStore.enter("consumeFile", path, synchronous);
        try {
            FakeMediaStore.consumeFile(path);
        } catch (IOException e) {
            throw new UncheckedIOException("cannot read " + path, e);
        }
    }

    /** Deletes the file and its records; throws when it cannot, so the caller answers failure. */
    public static void removeFile(String path, int fileType) {
        FakeMediaStore.enter("removeFile", path, fileType);
        try {
            FakeMediaStore.removeFile(path);
        } catch (IOException e) {
            throw new UncheckedIOException("cannot remove " + path, e);
        }
    }

    /** Moves the file and its records; throws when it cannot, so the caller answers failure. */
    public static void renameFile(String source, String destination, int fileType) {
        FakeMediaStore.enter("renameFile", source, destination, fileType);
        try {
            FakeMediaStore.renameFile(source, destination);
        } catch (IOException e) {
            throw new UncheckedIOException("cannot rename " + source + " to " + destination, e);
        }
    }

    /** Scans the storage folder at once, whichever way it is asked. */
    public static void runMediaScanner(boolean synchronous) {
        FakeMediaStore.enter("runMediaScanner", synchronous);
        try {
            FakeMediaStore.scan();
        } catch (IOException e) {
            throw new UncheckedIOException("media scan failed", e);
        }
    }

    // ---------------------------------------------------------------- building peers

    private static String u(int n) {
        return Integer.toUnsignedString(n);
    }

    private static String words(SearchQueryFilter query) {
        return "[" + String.join(",", query.getFilterTerms(SearchQueryFilter.UNQUALIFIED)) + "]";
    }

    private static String text(Map<String, String> r, String field) {
        String v = r.get(field);
        return v == null ? "" : v;
    }

    private static long longOf(Map<String, String> r, String field) {
        String v = r.get(field);
        return v == null ? 0 : Long.parseLong(v);
    }

    private static int intOf(Map<String, String> r, String field) {
        String v = r.get(field);
        return v == null ? 0 : Integer.parseInt(v);
    }

    private static SongList songs(List<Map<String, String>> all, int startIndex, int maxItems) {
        SongList list = new SongList();
        for (Map<String, String> r : FakeMediaStore.page(all, startIndex, maxItems)) {
            Song s = song(r);
            list.add(s);
            s.close();
        }
        list.setEstimatedResultSize(all.size());
        return list;
    }

    private static PhotoList photos(List<Map<String, String>> all, int startIndex, int maxItems) {
        PhotoList list = new PhotoList();
        for (Map<String, String> r : FakeMediaStore.page(all, startIndex, maxItems)) {
            Photo p = photo(r);
            list.add(p);
            p.close();
        }
        list.setEstimatedResultSize(all.size());
        return list;
    }

    private static VideoList videos(List<Map<String, String>> all, int startIndex, int maxItems) {
        VideoList list = new VideoList();
        for (Map<String, String> r : FakeMediaStore.page(all, startIndex, maxItems)) {
            Video v = video(r);
            list.add(v);
            v.close();
        }
        list.setEstimatedResultSize(all.size());
        return list;
    }

    static Album album(Map<String, String> r) {
        Album a = new Album();
        a.setId(text(r, "id"));
        a.setTitle(text(r, "title"));
        a.setArtistName(text(r, "artistName"));
        a.setNumTracks(intOf(r, "numTracks"));
        a.setReleaseDate(longOf(r, "releaseDate"));
        a.setAlbumArt(text(r, "albumArt"));
        return a;
    }

    static Artist artist(Map<String, String> r) {
        Artist a = new Artist();
        a.setId(text(r, "id"));
        a.setName(text(r, "name"));
        a.setNumAlbums(intOf(r, "numAlbums"));
        return a;
    }

    static Playlist playlist(Map<String, String> r) {
        Playlist p = new Playlist();
        p.setId(text(r, "id"));
        p.setName(text(r, "name"));
        p.setNumTracks(intOf(r, "numTracks"));
        return p;
    }

    static Song song(Map<String, String> r) {
        Song s = new Song();
        s.setAlbumId(text(r, "albumId"));
        s.setTrackId(text(r, "trackId"));
        s.setTitle(text(r, "title"));
        s.setArtistName(text(r, "artistName"));
        s.setAlbumTitle(text(r, "albumTitle"));
        s.setAlbumArt(text(r, "albumArt"));
        s.setGenre(text(r, "genre"));
        s.setReleaseDate(longOf(r, "releaseDate"));
        s.setDuration(longOf(r, "duration"));
        s.setPath(text(r, "path"));
        s.setSize(intOf(r, "size"));
        for (Map.Entry<String, String> e : r.entrySet()) {
            if (e.getKey().startsWith("ringtone:")) {
                s.setSelectedRingtone(Boolean.parseBoolean(e.getValue()), e.getKey().substring("ringtone:".length()));
            }
        }
        return s;
    }

    static Photo photo(Map<String, String> r) {
        Photo p = new Photo();
        p.setPhotoId(text(r, "photoId"));
        p.setTitle(text(r, "title"));
        p.setDisplayName(text(r, "displayName"));
        p.setDateAdded(longOf(r, "dateAdded"));
        p.setDateModified(longOf(r, "dateModified"));
        p.setDateTaken(longOf(r, "dateTaken"));
        p.setPath(text(r, "path"));
        p.setSize(intOf(r, "size"));
        return p;
    }

    static Video video(Map<String, String> r) {
        Video v = new Video();
        v.setVideoId(text(r, "videoId"));
        v.setTitle(text(r, "title"));
        v.setDisplayName(text(r, "displayName"));
        v.setDateAdded(longOf(r, "dateAdded"));
        v.setDateModified(longOf(r, "dateModified"));
        v.setDateTaken(longOf(r, "dateTaken"));
        v.setDuration(longOf(r, "duration"));
        v.setPath(text(r, "path"));
        v.setHeight(intOf(r, "height"));
        v.setWidth(intOf(r, "width"));
        v.setSize(intOf(r, "size"));
        return v;
    }
}
