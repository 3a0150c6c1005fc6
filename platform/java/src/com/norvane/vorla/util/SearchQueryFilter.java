package com.norvane.vorla.util;

/**
 * A parsed search query of a request, read by keyword number. The native filter belongs to the
 * request that made this object and lives only during the call into Java it was made for.
 */
public class SearchQueryFilter {
    // Keyword numbers, shared with the native filter.
    public static final int UNQUALIFIED = 0;
    public static final int SOURCE_CONTACT_ID = 1;
    public static final int DESTINATION_CONTACT_ID = 2;
    public static final int FOLDER_ID = 3;
    public static final int FLAGS = 4;
    public static final int SOURCE = 5;
    public static final int THREAD_ID = 6;
    public static final int DESTINATION = 7;
    public static final int PHONE_NUMBER = 8;
    public static final int EMAIL = 9;
    public static final int FAVOURITE = 10;
    public static final int PATH = 11;
    public static final int SELECTED = 12;
    public static final int ALBUM_ID = 14;
    public static final int ARTIST_ID = 15;
    public static final int PLAYLIST_ID = 16;
    public static final int FILTER = 17;
    public static final int WITH_PHONE_NUMBER = 18;
    public static final int MAX_DEPTH = 19;
    public static final int DATE_TAKEN = 20;
    public static final int DATE_ADDED = 21;
    public static final int DATE_MODIFIED = 22;
    public static final int TITLE = 23;
    public static final int FILE_NAME = 24;
    public static final int VIDEO_ID = 25;
    public static final int STATUS = 26;
    public static final int CALENDAR_ID = 27;
    public static final int WITH_EMAILS = 28;
    public static final int BEFORE = 29;
    public static final int AFTER = 30;
    public static final int FULL_SEARCH = 31;

    /** Address of the native filter; read by the natives. */
    private final long peer;

    public SearchQueryFilter(long peer) {
        this.peer = peer;
    }

    public long getPeer() {
        return peer;
    }

    /** The texts given for the keyword, in ascending byte order; empty when none. */
    public native String[] getFilterTerms(int keyword);

    /** The first text of the keyword, or null when it has none. */
    public String first(int keyword) {
        String[] terms = getFilterTerms(keyword);
        return terms.length == 0 ? null : terms[0];
    }

    public boolean has(int keyword) {
        return getFilterTerms(keyword).length > 0;
    }
}
