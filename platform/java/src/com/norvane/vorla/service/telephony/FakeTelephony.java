package com.norvane.vorla.service.telephony;

import com.norvane.vorla.testing.TestControl;
import com.norvane.vorla.util.CallJournal;
import com.norvane.vorla.util.SearchQueryFilter;
import java.io.File;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * The phone's telephony in memory: the calls dialled and their states, and the call log, filled
 * by tests and by the demo. It records every call it answers ("method arg arg", one a line) and
 * can be told to fail (throw) or answer null once.
 */
public final class FakeTelephony {
    /** The flag bits of call-log entries, as the natives name them. */
    public static final int INCOMING = 1;
    public static final int OUTGOING = 2;
    public static final int MISSED = 4;
    public static final int NEW = 8;

    private static final String[] FLAG_WORDS = {
        "incoming", "outgoing", "missed", "new", "rejected", "sms-incoming", "sms-outgoing",
        "video-call-outgoing", "video-call-answered", "video-call-missed", "video-call-rejected",
    };

    /** Longest number the phone dials. */
    private static final int MAX_NUMBER_LENGTH = 64;

    /** One call-log entry as the phone keeps it. */
    static final class Entry {
        int id;
        String source = "";
        String sourceName = "";
        String sourceContactId = "";
        String destination = "";
        String destinationName = "";
        String destinationContactId = "";
        int flags;
        int duration;
        long timestamp;
        String network = "";
    }

    private static final List<Entry> LOG = new ArrayList<>();
    private static final Map<Integer, Integer> CALL_STATES = new HashMap<>();
    private static final CallJournal JOURNAL = new CallJournal();
    private static String dialFailure = null;
    private static int nextCallId = 1;
    private static int nextEntryId = 1;
    private static long revision = 1;
    private static String revisionText = null;
    private static int loadings = 0;
    private static int unloadings = 0;

    static {
        TestControl.registerReset(FakeTelephony::reset);
    }

    private FakeTelephony() {}

    /** An empty call log at revision 1, no calls, nothing recorded. */
    public static synchronized void reset() {
        LOG.clear();
        CALL_STATES.clear();
        JOURNAL.clear();
        dialFailure = null;
        nextCallId = 1;
        nextEntryId = 1;
        revision = 1;
        revisionText = null;
    }

    // ---------------------------------------------------------------- control

    /**
     * Adds an entry; returns its id. Flags are words joined by commas ("incoming,new"), or a
     * number for bits the words do not name.
     */
    public static synchronized int addEntry(String source, String sourceName, String destination, String destinationName,
            String flags, int duration, long timestamp, String network) {
        Entry e = new Entry();
        e.id = nextEntryId++;
        e.source = source;
        e.sourceName = sourceName;
        e.destination = destination;
        e.destinationName = destinationName;
        e.flags = flagBits(flags);
        e.duration = duration;
        e.timestamp = timestamp;
        e.network = network;
        LOG.add(e);
        revision++;
        return e.id;
    }

    public static synchronized void setContactIds(int entryId, String sourceContactId, String destinationContactId) {
        Entry e = find(entryId);
        if (e == null) {
            throw new IllegalArgumentException("no entry " + entryId);
        }
        e.sourceContactId = sourceContactId;
        e.destinationContactId = destinationContactId;
    }

    /** A fixed revision text instead of the counter; null returns to the counter. */
    public static synchronized void setRevision(String text) {
        revisionText = text;
    }

    /** The next dial throws: "network", "calls" (too many), "argument" or any other text (an IllegalStateException). */
    public static synchronized void failNextDial(String kind) {
        dialFailure = kind;
    }

    /** The next call of the method throws an IllegalStateException. */
    public static void failNext(String method) {
        JOURNAL.failNext(method);
    }

    /** The next call of the method answers null (revision, getCallLogSearch). */
    public static void nullNext(String method) {
        JOURNAL.nullNext(method);
    }

    /** What checkStatus answers for the call from now on (any int, for the unknown ones too). */
    public static synchronized void setCallState(int callId, int state) {
        CALL_STATES.put(callId, state);
    }

    /** Every call answered since the last reset, one a line. */
    public static String calls() {
        return JOURNAL.text();
    }

    public static synchronized int loadings() {
        return loadings;
    }

