package com.norvane.vorla.service.phonebook;

import com.norvane.vorla.testing.TestControl;
import com.norvane.vorla.util.HandedPaths;
import com.norvane.vorla.util.SearchQueryFilter;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Base64;
import java.util.Comparator;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * The phone's address book in memory, as {@link ContactsPlugin} answers from it: contacts as field
 * maps with their pictures, the accounts and what the book supports. Tests fill it and read it
 * back; it records every call it answers and can be told to throw, answer null or answer something
 * malformed once. Every change of the book changes its revision.
 *
 * <p>Field names are those of the contact JSON ("firstName", "homeEmail", "workPhoneNo",
 * "home.city", "business.zipCode", ...), with "notes" for the note, "displayName", "favourite"
 * ("true" or "false"), "accountType" and "accountName".
 */
public final class FakeAddressBook {
    /** Numbers, e-mails and addresses, with the Contact natives' kind codes. */
    static final String[] NUMBERS = {"homePhoneNo", "mobilePhoneNo", "workPhoneNo", "faxPhoneNo", "pagerPhoneNo",
        "otherPhoneNo"};
    static final int[] NUMBER_KINDS = {Contact.HOME_NUMBER, Contact.MOBILE_NUMBER, Contact.WORK_NUMBER,
        Contact.FAX_NUMBER, Contact.PAGER_NUMBER, Contact.OTHER_NUMBER};
    static final String[] EMAILS = {"homeEmail", "workEmail", "otherEmail"};
    static final int[] EMAIL_KINDS = {Contact.HOME_EMAIL, Contact.WORK_EMAIL, Contact.OTHER_EMAIL};
    static final String[] ADDRESSES = {"home", "business"};
    static final int[] ADDRESS_KINDS = {Contact.HOME_ADDRESS, Contact.BUSINESS_ADDRESS};
    static final String[] ADDRESS_PARTS = {"street", "city", "state", "zipCode", "country"};

    /** The largest picture file the book takes. */
    static final long MAX_PICTURE_BYTES = 8L << 20;

    /** One stored contact. */
    static final class Entry {
        final long id;
        final Map<String, String> fields = new LinkedHashMap<>();
        byte[] picture;
        String pictureType;
        String pictureRevision;

        Entry(long id) {
            this.id = id;
        }

        String field(String name) {
            String v = fields.get(name);
            return v == null ? "" : v;
        }

        /** The name the book sorts by. */
        String sortName() {
            String d = field("displayName");
            return (d.isEmpty() ? (field("firstName") + " " + field("lastName")).trim() : d).toLowerCase(Locale.ROOT);
        }
    }

    private static final Map<Long, Entry> ENTRIES = new LinkedHashMap<>();
    private static final List<String> CALLS = new ArrayList<>();
    /** What a method does at its next call instead of answering: "throw", "null" or "malformed". */
    private static final Map<String, String> TROUBLE = new HashMap<>();
    private static long nextId;
    private static long revision;
    private static long pictureRevisions;
    private static boolean[] flags;
    private static int[] limits;
    private static String[] simFields;
    private static String[] logoMimeTypes;
    private static String[] accounts;
    private static int accountTotal;
    /** pluginLoading calls since the process began; a reset keeps it. */
    private static int pluginLoads;

    static {
        reset();
        TestControl.registerReset(FakeAddressBook::reset);
    }

    private FakeAddressBook() {}

    /**
     * An empty book at revision 1 whose next contact gets id 1; one account, Phone; pictures as JPEG
     * or PNG of 96 by 96 pixels; favourites and a default number supported.
     */
    public static synchronized void reset() {
        ENTRIES.clear();
        CALLS.clear();
        TROUBLE.clear();
        nextId = 1;
        revision = 1;
        pictureRevisions = 0;
        flags = new boolean[] {true, true, true};
        limits = new int[] {96, 96, 40, 14, 20};
        simFields = new String[] {"firstName", "lastName", "mobilePhoneNo"};
        logoMimeTypes = new String[] {"image/jpeg", "image/png"};
        accounts = new String[] {"Phone", "Phone"};
        accountTotal = 1;
    }

    // ---------------------------------------------------------------- filled and read by tests

