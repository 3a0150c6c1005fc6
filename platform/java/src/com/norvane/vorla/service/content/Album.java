package com.norvane.vorla.service.content;

/** Java face of one native album record. Every read and write goes through the natives of the media plugin. */
public final class Album {
    /** Address of the native holder. */
    long peer;
    private final PeerRegistry.Handle handle;

    /** A new, empty native Album. */
    public Album() {
        peer = create();
        handle = PeerRegistry.track(this, peer, Album::release);
    }

    /** Wraps a holder the native side made. */
    Album(long peer) {
        this.peer = peer;
        handle = PeerRegistry.track(this, peer, Album::release);
    }

    private Album(long peer, boolean shell) {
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
        new Album(holder, true).destroy(holder);
    }

    native long create();

    native void destroy(long holder);

    public native String id();

    public native void setId(String value);

    public native String title();

    public native void setTitle(String value);

    public native String artistName();

    public native void setArtistName(String value);

    public native int numTracks();

    public native void setNumTracks(int value);

    public native long releaseDate();

    public native void setReleaseDate(long value);

    public native String albumArt();

    public native void setAlbumArt(String value);
}