    public static synchronized int unloadings() {
        return unloadings;
    }

    public static synchronized int entryCount() {
        return LOG.size();
    }

    /** The flags of the entry, or -1 when there is none. */
    public static synchronized int flagsOf(int entryId) {
        Entry e = find(entryId);
        return e == null ? -1 : e.flags;
    }

    /** A few calls of a day for the demo phone. */
    public static synchronized void seedDemo(File phoneFolder) {
        long day = 1767261600L;
        addEntry("+15550100", "Ada Lovelace", "", "", "incoming,new", 0, day, "GSM");
        addEntry("+15550101", "Charles \"Babbage\"", "", "", "incoming", 312, day + 3600, "GSM");
        addEntry("", "", "+15550102", "Grace Hopper", "outgoing", 95, day + 7200, "UMTS");
        addEntry("-2", "", "", "", "missed,new", 0, day + 9000, "GSM");
    }

    // ---------------------------------------------------------------- the plugin's calls

    static synchronized void loading() {
        loadings++;
        record("pluginLoading");
    }

    static synchronized void unloading() {
        unloadings++;
        record("pluginUnloading");
    }

    static synchronized int dial(String number, int option)
            throws CallsPlugin.NoNetworkConnectivityException, CallsPlugin.TooManyConcurrentCallsException {
        record("dial", number, option);
        String failure = dialFailure;
        dialFailure = null;
        if (failure != null) {
            switch (failure) {
                case "network":
                    throw new CallsPlugin.NoNetworkConnectivityException("no network");
                case "calls":
                    throw new CallsPlugin.TooManyConcurrentCallsException("too many calls");
                case "argument":
                    throw new IllegalArgumentException("bad number");
                default:
                    throw new IllegalStateException(failure);
            }
        }
        if (number == null || number.isEmpty() || number.length() > MAX_NUMBER_LENGTH) {
            throw new IllegalArgumentException("number not dialable");
        }
        int id = nextCallId++;
        CALL_STATES.put(id, 2);
        return id;
    }

    static synchronized int checkStatus(int callId, double timeout, int previousState) {
        record("checkStatus", callId, timeout, previousState);
        failIfAsked("checkStatus");
        Integer state = CALL_STATES.get(callId);
        if (state == null) {
            throw new IllegalArgumentException("no call " + callId);
        }
        return state;
    }

    static CallLogList search(SearchQueryFilter filter, int startIndex, int maxItems, int sort) {
        List<Entry> found = new ArrayList<>();
        synchronized (FakeTelephony.class) {
            record("getCallLogSearch", terms(filter), Integer.toUnsignedString(startIndex), Integer.toUnsignedString(maxItems), sort);
            failIfAsked("getCallLogSearch");
            if (JOURNAL.nullAsked("getCallLogSearch")) {
                return null;
            }
            for (Entry e : LOG) {
                if (matches(e, filter)) {
                    found.add(copy(e));
                }
            }
        }
        if (sort == 2) {
            found.sort(Comparator.comparingLong(e -> e.timestamp));
        } else if (sort == 3) {
            found.sort(Comparator.comparingLong((Entry e) -> e.timestamp).reversed());
        }
        long start = Integer.toUnsignedLong(startIndex);
        long end = Math.min(found.size(), start + Integer.toUnsignedLong(maxItems));
        CallLogList page = new CallLogList();
        for (long i = start; i < end; i++) {
            try (CallLogEntry peer = new CallLogEntry()) {
                fill(peer, found.get((int) i));
                page.add(peer);
            }
        }
        page.setEstimatedResultSize(found.size());
        return page;
    }

    static synchronized boolean remove(int id) {
        record("removeCallLogEntry", id);
        failIfAsked("removeCallLogEntry");
        Entry e = find(id);
        if (e == null) {
            return false;
        }
        LOG.remove(e);
        revision++;
        return true;
    }

    static synchronized boolean update(int id) {
        record("updateCallLogEntry", id);
        failIfAsked("updateCallLogEntry");
        Entry e = find(id);
        if (e == null) {
            return false;
        }
        e.flags &= ~NEW;
        revision++;
        return true;
    }

    static synchronized String revision() {
        record("revision");
        failIfAsked("revision");
        if (JOURNAL.nullAsked("revision")) {
            return null;
        }
        return revisionText != null ? revisionText : Long.toString(revision);
    }

