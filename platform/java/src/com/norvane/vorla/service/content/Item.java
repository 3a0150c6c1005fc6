package com.norvane.vorla.service.content;

/** Java face of one native item record. Every read and write goes through the natives of the media plugin. */
public final class Item {
    /** Address of the native holder. */
    long peer;
    private final PeerRegistry.Handle handle;

    /** A new, empty native Item. */
    public Item() {
        peer = create();
        handle = PeerRegistry.track(this, peer, Item::release);
    }

    /** Wraps a holder the native side made. */
    Item(long peer) {
        this.peer = peer;
        handle = PeerRegistry.track(this, peer, Item::release);
    }

    private Item(long peer, boolean shell) {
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
        new Item(holder, true).destroy(holder);
    }

    native long create();

    native void destroy(long holder);

    public native long dateTaken();

    public native void setDateTaken(long value);

    public native int size();

    public native void setSize(int value);
}
