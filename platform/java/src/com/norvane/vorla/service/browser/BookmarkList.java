package com.norvane.vorla.service.browser;

import com.norvane.vorla.util.NativeHolders;

/** Java face of one native page of bookmarks of the bookmarks plugin. */
public final class BookmarkList extends NativeHolders.Peer {
    /** A new, empty native page. */
    public BookmarkList() {
        hold(BookmarksPlugin.HOLDERS, create(), BookmarkList::destroy);
    }

    BookmarkList(long holder) {
        hold(BookmarksPlugin.HOLDERS, holder, BookmarkList::destroy);
    }

    native long create();

    static native void destroy(long holder);

    /** Appends the bookmark's record; the page shares it, so the bookmark may be closed afterwards. */
    public native void add(Bookmark bookmark);

    /** The number of all bookmarks, not of this page. */
    public native void setEstimatedResultSize(int size);
}
