package com.norvane.vorla.service.content;

/** Java face of one native video record. Every read and write goes through the natives of the media plugin. */
public final class Video {
    /** Address of the native holder. */
    long peer;
    private final PeerRegistry.Handle handle;

    /** A new, empty native Video. */
    public Video() {
        peer = create();
        handle = PeerRegistry.track(this, peer, Video::release);
    }

    /** Wraps a holder the native side made. */
    Video(long peer) {
        this.peer = peer;
        handle = PeerRegistry.track(this, peer, Video::release);
    }

    private Video(long peer, boolean shell) {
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
        new Video(holder, true).destroy(holder);
    }

    native long create();

    native void destroy(long holder);

    public native String videoId();

    public native void setVideoId(String value);

    public native String title();

    public native void setTitle(String value);

    public native String displayName();

    public native void setDisplayName(String value);

    public native long dateAdded();

    public native void setDateAdded(long value);

    public native long dateModified();

    public native void setDateModified(long value);

    public native long dateTaken();

    public native void setDateTaken(long value);

    public native long duration();

    public native void setDuration(long value);

    public native String path();

    public native void setPath(String value);

    public native int height();

    public native void setHeight(int value);

    public native int width();

    public native void setWidth(int value);

    public native int size();

    public native void setSize(int value);
}
