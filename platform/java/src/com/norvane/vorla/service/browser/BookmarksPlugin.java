package com.norvane.vorla.service.browser;

import com.norvane.vorla.util.NativeHolders;

/**
 * The browser's bookmarks as the bookmarks plugin reaches them: static methods backed by
 * {@link FakeBookmarks}. Safe to call from several threads at once.
 */
public final class BookmarksPlugin {
    /** The native holders of the bookmark peers, freed at the latest when the plugin unloads. */
    static final NativeHolders HOLDERS = new NativeHolders("bookmarksplugin");

    private BookmarksPlugin() {}

    public static void pluginLoading() {
        HOLDERS.loading();
        FakeBookmarks.loading();
    }

    public static void pluginUnloading() {
        FakeBookmarks.unloading();
        HOLDERS.unloading();
    }

    /** Stores the bookmark's url and name under a new id, which it sets on the bookmark. */
    public static boolean add(Bookmark bookmark) {
        return FakeBookmarks.add(bookmark);
    }

    public static boolean delete(String id) {
        return FakeBookmarks.delete(id);
    }

    /** Gives the bookmark with the bookmark's id its url and name. */
    public static boolean edit(Bookmark bookmark) {
        return FakeBookmarks.edit(bookmark);
    }

    /** The bookmark, or null when there is none with that id. */
    public static Bookmark get(String id) {
        return FakeBookmarks.get(id);
    }

    /** One page in the sort order (0 natural ... 7 most visited). */
    public static BookmarkList getBookmarkList(int startIndex, int maxItems, int sort) {
        return FakeBookmarks.page(startIndex, maxItems, sort);
    }

    public static String revision() {
        return FakeBookmarks.revision();
    }

    /** Native holders of bookmark peers not yet freed. */
    public static int openPeers() {
        return HOLDERS.open();
    }
}
