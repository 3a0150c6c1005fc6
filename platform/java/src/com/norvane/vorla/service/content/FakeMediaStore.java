package com.norvane.vorla.service.content;

import com.norvane.vorla.testing.TestControl;
import com.norvane.vorla.util.SearchQueryFilter;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;

/**
 * The phone's media store in memory: songs, albums, artists, playlists, photos, videos and date
 * groups as field maps, filled by tests and by the demo, and read by {@link MediaPlugin}. It also
 * records every call it answers and can be told to fail or answer null once.
 */
public final class FakeMediaStore {
    private static final Map<String, List<Map<String, String>>> RECORDS = new HashMap<>();
    private static final List<String> CALLS = new ArrayList<>();
    private static final Set<String> FAIL_NEXT = new HashSet<>();
    private static final Set<String> NULL_NEXT = new HashSet<>();
    private static String revision = "1";
    private static int sdkVersion = 8;
    private static boolean cardInserted = false;
    private static int loadings = 0;
    private static int unloadings = 0;

    static {
        TestControl.registerReset(FakeMediaStore::reset);
    }

    private FakeMediaStore() {}

    /** Empties the store and the call log; revision "1", API level 8, no memory card. */
    public static synchronized void reset() {
        RECORDS.clear();
        CALLS.clear();
        FAIL_NEXT.clear();
        NULL_NEXT.clear();
        revision = "1";
        sdkVersion = 8;
        cardInserted = false;
    }

    /**
     * Adds one record of a kind (song, album, artist, playlist, photo, video, item) from
     * alternating field names and values, named like the record's fields ("title", "size", ...).
     * A song's ringtone kinds are given as "ringtone:KIND" with "true" or "false".
     */
    public static synchronized void add(String kind, String[] fieldsAndValues) {
        if (fieldsAndValues.length % 2 != 0) {
            throw new IllegalArgumentException("fields and values must pair up");
        }
        Map<String, String> record = new LinkedHashMap<>();
        for (int i = 0; i < fieldsAndValues.length; i += 2) {
            record.put(fieldsAndValues[i], fieldsAndValues[i + 1]);
        }
        RECORDS.computeIfAbsent(kind, k -> new ArrayList<>()).add(record);
    }

    public static synchronized void setRevision(String text) {
        revision = text;
    }

    public static synchronized void setSdkVersion(int level) {
        sdkVersion = level;
    }

    public static synchronized void setCardInserted(boolean inserted) {
        cardInserted = inserted;
    }

    /** The next call of the method throws an IllegalStateException. */
    public static synchronized void failNext(String method) {
        FAIL_NEXT.add(method);
    }

    /** The next call of the method answers null. */
    public static synchronized void nullNext(String method) {
        NULL_NEXT.add(method);
    }

    /** Every call answered since the last reset, one a line: the method and its arguments. */
    public static synchronized String calls() {
        return String.join("\n", CALLS);
    }

    public static synchronized int loadings() {
        return loadings;
    }

    public static synchronized int unloadings() {
        return unloadings;
    }

    /** Native holders of media peers not yet released. */
    public static int livePeers() {
        return PeerRegistry.liveCount();
    }

    // ---------------------------------------------------------------- used by MediaPlugin

    static synchronized void loading() {
        loadings++;
        PeerRegistry.loading();
    }

    static synchronized void unloading() {
        unloadings++;
        PeerRegistry.unloading();
    }

    /** Logs the call; throws when told to; true when it must answer null. */
    static synchronized boolean enter(String method, Object... args) {
        StringBuilder line = new StringBuilder(method);
        for (Object a : args) {
            line.append(' ').append(a);
        }
        CALLS.add(line.toString());
        if (FAIL_NEXT.remove(method)) {
            throw new IllegalStateException("told to fail: " + method);
        }
        return NULL_NEXT.remove(method);
    }

    static synchronized String revision() {
        return revision;
    }

    static synchronized int sdkVersion() {
        return sdkVersion;
    }

    static synchronized boolean cardInserted() {
        return cardInserted;
    }

    static synchronized List<Map<String, String>> all(String kind) {
        List<Map<String, String>> list = RECORDS.get(kind);
        return list == null ? new ArrayList<>() : new ArrayList<>(list);
    }

    static synchronized Map<String, String> byId(String kind, String idField, String id) {
        for (Map<String, String> r : all(kind)) {
            if (id.equals(r.get(idField))) {
                return r;
            }
        }
        return null;
    }

    /** Records whose text fields hold one of the query's free words (all when it has none). */
    static List<Map<String, String>> search(String kind, SearchQueryFilter query) {
        String[] words = query.getFilterTerms(SearchQueryFilter.UNQUALIFIED);
        List<Map<String, String>> found = new ArrayList<>();
        for (Map<String, String> r : all(kind)) {
            if (matches(r, words)) {
                found.add(r);
            }
        }
        return found;
    }

    private static boolean matches(Map<String, String> record, String[] words) {
        if (words.length == 0) {
            return true;
        }
        for (String w : words) {
            for (String field : new String[] {"title", "name", "displayName", "artistName", "albumTitle"}) {
                String v = record.get(field);
                if (v != null && v.toLowerCase(Locale.ROOT).contains(w.toLowerCase(Locale.ROOT))) {
                    return true;
                }
            }
        }
        return false;
    }

    /** The page [start, start + max) of the list, both read as unsigned 32-bit numbers. */
    static <T> List<T> page(List<T> all, int start, int max) {
        long from = Integer.toUnsignedLong(start);
        long to = Math.min(all.size(), from + Integer.toUnsignedLong(max));
        List<T> result = new ArrayList<>();
        for (long i = from; i < to; i++) {
            result.add(all.get((int) i));
        }
        return result;
    }
}
