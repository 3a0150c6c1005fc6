package com.norvane.vorla.service.browser;

import com.norvane.vorla.testing.TestControl;
import com.norvane.vorla.util.CallJournal;
import java.io.File;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;

/**
 * The browser's bookmarks in memory, filled by tests and by the demo. Ids are numbers in
 * creation order unless a test names the next one. Every call is recorded ("method arg arg", one
 * a line); a method can be told to fail (throw) or answer null once.
 */
public final class FakeBookmarks {
    /** One bookmark as the browser keeps it. */
    private static final class Stored {
        String id;
        String title;
        String url;
        long created;
        int visits;
    }

    private static final List<Stored> STORE = new ArrayList<>();
    private static final CallJournal JOURNAL = new CallJournal();
    private static int nextId = 1;
    private static String namedNextId = null;
    private static long revision = 1;
    private static String revisionText = null;
    private static long clock = 0;
    private static int loadings = 0;
    private static int unloadings = 0;

    static {
        TestControl.registerReset(FakeBookmarks::reset);
    }

    private FakeBookmarks() {}

    /** No bookmarks, revision 1, nothing recorded. */
    public static synchronized void reset() {
        STORE.clear();
        JOURNAL.clear();
        nextId = 1;
        namedNextId = null;
        revision = 1;
        revisionText = null;
        clock = 0;
    }

    // ---------------------------------------------------------------- control

    /** Adds a bookmark directly; returns its id. */
    public static synchronized String put(String title, String url, int visits) {
        Stored s = store(title, url);
        s.visits = visits;
        return s.id;
    }

    /** The id the next added bookmark gets (any text). */
    public static synchronized void setNextId(String id) {
        namedNextId = id;
    }

    /** A fixed revision text instead of the counter; null returns to the counter. */
    public static synchronized void setRevision(String text) {
        revisionText = text;
    }

    public static void failNext(String method) {
        JOURNAL.failNext(method);
    }

    public static void nullNext(String method) {
        JOURNAL.nullNext(method);
    }

    public static String calls() {
        return JOURNAL.text();
    }

    /** "title|url" of the bookmark, or null. */
    public static synchronized String describe(String id) {
        Stored s = find(id);
        return s == null ? null : s.title + "|" + s.url;
    }

    public static synchronized int count() {
        return STORE.size();
    }

    public static synchronized int loadings() {
        return loadings;
    }

    public static synchronized int unloadings() {
        return unloadings;
    }

    /** A few bookmarks for the demo phone. */
    public static synchronized void seedDemo(File phoneFolder) {
        put("Project home", "http://127.0.0.1:6789/", 12);
        put("Weather \"today\"", "http://weather.example/today?city=Oslo&units=metric", 3);
        put("Reading list", "http://books.example/list", 0);
    }

    // ---------------------------------------------------------------- the plugin's calls

    static synchronized void loading() {
        loadings++;
        JOURNAL.record("pluginLoading");
    }

    static synchronized void unloading() {
        unloadings++;
        JOURNAL.record("pluginUnloading");
    }

    static boolean add(Bookmark bookmark) {
        String url = bookmark.url();
        String title = bookmark.name();
        String id;
        synchronized (FakeBookmarks.class) {
            JOURNAL.record("add", url.length() > 80 ? url.length() + " chars" : url, title);
            JOURNAL.failIfAsked("add");
            id = store(title, url).id;
        }
        bookmark.setId(id);
        return true;
    }

    static synchronized boolean delete(String id) {
        JOURNAL.record("delete", id);
        JOURNAL.failIfAsked("delete");
        Stored s = find(id);
        if (s == null) {
            return false;
        }
        STORE.remove(s);
        revision++;
        return true;
    }

    static boolean edit(Bookmark bookmark) {
        String id = bookmark.id();
        String url = bookmark.url();
        String title = bookmark.name();
        synchronized (FakeBookmarks.class) {
            JOURNAL.record("edit", id, url, title);
            JOURNAL.failIfAsked("edit");
            Stored s = find(id);
            if (s == null) {
                return false;
            }
            s.url = url;
            s.title = title;
            revision++;
            return true;
        }
    }

    static Bookmark get(String id) {
        Stored copy;
        synchronized (FakeBookmarks.class) {
            JOURNAL.record("get", id);
            JOURNAL.failIfAsked("get");
            Stored s = find(id);
            if (s == null || JOURNAL.nullAsked("get")) {
                return null;
            }
            s.visits++;
            copy = snapshot(s);
        }
        return peerOf(copy);
    }

    static BookmarkList page(int startIndex, int maxItems, int sort) {
        List<Stored> all = new ArrayList<>();
        synchronized (FakeBookmarks.class) {
            JOURNAL.record("getBookmarkList", Integer.toUnsignedString(startIndex), Integer.toUnsignedString(maxItems), sort);
            JOURNAL.failIfAsked("getBookmarkList");
            if (JOURNAL.nullAsked("getBookmarkList")) {
                return null;
            }
            for (Stored s : STORE) {
                all.add(snapshot(s));
            }
        }
        Comparator<Stored> order = orderOf(sort);
        if (order != null) {
            all.sort(order);
        }
        BookmarkList list = new BookmarkList();
        long from = Integer.toUnsignedLong(startIndex);
        long to = Math.min(all.size(), from + Integer.toUnsignedLong(maxItems));
        for (long i = from; i < to; i++) {
            try (Bookmark b = peerOf(all.get((int) i))) {
                list.add(b);
            }
        }
        list.setEstimatedResultSize(all.size());
        return list;
    }

    static synchronized String revision() {
        JOURNAL.record("revision");
        JOURNAL.failIfAsked("revision");
        if (JOURNAL.nullAsked("revision")) {
            return null;
        }
        return revisionText != null ? revisionText : Long.toString(revision);
    }

    // ---------------------------------------------------------------- helpers

    private static Stored store(String title, String url) {
        Stored s = new Stored();
        s.id = namedNextId != null ? namedNextId : Integer.toString(nextId++);
        namedNextId = null;
        s.title = title;
        s.url = url;
        s.created = ++clock;
        STORE.add(s);
        revision++;
        return s;
    }

    private static Stored find(String id) {
        for (Stored s : STORE) {
            if (s.id.equals(id)) {
                return s;
            }
        }
        return null;
    }

    private static Stored snapshot(Stored s) {
        Stored c = new Stored();
        c.id = s.id;
        c.title = s.title;
        c.url = s.url;
        c.created = s.created;
        c.visits = s.visits;
        return c;
    }

    private static Bookmark peerOf(Stored s) {
        Bookmark b = new Bookmark();
        b.setId(s.id);
        b.setName(s.title);
        b.setUrl(s.url);
        return b;
    }

    private static Comparator<Stored> orderOf(int sort) {
        switch (sort) {
            case 1:
                return Comparator.comparing((Stored s) -> s.title);
            case 2:
                return Comparator.comparing((Stored s) -> s.title).reversed();
            case 3:
                return Comparator.comparing((Stored s) -> s.url);
            case 4:
                return Comparator.comparing((Stored s) -> s.url).reversed();
            case 5:
                return Comparator.comparingLong((Stored s) -> s.created);
            case 6:
                return Comparator.comparingLong((Stored s) -> s.created).reversed();
            case 7:
                return Comparator.comparingInt((Stored s) -> s.visits).reversed();
            default:
                return null;
        }
    }
}
