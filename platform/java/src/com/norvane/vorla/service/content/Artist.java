package com.norvane.vorla.service.content;

/** Java face of one native artist record. Every read and write goes through the natives of the media plugin. */
public final class Artist {
    /** Address of the native holder. */
    long peer;
    private final PeerRegistry.Handle handle;

    /** A new, empty native Artist. */
    public Artist() {
        peer = create();
        handle = PeerRegistry.track(this, peer, Artist::release);
    }

    /** Wraps a holder the native side made. */
    Artist(long peer) {
        this.peer = peer;
        handle = PeerRegistry.track(this, peer, Artist::release);
    }

    private Artist(long peer, boolean shell) {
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
        new Artist(holder, true).destroy(holder);
    }

    native long create();

    native void destroy(long holder);

    public native String id();

    public native void setId(String value);

    public native String name();

    public native void setName(String value);

    public native int numAlbums();

    public native void setNumAlbums(int value);
}