    /** Adds a contact from alternating field names and values; returns its id. */
    public static synchronized long add(String[] fieldsAndValues) {
        if (fieldsAndValues.length % 2 != 0) {
            throw new IllegalArgumentException("fields and values must pair up");
        }
        Entry e = new Entry(nextId++);
        for (int i = 0; i < fieldsAndValues.length; i += 2) {
            e.fields.put(fieldsAndValues[i], fieldsAndValues[i + 1]);
        }
        ENTRIES.put(e.id, e);
        changed();
        return e.id;
    }

    /** Gives the contact a picture (null bytes remove it). */
    public static synchronized void setPicture(long id, byte[] bytes, String mimeType) {
        Entry e = entry(id);
        if (e == null) {
            throw new IllegalArgumentException("no contact " + id);
        }
        setPicture(e, bytes, mimeType);
        changed();
    }

    /** The stored fields of the contact, one "name=value" a line in the order stored; "" when unknown. */
    public static synchronized String describe(long id) {
        Entry e = entry(id);
        if (e == null) {
            return "";
        }
        StringBuilder b = new StringBuilder();
        for (Map.Entry<String, String> f : e.fields.entrySet()) {
            b.append(f.getKey()).append('=').append(f.getValue()).append('\n');
        }
        return b.toString();
    }

    /** The contact's picture; null when it has none. */
    public static synchronized byte[] picture(long id) {
        Entry e = entry(id);
        return e == null || e.picture == null ? null : e.picture.clone();
    }

    public static synchronized int size() {
        return ENTRIES.size();
    }

    public static synchronized String revision() {
        return Long.toString(revision);
    }

    public static synchronized void setCapabilities(boolean defaultNoSupported, boolean favouritesSupported,
            boolean thumnailRequired, int width, int height, int emailLen, int nameLen, int numberLen) {
        flags = new boolean[] {defaultNoSupported, favouritesSupported, thumnailRequired};
        limits = new int[] {width, height, emailLen, nameLen, numberLen};
    }

    public static synchronized void setSimFields(String[] fields) {
        simFields = fields.clone();
    }

    public static synchronized void setLogoMimeTypes(String[] types) {
        logoMimeTypes = types.clone();
    }

    /** The accounts as alternating names and types, and the number the book claims. */
    public static synchronized void setAccounts(String[] namesAndTypes, int totalSize) {
        if (namesAndTypes.length % 2 != 0) {
            throw new IllegalArgumentException("names and types must pair up");
        }
        accounts = namesAndTypes.clone();
        accountTotal = totalSize;
    }

    /**
     * The next call of the method misbehaves once: "throw" throws an IllegalStateException, "null"
     * answers null, "malformed" answers what the plugin must refuse (get a released contact, list and
     * search a page with a null contact, getLogo a Resource that is no LogoResource, getSimFields a
     * null text, accountList a released account).
     */
    public static synchronized void troubleNext(String method, String how) {
        if (!how.equals("throw") && !how.equals("null") && !how.equals("malformed")) {
            throw new IllegalArgumentException("no such trouble: " + how);
        }
        TROUBLE.put(method, how);
    }

    /** Every call answered since the last reset, one a line: the method and its arguments. */
    public static synchronized String calls() {
        return String.join("\n", CALLS);
    }

    /** How often the plugin said it loads, over the whole process. */
    public static synchronized int pluginLoads() {
        return pluginLoads;
    }

    /** Native holders of contact peers not yet released. */
    public static int livePeers() {
        return NativePeer.held();
    }

