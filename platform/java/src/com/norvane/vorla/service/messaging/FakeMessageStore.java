package com.norvane.vorla.service.messaging;

import com.norvane.vorla.app.Phone;
import com.norvane.vorla.testing.FakeCalls;
import com.norvane.vorla.testing.TestControl;
import com.norvane.vorla.util.SearchQueryFilter;
import java.io.File;
import java.io.IOException;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * The phone's text messages in memory, filled by tests and by the demo and read by
 * {@link SMSPlugin}. It records every call it answers and can be told to fail (throw) or to answer
 * null (false for the methods that answer a boolean) once. Folders: "1" inbox, "2" sent,
 * "3" drafts, "4" outbox; a sent message lands in "2".
 */
public final class FakeMessageStore {
    public static final String INBOX = "1";
    public static final String SENT = "2";
    public static final String DRAFTS = "3";

    /** Fields a stored message has, in the order {@link #record} lists them. */
    private static final String[] FIELDS = {
        "id", "threadId", "type", "folderId", "source", "sourceName", "sourceContactId", "destination",
        "destinationName", "destinationContactId", "network", "timestamp", "read", "sent", "queued", "body",
    };

    private static final List<Map<String, String>> MESSAGES = new ArrayList<>();
    private static final FakeCalls CALLS = new FakeCalls();
    private static long revision = 1;
    private static String revisionText = null;
    private static long nextId = 1;
    private static long nextThread = 1;
    private static int loadings = 0;
    private static int unloadings = 0;
    private static boolean demoSeeded = false;

    static {
        TestControl.registerReset(FakeMessageStore::reset);
    }

    private FakeMessageStore() {}

    /** No messages, no calls; revision 1, ids and threads counted from 1 again. */
    public static synchronized void reset() {
        MESSAGES.clear();
        CALLS.clear();
        revision = 1;
        revisionText = null;
        nextId = 1;
        nextThread = 1;
    }

    /**
     * Stores one message from alternating field names and values (the names of {@link #record};
     * addresses with their "tel:" or "mailto:", flags as "true" or "false"). Missing fields are
     * empty, "type" is 1, an id and a thread are given when missing. Returns the id.
     */
    public static synchronized String put(String[] fieldsAndValues) {
        if (fieldsAndValues.length % 2 != 0) {
            throw new IllegalArgumentException("fields and values must pair up");
        }
        Map<String, String> m = blank();
        for (int i = 0; i < fieldsAndValues.length; i += 2) {
            if (!m.containsKey(fieldsAndValues[i])) {
                throw new IllegalArgumentException("no message field \"" + fieldsAndValues[i] + "\"");
            }
            m.put(fieldsAndValues[i], fieldsAndValues[i + 1]);
        }
        return insert(m);
    }

    /** The stored message as "field=value" lines in the order of the fields, or null. */
    public static synchronized String record(String id) {
        Map<String, String> m = find(id);
        if (m == null) {
            return null;
        }
        StringBuilder b = new StringBuilder();
        for (String f : FIELDS) {
            b.append(f).append('=').append(m.get(f)).append('\n');
        }
        return b.toString();
    }

    public static synchronized int count() {
        return MESSAGES.size();
    }

    /** A fixed revision text until the next reset (null: the counted one again). */
    public static synchronized void setRevision(String text) {
        revisionText = text;
    }

    /** The calls answered since the last reset, and what the next call of a method does wrong. */
    public static FakeCalls calls() {
        return CALLS;
    }

    public static synchronized int loadings() {
        return loadings;
    }

    public static synchronized int unloadings() {
        return unloadings;
    }

    /** Native holders of message peers not yet released. */
    public static int livePeers() {
        return SMSPlugin.HOLDERS.open();
    }

