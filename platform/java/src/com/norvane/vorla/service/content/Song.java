package com.norvane.vorla.service.content;

/** Java face of one native song record. Every read and write goes through the natives of the media plugin. */
public final class Song {
    /** Address of the native holder. */
    long peer;
    private final PeerRegistry.Handle handle;

    /** A new, empty native Song. */
    public Song() {
        peer = create();
        handle = PeerRegistry.track(this, peer, Song::release);
    }

    /** Wraps a holder the native side made. */
    Song(long peer) {
        this.peer = peer;
        handle = PeerRegistry.track(this, peer, Song::release);
    }

    private Song(long peer, boolean shell) {
        this.peer = peer;
        handle = null;
    }

    /** Releases the native holder now; later calls do nothing. No native may be called afterwards. */
    public void close() {
        handle.close();
        peer = 0;
    }

    public long peer() {
        return peer;
    }

    private static void release(long holder) {
        new Song(holder, true).destroy(holder);
    }

    native long create();

    native void destroy(long holder);

    public native String albumId();

    public native void setAlbumId(String value);

    public native String trackId();

    public native void setTrackId(String value);

    public native String title();

    public native void setTitle(String value);

    public native String artistName();

    public native void setArtistName(String value);

    public native String albumTitle();

    public native void setAlbumTitle(String value);

    public native String albumArt();

    public native void setAlbumArt(String value);

    public native String genre();

    public native void setGenre(String value);

    public native long releaseDate();

    public native void setReleaseDate(long value);

    public native long duration();

    public native void setDuration(long value);

    public native String path();

    public native void setPath(String value);

    public native int size();

    public native void setSize(int value);

    public native void setSelectedRingtone(boolean selected, String kind);

    public native boolean isSelectedRingtone(String kind);
}
