package com.norvane.vorla.service.content;

/** Java face of one native page of playlist records. Every read and write goes through the natives of the media plugin. */
public final class PlaylistList {
    /** Address of the native holder. */
    long peer;
    private final PeerRegistry.Handle handle;

    /** A new, empty native PlaylistList. */
    public PlaylistList() {
        peer = create();
        handle = PeerRegistry.track(this, peer, PlaylistList::release);
    }

    /** Wraps a holder the native side made. */
    PlaylistList(long peer) {
        this.peer = peer;
        handle = PeerRegistry.track(this, peer, PlaylistList::release);
    }

    private PlaylistList(long peer, boolean shell) {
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
        new PlaylistList(holder, true).destroy(holder);
    }

    native long create();

    native void destroy(long holder);

    /** Appends the element's record; the list shares it, so the element may be closed afterwards. */
    public native void add(Playlist element);

    public native void setEstimatedResultSize(int size);
}