    /**
     * The demo phone's messages, once: the rows of "messages.tsv" in the phone folder when it is
     * there (columns named like the fields of {@link #put}), else a few sample threads. Returns
     * the number of messages added (0 when seeded already).
     */
    public static synchronized int seedDemo(File phoneFolder) throws IOException {
        if (demoSeeded) {
            return 0;
        }
        List<Map<String, String>> rows = Phone.loadSeedFile(new File(phoneFolder, "messages.tsv").toPath());
        List<String[]> messages = new ArrayList<>();
        for (Map<String, String> row : rows) {
            List<String> pairs = new ArrayList<>();
            for (Map.Entry<String, String> e : row.entrySet()) {
                if (!e.getValue().isEmpty()) {
                    pairs.add(e.getKey());
                    pairs.add(e.getValue());
                }
            }
            messages.add(pairs.toArray(new String[0]));
        }
        if (rows.isEmpty()) {
            messages.addAll(List.of(SAMPLES));
        }
        // Check every row first: a bad file adds nothing.
        for (String[] m : messages) {
            for (int i = 0; i < m.length; i += 2) {
                if (!blank().containsKey(m[i])) {
                    throw new IOException("messages.tsv: no message field \"" + m[i] + "\"");
                }
            }
        }
        for (String[] m : messages) {
            put(m);
        }
        demoSeeded = true;
        return messages.size();
    }

    private static final String[][] SAMPLES = {
        {"threadId", "1", "folderId", INBOX, "source", "tel:+447700900123", "sourceName", "Ann Lee", "sourceContactId", "1",
            "timestamp", "1717430400", "read", "true", "body", "Are we still on for lunch tomorrow?"},
        {"threadId", "1", "folderId", SENT, "destination", "tel:+447700900123", "destinationName", "Ann Lee",
            "destinationContactId", "1", "timestamp", "1717431000", "read", "true", "sent", "true",
            "body", "Yes! 12:30 at the harbour café."},
        {"threadId", "1", "folderId", INBOX, "source", "tel:+447700900123", "sourceName", "Ann Lee", "sourceContactId", "1",
            "timestamp", "1717431300", "body", "Perfect, see you there \uD83D\uDE0A"},
        {"threadId", "2", "folderId", INBOX, "source", "tel:+468123456", "sourceName", "Zoë Ångström", "sourceContactId", "2",
            "timestamp", "1717502400", "read", "true", "body", "Your parcel was left with the neighbour at number 12."},
        {"threadId", "2", "folderId", SENT, "destination", "tel:+468123456", "destinationName", "Zoë Ångström",
            "destinationContactId", "2", "timestamp", "1717503000", "read", "true", "sent", "true",
            "body", "Tack Zoë, I'll pick it up tonight."},
        {"threadId", "3", "folderId", DRAFTS, "destination", "tel:+15550100303", "destinationName", "Chloé Durand",
            "timestamp", "1717600000", "body", "Don't forget the concert tickets on Friday"},
    };

    // ---------------------------------------------------------------- used by SMSPlugin

    static synchronized void loading() {
        loadings++;
        SMSPlugin.HOLDERS.loading();
    }

    static synchronized void unloading() {
        unloadings++;
        SMSPlugin.HOLDERS.unloading();
    }

    /** Records the call; throws when told to; true when it must answer null or false. */
    static boolean enter(String method, Object... args) {
        return CALLS.enter(method, args);
    }

    /** Stores a new message (sent: in the sent folder) and writes its id, thread and time into it. */
    static synchronized void store(Message message, boolean sent) {
        Map<String, String> m = fromPeer(message);
        if (sent) {
            m.put("folderId", SENT);
            m.put("sent", "true");
            m.put("read", "true");
            m.put("queued", "false");
        }
        if (m.get("timestamp").equals("0")) {
            m.put("timestamp", Long.toString(System.currentTimeMillis() / 1000));
        }
        m.put("id", "");
        String id = insert(m);
        message.setId(id);
        message.setThreadId(m.get("threadId"));
        message.setFolderId(m.get("folderId"));
        message.setTimestamp((int) Long.parseLong(m.get("timestamp")));
        if (sent) {
            message.setSent(true);
            message.setRead(true);
            message.setQueued(false);
        }
    }

    static synchronized boolean sendStored(String id) {
        Map<String, String> m = find(id);
        if (m == null) {
            return false;
        }
        m.put("folderId", SENT);
        m.put("sent", "true");
        changed();
        return true;
    }

    /** What an edit carries replaces the stored fields; the time and the contact fields stay. */
    static synchronized boolean update(Message message) {
        Map<String, String> stored = find(message.id());
        if (stored == null) {
            return false;
        }
        Map<String, String> m = fromPeer(message);
        for (String f : new String[] {"folderId", "body", "network", "read", "sent", "queued", "type"}) {
            stored.put(f, m.get(f));
        }
        for (String f : new String[] {"threadId", "source", "destination"}) {
            if (!m.get(f).isEmpty()) {
                stored.put(f, m.get(f));
            }
        }
        changed();
        return true;
    }