    /**
     * The demo phone's contacts, added once to an empty book: one with a picture, one with names
     * beyond ASCII, a favourite with a work address. The phone folder is not needed yet.
     */
    public static synchronized int seedDemo(File phoneFolder) {
        if (!ENTRIES.isEmpty()) {
            return 0;
        }
        long ann = add(new String[] {"title", "Dr", "firstName", "Ann", "lastName", "Lee", "mobilePhoneNo", "+44 7700 900123",
            "homeEmail", "ann@example.org", "home.street", "1 Harbour Row", "home.city", "Portree", "home.country", "UK",
            "accountType", "Phone", "accountName", "Phone"});
        setPicture(ENTRIES.get(ann), Base64.getDecoder().decode(DEMO_PICTURE), "image/png");
        add(new String[] {"firstName", "Zoë", "lastName", "Ångström", "nickName", "Zo", "workPhoneNo", "+46 8 123 456",
            "workEmail", "zoe@example.se", "organisation", "Kärnfysik AB", "jobTitle", "Forskare", "business.city",
            "Göteborg", "business.country", "Sverige", "favourite", "true", "accountType", "Google", "accountName",
            "zoe@example.com"});
        add(new String[] {"firstName", "李", "lastName", "雷", "homePhoneNo", "+86 10 5555 0100", "notes", "会议: 周三",
            "accountType", "Phone", "accountName", "Phone"});
        add(new String[] {"firstName", "Omar", "lastName", "Haddad", "workPhoneNo", "555-0142", "faxPhoneNo", "555-0143",
            "defaultPhoneNo", "555-0142", "workEmail", "omar@example.net", "business.street", "7 Quay Street",
            "business.city", "Dublin", "business.zipCode", "D02", "business.country", "Ireland", "favourite", "true",
            "accountType", "Phone", "accountName", "Phone"});
        return ENTRIES.size();
    }

    /** A 32 by 32 PNG: a face in a circle. */
    private static final String DEMO_PICTURE =
        "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAIAAAD8GO2jAAAAjElEQVR42u2WMQ6AMAhF/8E8WI/Yu7i4uDi5V6DUwo9GE+b3IGnhY9321MIjBEupYgUINLRfgxm0R4MQuuFAFF1zwEk/amnK6UCXfkV3NQMCm645ZME9etehCvx00dEKZtq3h0BI+8YQv+Czgvhnmv7RGKsifdkx1nX6wWGcTMbRZ8QWRvAiRccXpOsT11rMWWfgbHMAAAAASUVORK5CYII=";

    // ---------------------------------------------------------------- used by ContactsPlugin

    static synchronized void loaded() {
        pluginLoads++;
    }

    /** Records the call; throws when told to; true when it must answer null. */
    static synchronized boolean enter(String method, Object... args) {
        StringBuilder call = new StringBuilder(method);
        for (Object a : args) {
            call.append(' ').append(a);
        }
        CALLS.add(call.toString());
        String how = TROUBLE.get(method);
        if (how == null || how.equals("malformed")) {
            return false;
        }
        TROUBLE.remove(method);
        if (how.equals("throw")) {
            throw new IllegalStateException(method + " fails as told");
        }
        return true;
    }

    static synchronized boolean malformed(String method) {
        return TROUBLE.remove(method, "malformed");
    }

    static synchronized Entry entry(long id) {
        return ENTRIES.get(id);
    }

    /** Stores a new contact from the record the plugin hands over and gives the record its id. */
    static synchronized void store(Contact contact) throws IOException {
        Entry e = new Entry(nextId);
        read(contact, e, null);
        nextId++;
        ENTRIES.put(e.id, e);
        contact.setId(e.id);
        changed();
    }

    /** Replaces the contact with the record's id; throws when there is none. */
    static synchronized void replace(Contact contact) throws IOException {
        long id = contact.getId();
        Entry old = ENTRIES.get(id);
        if (old == null) {
            throw new IllegalArgumentException("no contact " + id);
        }
        Entry e = new Entry(id);
        read(contact, e, old);
        ENTRIES.put(id, e);
        changed();
    }

    /** Throws when there is no such contact. */
    static synchronized void remove(long id) {
        if (ENTRIES.remove(id) == null) {
            throw new IllegalArgumentException("no contact " + id);
        }
        changed();
    }

