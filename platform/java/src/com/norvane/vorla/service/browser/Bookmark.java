package com.norvane.vorla.service.browser;

import com.norvane.vorla.util.NativeHolders;

/** Java face of one native bookmark of the bookmarks plugin; its title is called the name here. */
public final class Bookmark extends NativeHolders.Peer {
    /** A new, empty native bookmark. */
    public Bookmark() {
        hold(BookmarksPlugin.HOLDERS, create(), Bookmark::destroy);
    }

    /** Wraps a holder the native side made (the plugin's own record, shared with Java). */
    Bookmark(long holder) {
        hold(BookmarksPlugin.HOLDERS, holder, Bookmark::destroy);
    }

    native long create();

    static native void destroy(long holder);

    public native String id();

    public native void setId(String value);

    public native String name();

    public native void setName(String value);

    public native String url();

    public native void setUrl(String value);
}