    static synchronized boolean remove(String id) {
        Map<String, String> m = find(id);
        if (m == null) {
            return false;
        }
        MESSAGES.remove(m);
        changed();
        return true;
    }

    static synchronized Message get(String id) {
        Map<String, String> m = find(id);
        return m == null ? null : toPeer(m);
    }

    static synchronized MessageList search(SearchQueryFilter filter, int start, int max, int sort) {
        List<Map<String, String>> found = new ArrayList<>();
        for (Map<String, String> m : MESSAGES) {
            if (matches(m, filter)) {
                found.add(m);
            }
        }
        if (sort == 2) {
            found.sort(Comparator.comparingLong((Map<String, String> m) -> Long.parseLong(m.get("timestamp"))).reversed());
        }
        MessageList list = new MessageList();
        long from = Integer.toUnsignedLong(start);
        long to = Math.min(found.size(), from + Integer.toUnsignedLong(max));
        for (long i = from; i < to; i++) {
            Message peer = toPeer(found.get((int) i));
            list.add(peer);
            peer.close();
        }
        list.setEstimatedResultSize(found.size());
        return list;
    }

    static synchronized String revision() {
        return revisionText != null ? revisionText : Long.toString(revision);
    }

    /** The free words and the qualified terms of a filter, for the call log. */
    static String describe(SearchQueryFilter filter) {
        StringBuilder b = new StringBuilder("[");
        b.append(String.join(",", filter.getFilterTerms(SearchQueryFilter.UNQUALIFIED)));
        for (int k : new int[] {SearchQueryFilter.FOLDER_ID, SearchQueryFilter.THREAD_ID, SearchQueryFilter.FLAGS,
                SearchQueryFilter.SOURCE, SearchQueryFilter.DESTINATION}) {
            String[] terms = filter.getFilterTerms(k);
            if (terms.length > 0) {
                b.append(' ').append(k).append(':').append(String.join(",", terms));
            }
        }
        return b.append(']').toString();
    }

    // ---------------------------------------------------------------- records

    private static Map<String, String> blank() {
        Map<String, String> m = new LinkedHashMap<>();
        for (String f : FIELDS) {
            m.put(f, "");
        }
        m.put("type", "1");
        m.put("timestamp", "0");
        m.put("read", "false");
        m.put("sent", "false");
        m.put("queued", "false");
        return m;
    }

    private static String insert(Map<String, String> m) {
        if (m.get("id").isEmpty()) {
            m.put("id", Long.toString(nextId++));
        } else if (find(m.get("id")) != null) {
            throw new IllegalArgumentException("a message with id " + m.get("id") + " exists");
        }
        if (m.get("threadId").isEmpty()) {
            m.put("threadId", threadOf(m));
        }
        Long.parseLong(m.get("timestamp"));
        MESSAGES.add(m);
        changed();
        return m.get("id");
    }

    /** The thread of the other party's earlier messages, else a new one. */
    private static String threadOf(Map<String, String> m) {
        String party = party(m);
        for (Map<String, String> other : MESSAGES) {
            if (!party.isEmpty() && party.equals(party(other))) {
                return other.get("threadId");
            }
        }
        return "t" + nextThread++;
    }

    private static String party(Map<String, String> m) {
        return INBOX.equals(m.get("folderId")) ? m.get("source") : m.get("destination");
    }

    private static Map<String, String> find(String id) {
        for (Map<String, String> m : MESSAGES) {
            if (m.get("id").equals(id)) {
                return m;
            }
        }
        return null;
    }

    private static void changed() {
        revision++;
    }

    /** The peer gives addresses without their protocol: an "@" makes it mailto, anything else tel. */
    private static String withProtocol(String address) {
        if (address.isEmpty()) {
            return "";
        }
        return (address.indexOf('@') >= 0 ? "mailto:" : "tel:") + address;
    }