    /** The contacts that match (all for a null filter), in the order asked for. */
    static synchronized List<Entry> select(SearchQueryFilter filter, int sort) {
        List<Entry> found = new ArrayList<>();
        for (Entry e : ENTRIES.values()) {
            if (filter == null || matches(e, filter)) {
                found.add(e);
            }
        }
        switch (sort) {
            case 1:
                found.sort(Comparator.comparing(Entry::sortName));
                break;
            case 2:
                found.sort(Comparator.comparing(Entry::sortName).reversed());
                break;
            case 3:
                found.sort(Comparator.comparingLong((Entry e) -> e.id));
                break;
            case 4:
                found.sort(Comparator.comparingLong((Entry e) -> e.id).reversed());
                break;
            default:
                break;
        }
        return found;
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

    /** A new Java contact filled with the entry's fields. */
    static synchronized Contact contactOf(Entry e) {
        Contact c = new Contact();
        c.setId(e.id);
        c.setTitle(e.field("title"));
        c.setFirstName(e.field("firstName"));
        c.setLastName(e.field("lastName"));
        c.setDisplayName(e.field("displayName"));
        c.setSuffix(e.field("suffix"));
        c.setNickName(e.field("nickName"));
        c.setNotes(e.field("notes"));
        c.setOrganisation(e.field("organisation"));
        c.setJobTitle(e.field("jobTitle"));
        c.setDefaultNumber(e.field("defaultPhoneNo"));
        for (int i = 0; i < NUMBERS.length; i++) {
            c.setNumber(e.field(NUMBERS[i]), NUMBER_KINDS[i]);
        }
        for (int i = 0; i < EMAILS.length; i++) {
            c.setEmail(e.field(EMAILS[i]), EMAIL_KINDS[i]);
        }
        for (int i = 0; i < ADDRESSES.length; i++) {
            String a = ADDRESSES[i] + ".";
            c.setPostalAddress(e.field(a + "street"), e.field(a + "city"), e.field(a + "zipCode"), e.field(a + "state"),
                e.field(a + "country"), ADDRESS_KINDS[i]);
        }
        c.setFavourite("true".equals(e.fields.get("favourite")));
        if (e.fields.containsKey("accountType") || e.fields.containsKey("accountName")) {
            try (Account account = new Account()) {
                account.setName(e.field("accountName"));
                account.setType(e.field("accountType"));
                c.setAccount(account);
            }
        }
        if (e.picture != null) {
            try (LogoResource logo = pictureOf(e)) {
                c.setLogo(logo);
            }
        }
        return c;
    }

    /** A new Java picture resource of the entry. */
    static synchronized LogoResource pictureOf(Entry e) {
        LogoResource logo = new LogoResource();
        logo.setContactId(e.id);
        logo.setMimeType(e.pictureType);
        logo.setRevision(e.pictureRevision);
        return logo;
    }

    static synchronized ContactCapabilities capabilities() {
        ContactCapabilities c = new ContactCapabilities();
        c.setDefaultNoSupported(flags[0]);
        c.setFavouritesSupported(flags[1]);
        c.setThumnailRequired(flags[2]);
        c.setWidth(limits[0]);
        c.setHeight(limits[1]);
        c.setEmailLen(limits[2]);
        c.setNameLen(limits[3]);
        c.setNumberLen(limits[4]);
        return c;
    }

    static synchronized String[] simFields() {
        return simFields.clone();
    }

    static synchronized String[] logoMimeTypes() {
        return logoMimeTypes.clone();
    }

    static synchronized Account[] accounts() {
        Account[] list = new Account[accounts.length / 2];
        for (int i = 0; i < list.length; i++) {
            list[i] = new Account();
            list[i].setName(accounts[2 * i]);
            list[i].setType(accounts[2 * i + 1]);
        }
        return list;
    }

    static synchronized int accountTotal() {
        return accountTotal;
    }

    // ---------------------------------------------------------------- inside

    /** Reads the plugin's record into the entry; a picture it names replaces the old one. */
    private static void read(Contact c, Entry e, Entry old) throws IOException {
        put(e, "title", c.getTitle());
        put(e, "firstName", c.getFirstName());
        put(e, "lastName", c.getLastName());
        put(e, "suffix", c.getSuffix());
        put(e, "nickName", c.getNickName());
        put(e, "notes", c.getNotes());
        put(e, "organisation", c.getOrganisation());
        put(e, "jobTitle", c.getJobTitle());
        put(e, "defaultPhoneNo", c.getDefaultNumber());
        for (int i = 0; i < NUMBERS.length; i++) {
            put(e, NUMBERS[i], c.getNumber(NUMBER_KINDS[i]));
        }
        for (int i = 0; i < EMAILS.length; i++) {
            put(e, EMAILS[i], c.getEmail(EMAIL_KINDS[i]));
        }
        for (int i = 0; i < ADDRESSES.length; i++) {
            String a = ADDRESSES[i] + ".";
            put(e, a + "street", c.getStreet(ADDRESS_KINDS[i]));
            put(e, a + "city", c.getCity(ADDRESS_KINDS[i]));
            put(e, a + "state", c.getState(ADDRESS_KINDS[i]));
            put(e, a + "zipCode", c.getPostCode(ADDRESS_KINDS[i]));
            put(e, a + "country", c.getCountry(ADDRESS_KINDS[i]));
        }
        e.fields.put("favourite", Boolean.toString(c.getFavourite()));
        // The phone shows a contact by its name.
        put(e, "displayName", c.getName().trim());
        Account account = c.getAccount();
        if (account != null) {
            try (account) {
                e.fields.put("accountType", account.getType());
                e.fields.put("accountName", account.getName());
            }
        }
        LogoResource logo = (LogoResource) c.getLogo();
        if (logo == null) {
            return;
        }
        try (logo) {
            // Read through the name handed, typed by where the file lies.
            String path = logo.getPath();
            if (!path.isEmpty()) {
                setPicture(e, readPicture(Paths.get(path)), typeOf(HandedPaths.nameOf(path)));
            } else if (old != null && old.picture != null) {
                setPicture(e, old.picture, old.pictureType);
                e.pictureRevision = old.pictureRevision;
            }
        }
    }

    private static void put(Entry e, String field, String value) {
        if (value != null && !value.isEmpty()) {
            e.fields.put(field, value);
        }
    }

    private static byte[] readPicture(Path file) throws IOException {
        if (!Files.isRegularFile(file)) {
            throw new IOException(file + " is no picture file");
        }
        if (Files.size(file) > MAX_PICTURE_BYTES) {
            throw new IOException(file + " is larger than " + MAX_PICTURE_BYTES + " bytes");
        }
        return Files.readAllBytes(file);
    }

    private static String typeOf(String path) {
        String p = path.toLowerCase(Locale.ROOT);
        if (p.endsWith(".png")) {
            return "image/png";
        }
        if (p.endsWith(".jpg") || p.endsWith(".jpeg")) {
            return "image/jpeg";
        }
        if (p.endsWith(".gif")) {
            return "image/gif";
        }
        return "application/octet-stream";
    }

    private static void setPicture(Entry e, byte[] bytes, String mimeType) {
        e.picture = bytes == null ? null : bytes.clone();
        e.pictureType = mimeType == null ? "" : mimeType;
        e.pictureRevision = "p" + (++pictureRevisions);
    }

    private static void changed() {
        revision++;
    }

    /**
     * Bare words match part of a name, number, address or organisation (case aside); "favourite",
     * "phoneNumber", "email", "withPhoneNumber" and "withEmails" narrow the match.
     */
    private static boolean matches(Entry e, SearchQueryFilter filter) {
        String[] words = filter.getFilterTerms(SearchQueryFilter.UNQUALIFIED);
        if (words.length > 0) {
            String all = String.join("\n", e.fields.values()).toLowerCase(Locale.ROOT);
            boolean any = false;
            for (String w : words) {
                any = any || all.contains(w.toLowerCase(Locale.ROOT));
            }
            if (!any) {
                return false;
            }
        }
        String favourite = filter.first(SearchQueryFilter.FAVOURITE);
        if (favourite != null && !favourite.equals(e.field("favourite").isEmpty() ? "false" : e.field("favourite"))) {
            return false;
        }
        if (!containsIn(e, NUMBERS, filter.getFilterTerms(SearchQueryFilter.PHONE_NUMBER))) {
            return false;
        }
        if (!containsIn(e, EMAILS, filter.getFilterTerms(SearchQueryFilter.EMAIL))) {
            return false;
        }
        if ("true".equals(filter.first(SearchQueryFilter.WITH_PHONE_NUMBER)) && !containsIn(e, NUMBERS, new String[] {""})) {
            return false;
        }
        return !"true".equals(filter.first(SearchQueryFilter.WITH_EMAILS)) || containsIn(e, EMAILS, new String[] {""});
    }

    /** True when there are no terms, or a non-empty field holds one of them. */
    private static boolean containsIn(Entry e, String[] fields, String[] terms) {
        if (terms.length == 0) {
            return true;
        }
        for (String f : fields) {
            String v = e.field(f);
            for (String t : terms) {
                if (!v.isEmpty() && v.contains(t)) {
                    return true;
                }
            }
        }
        return false;
    }

}