    // ---------------------------------------------------------------- helpers

    private static void record(String method, Object... args) {
        JOURNAL.record(method, args);
    }

    private static void failIfAsked(String method) {
        JOURNAL.failIfAsked(method);
    }

    private static Entry find(int id) {
        for (Entry e : LOG) {
            if (e.id == id) {
                return e;
            }
        }
        return null;
    }

    private static Entry copy(Entry e) {
        Entry c = new Entry();
        c.id = e.id;
        c.source = e.source;
        c.sourceName = e.sourceName;
        c.sourceContactId = e.sourceContactId;
        c.destination = e.destination;
        c.destinationName = e.destinationName;
        c.destinationContactId = e.destinationContactId;
        c.flags = e.flags;
        c.duration = e.duration;
        c.timestamp = e.timestamp;
        c.network = e.network;
        return c;
    }

    private static void fill(CallLogEntry peer, Entry e) {
        peer.setId(Integer.toString(e.id));
        peer.setSource(e.source);
        peer.setSourceName(e.sourceName);
        peer.setSourceContactId(e.sourceContactId);
        peer.setDestination(e.destination);
        peer.setDestinationName(e.destinationName);
        peer.setDestinationContactId(e.destinationContactId);
        peer.setFlags(e.flags);
        peer.setDuration(e.duration);
        peer.setTimestamp(e.timestamp);
        peer.setNetwork(e.network);
        peer.setRevision(Long.toString(revision));
    }

    static int flagBits(String flags) {
        int bits = 0;
        if (flags == null || flags.isEmpty()) {
            return 0;
        }
        for (String word : flags.split(",")) {
            String w = word.trim();
            int bit = -1;
            for (int i = 0; i < FLAG_WORDS.length; i++) {
                if (FLAG_WORDS[i].equals(w)) {
                    bit = i;
                }
            }
            bits |= bit >= 0 ? 1 << bit : Integer.parseInt(w);
        }
        return bits;
    }

    private static String terms(SearchQueryFilter filter) {
        if (filter == null) {
            return "-";
        }
        StringBuilder b = new StringBuilder();
        int[] keys = {SearchQueryFilter.UNQUALIFIED, SearchQueryFilter.SOURCE, SearchQueryFilter.DESTINATION,
            SearchQueryFilter.SOURCE_CONTACT_ID, SearchQueryFilter.DESTINATION_CONTACT_ID, SearchQueryFilter.FLAGS};
        for (int k : keys) {
            for (String t : filter.getFilterTerms(k)) {
                b.append(b.length() == 0 ? "" : "|").append(k).append(':').append(t);
            }
        }
        return b.length() == 0 ? "-" : b.toString();
    }

    /** Words match names and numbers (case ignored); qualified terms match their field exactly; flags by word. */
    private static boolean matches(Entry e, SearchQueryFilter filter) {
        if (filter == null) {
            return true;
        }
        for (String w : filter.getFilterTerms(SearchQueryFilter.UNQUALIFIED)) {
            String needle = w.toLowerCase(Locale.ROOT);
            String hay = (e.source + " " + e.sourceName + " " + e.destination + " " + e.destinationName).toLowerCase(Locale.ROOT);
            if (!hay.contains(needle)) {
                return false;
            }
        }
        for (String s : filter.getFilterTerms(SearchQueryFilter.SOURCE)) {
            if (!s.equals(e.source)) {
                return false;
            }
        }
        for (String d : filter.getFilterTerms(SearchQueryFilter.DESTINATION)) {
            if (!d.equals(e.destination)) {
                return false;
            }
        }
        for (String c : filter.getFilterTerms(SearchQueryFilter.SOURCE_CONTACT_ID)) {
            if (!c.equals(e.sourceContactId)) {
                return false;
            }
        }
        for (String c : filter.getFilterTerms(SearchQueryFilter.DESTINATION_CONTACT_ID)) {
            if (!c.equals(e.destinationContactId)) {
                return false;
            }
        }
        for (String f : filter.getFilterTerms(SearchQueryFilter.FLAGS)) {
            int bits;
            try {
                bits = flagBits(f);
            } catch (NumberFormatException x) {
                return false;
            }
            if ((e.flags & bits) != bits) {
                return false;
            }
        }
        return true;
    }
}