    private static Map<String, String> fromPeer(Message p) {
        Map<String, String> m = blank();
        m.put("id", p.id());
        m.put("threadId", p.threadId());
        m.put("type", Integer.toString(p.type()));
        m.put("folderId", p.folderId());
        m.put("source", withProtocol(p.source()));
        m.put("sourceName", p.sourceName());
        m.put("sourceContactId", p.sourceContactId());
        m.put("destination", withProtocol(p.destination()));
        m.put("destinationName", p.destinationName());
        m.put("destinationContactId", p.destinationContactId());
        m.put("network", p.network());
        m.put("timestamp", Integer.toString(p.timestamp()));
        m.put("read", Boolean.toString(p.isRead()));
        m.put("sent", Boolean.toString(p.isSent()));
        m.put("queued", Boolean.toString(p.isQueued()));
        m.put("body", p.body());
        return m;
    }

    private static Message toPeer(Map<String, String> m) {
        Message p = new Message();
        p.setId(m.get("id"));
        p.setThreadId(m.get("threadId"));
        p.setType(Integer.parseInt(m.get("type")));
        p.setFolderId(m.get("folderId"));
        if (!m.get("source").isEmpty()) {
            p.setSource(m.get("source"));
        }
        p.setSourceName(m.get("sourceName"));
        p.setSourceContactId(m.get("sourceContactId"));
        if (!m.get("destination").isEmpty()) {
            p.setDestination(m.get("destination"));
        }
        p.setDestinationName(m.get("destinationName"));
        p.setDestinationContactId(m.get("destinationContactId"));
        p.setNetwork(m.get("network"));
        p.setTimestamp((int) Long.parseLong(m.get("timestamp")));
        p.setRead(Boolean.parseBoolean(m.get("read")));
        p.setSent(Boolean.parseBoolean(m.get("sent")));
        p.setQueued(Boolean.parseBoolean(m.get("queued")));
        p.setBody(m.get("body"));
        return p;
    }

    private static boolean matches(Map<String, String> m, SearchQueryFilter filter) {
        for (String word : filter.getFilterTerms(SearchQueryFilter.UNQUALIFIED)) {
            String w = word.toLowerCase(Locale.ROOT);
            boolean hit = false;
            for (String f : new String[] {"body", "sourceName", "destinationName", "source", "destination"}) {
                if (m.get(f).toLowerCase(Locale.ROOT).contains(w)) {
                    hit = true;
                    break;
                }
            }
            if (!hit) {
                return false;
            }
        }
        return oneOf(m.get("folderId"), filter.getFilterTerms(SearchQueryFilter.FOLDER_ID))
                && oneOf(m.get("threadId"), filter.getFilterTerms(SearchQueryFilter.THREAD_ID))
                && oneOf(m.get("sourceContactId"), filter.getFilterTerms(SearchQueryFilter.SOURCE_CONTACT_ID))
                && oneOf(m.get("destinationContactId"), filter.getFilterTerms(SearchQueryFilter.DESTINATION_CONTACT_ID))
                && address(m.get("source"), filter.getFilterTerms(SearchQueryFilter.SOURCE))
                && address(m.get("destination"), filter.getFilterTerms(SearchQueryFilter.DESTINATION))
                && flags(m, filter.getFilterTerms(SearchQueryFilter.FLAGS));
    }

    private static boolean oneOf(String value, String[] terms) {
        if (terms.length == 0) {
            return true;
        }
        for (String t : terms) {
            if (t.equals(value)) {
                return true;
            }
        }
        return false;
    }

    /** With or without its protocol. */
    private static boolean address(String value, String[] terms) {
        if (terms.length == 0) {
            return true;
        }
        String bare = value.substring(value.indexOf(':') + 1);
        for (String t : terms) {
            if (t.equals(value) || t.equals(bare)) {
                return true;
            }
        }
        return false;
    }

    /** Every term must hold: "read", "sent", "queued", or "unread". */
    private static boolean flags(Map<String, String> m, String[] terms) {
        for (String t : terms) {
            boolean holds;
            switch (t) {
                case "unread":
                    holds = !Boolean.parseBoolean(m.get("read"));
                    break;
                case "read":
                case "sent":
                case "queued":
                    holds = Boolean.parseBoolean(m.get(t));
                    break;
                default:
                    holds = false;
            }
            if (!holds) {
                return false;
            }
        }
        return true;
    }
}
