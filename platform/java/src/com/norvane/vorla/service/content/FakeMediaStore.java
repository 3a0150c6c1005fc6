package com.norvane.vorla.service.content;

import com.norvane.vorla.app.Phone;
import com.norvane.vorla.testing.TestControl;
import com.norvane.vorla.util.HandedPaths;
import com.norvane.vorla.util.SearchQueryFilter;
import java.io.IOException;
import java.nio.file.FileVisitResult;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;

/**
 * The phone's media store in memory: songs, albums, artists, playlists, photos, videos and date
 * groups as field maps, filled by tests and by the demo, and read by {@link MediaPlugin}. It also
 * records every call it answers and can be told to fail or answer null once. Removing and renaming
 * a file change the real file and its records together, as the phone's media store does; a file
 * handed over or found by the scanner gets a record, and the date groups are counted from the
 * pictures and videos it holds.
 */
public final class FakeMediaStore {
    /**
     * The system property naming the demo phone's storage folder. When it is set, the store is
     * filled from the seed files of the phone folder ({@link Phone#phoneFolder()}) when the media
     * plugin first loads.
     */
    public static final String STORAGE_PROPERTY = "vorla.storage";

    /** Seed file names (in the phone folder, with ".tsv") of each record kind. */
    private static final String[][] SEEDS = {
        {"song", "songs"}, {"album", "albums"}, {"artist", "artists"}, {"playlist", "playlists"},
        {"photo", "photos"}, {"video", "videos"}, {"item", "items"},
    };
    /** Kinds whose records name a file in "path". */
    private static final String[] FILE_KINDS = {"song", "photo", "video"};
    /** The id field of each file kind's records. */
    private static final String[][] ID_FIELDS = {{"song", "trackId"}, {"photo", "photoId"}, {"video", "videoId"}};
    /** The record kind of each file extension the store takes (lower case). */
    private static final Map<String, String> KIND_OF_EXTENSION = new HashMap<>();
    private static final long DAY = 86400;

    static {
        for (String e : new String[] {"jpg", "jpeg", "png", "gif", "bmp", "webp"}) {
            KIND_OF_EXTENSION.put(e, "photo");
        }
        for (String e : new String[] {"mp4", "m4v", "3gp", "3g2", "webm", "mkv", "avi", "wmv"}) {
            KIND_OF_EXTENSION.put(e, "video");
        }
        for (String e : new String[] {"mp3", "m4a", "aac", "ogg", "oga", "wav", "flac", "amr", "mid", "wma"}) {
            KIND_OF_EXTENSION.put(e, "song");
        }
    }

    /** Fields that name a file, relative to the storage folder in seed files. */
    private static final String[] FILE_FIELDS = {"path", "albumArt"};

    private static final Map<String, List<Map<String, String>>> RECORDS = new HashMap<>();
    private static final List<String> CALLS = new ArrayList<>();
    private static final Set<String> FAIL_NEXT = new HashSet<>();
    private static final Set<String> NULL_NEXT = new HashSet<>();
    private static String revision = "1";
    private static int sdkVersion = 8;
    private static boolean cardInserted = false;
    private static int loadings = 0;
    private static int unloadings = 0;
    private static boolean seeded = false;
    /** The folder the media scanner walks: the storage folder of the last seed, else none. */
    private static Path scanFolder = null;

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
        scanFolder = null;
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

    /**
     * Adds the records of the seed files in the folder (songs.tsv, albums.tsv, artists.tsv,
     * playlists.tsv, photos.tsv, videos.tsv, items.tsv; a missing file adds nothing). Empty fields
     * are left out; a relative "path" or "albumArt" is taken from the storage folder. The memory
     * card counts as inserted when the storage folder holds a folder "extSdCard", and the media
     * scanner walks the storage folder from then on. Returns the number of records added.
     */
    public static synchronized int seed(String seedFolderPath, String storagePath) throws IOException {
        Path seedFolder = Paths.get(seedFolderPath);
        Path storage = Paths.get(storagePath);
        List<Map<String, String>> records = new ArrayList<>();
        List<String> kinds = new ArrayList<>();
        for (String[] seedFile : SEEDS) {
            for (Map<String, String> row : Phone.loadSeedFile(seedFolder.resolve(seedFile[1] + ".tsv"))) {
                Map<String, String> record = new LinkedHashMap<>();
                for (Map.Entry<String, String> field : row.entrySet()) {
                    String value = field.getValue();
                    if (value.isEmpty()) {
                        continue;
                    }
                    if (isFileField(field.getKey()) && !Paths.get(value).isAbsolute()) {
                        value = entryKey(storage.resolve(value).toString());
                    }
                    record.put(field.getKey(), value);
                }
                records.add(record);
                kinds.add(seedFile[0]);
            }
        }
        // Read everything first: a bad file adds nothing.
        for (int i = 0; i < records.size(); i++) {
            RECORDS.computeIfAbsent(kinds.get(i), k -> new ArrayList<>()).add(records.get(i));
        }
        if (Files.isDirectory(storage.resolve("extSdCard"))) {
            cardInserted = true;
        }
        scanFolder = storage;
        return records.size();
    }

    // ---------------------------------------------------------------- used by MediaPlugin

    static synchronized void loading() {
        loadings++;
        PeerRegistry.loading();
        // The demo phone's store holds its records before anyone asks, like a phone's; a reload
        // of the plugin finds them still there.
        String storage = System.getProperty(STORAGE_PROPERTY, "");
        if (!seeded && !storage.isEmpty()) {
            seeded = true;
            try {
                int n = seed(Phone.phoneFolder(), storage);
                System.err.println("demo phone: " + n + " media records from " + Phone.phoneFolder());
            } catch (IOException | RuntimeException e) {
                System.err.println("demo phone: media records not loaded: " + e);
            }
        }
    }

    static synchronized void unloading() {
        unloadings++;
        PeerRegistry.unloading();
    }

    /**
     * Logs the call; throws when told to; true when it must answer null. A lone surrogate (the
     * service writes each byte of a name that is not UTF-8 as U+DC00 plus the byte) is logged as
     * "\\uXXXX": as UTF-8 it would read as U+FFFD, like any other.
     */
    static synchronized boolean enter(String method, Object... args) {
        StringBuilder line = new StringBuilder(method);
        for (Object a : args) {
            line.append(' ');
            String text = String.valueOf(a);
            for (int i = 0; i < text.length(); i++) {
                char c = text.charAt(i);
                boolean paired = Character.isHighSurrogate(c) && i + 1 < text.length() && Character.isLowSurrogate(text.charAt(i + 1));
                if (paired) {
                    line.append(c).append(text.charAt(++i));
                } else if (Character.isSurrogate(c)) {
                    line.append(String.format(Locale.ROOT, "\\u%04x", (int) c));
                } else {
                    line.append(c);
                }
            }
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

    /**
     * Forgets every record of the file. The service removes the file itself afterwards, through
     * the descriptor of its folder, so that no link put in between leads it elsewhere; a phone's
     * store that deletes it first leaves it nothing to do. A folder is refused. A file that is
     * gone already, or has no record, is no failure: forgetting what the store does not hold
     * leaves it as it is. A name Java cannot open (see {@link #nameable}) is taken as a file's.
     * Nothing changes when it fails.
     */
    static synchronized void removeFile(String path) throws IOException {
        Path file = nameable(path);
        boolean exists = file != null && Files.exists(file, LinkOption.NOFOLLOW_LINKS);
        if (exists && Files.isDirectory(file, LinkOption.NOFOLLOW_LINKS)) {
            throw new IOException(path + " is a folder");
        }
        List<Map<String, String>> records = recordsOf(path);
        for (List<Map<String, String>> list : RECORDS.values()) {
            list.removeIf(r -> records.stream().anyMatch(gone -> gone == r));
        }
        if (exists || !records.isEmpty()) {
            changed();
        }
    }

    /**
     * Makes the file's records follow it to the destination: their path, and the display name
     * where they have one. The service moves the file itself afterwards (a symbolic link itself),
     * through the descriptors of both folders. An existing destination is never replaced (a
     * dangling link included), a missing destination folder and a folder are refused. A file that
     * is at the destination already while the source is gone has moved: only its records follow
     * (so the service moves them back when the file could not move). Nothing changes when it fails.
     */
    static synchronized void renameFile(String source, String destination) throws IOException {
        // A name Java cannot open (see nameable) was checked by the service: taken as a file's.
        Path from = nameable(source);
        Path to = nameable(destination);
        if (from != null && Files.isDirectory(from, LinkOption.NOFOLLOW_LINKS)) {
            throw new IOException(source + " is a folder");
        }
        boolean fromExists = from == null || Files.exists(from, LinkOption.NOFOLLOW_LINKS);
        boolean movedAlready = !fromExists && (to == null || !Files.isDirectory(to, LinkOption.NOFOLLOW_LINKS));
        if (to != null && Files.exists(to, LinkOption.NOFOLLOW_LINKS) && !movedAlready) {
            throw new FileAlreadyExistsException(destination);
        }
        int slash = destination.lastIndexOf('/');
        Path folder = to != null ? to.toAbsolutePath().getParent() : slash > 0 ? nameable(destination.substring(0, slash)) : null;
        if ((to != null || folder != null) && (folder == null || !Files.isDirectory(folder))) {
            throw new NoSuchFileException(destination);
        }
        List<Map<String, String>> records = recordsOf(source);
        String moved = entryKey(destination);
        for (Map<String, String> r : records) {
            r.put("path", moved);
            if (r.containsKey("displayName")) {
                r.put("displayName", destination.substring(slash + 1));
            }
        }
        changed();
    }

    /**
     * Takes a file handed over into the store: a picture, video or song by its extension gets a
     * record (or its record is brought up to date). Anything else, or a file that is not there,
     * is left alone, as the phone's scanner does.
     */
    static synchronized void consumeFile(String path) throws IOException {
        // Read through the name handed, recorded by where the file lies.
        Path file = Paths.get(path);
        String name = HandedPaths.nameOf(path);
        // A descriptor's path is the file's real one already: resolving its folder again by name
        // could lead through a link put there since.
        String key = name.equals(path) ? entryKey(path) : name;
        if (Files.isRegularFile(file) && kindOf(Paths.get(name)) != null && record(file, Paths.get(name), key)) {
            changed();
        }
    }

    /**
     * Walks the storage folder (hidden files and folders skipped, links not followed): every
     * picture, video or song gets a record, and records of files in it that are gone are
     * forgotten. Without a storage folder there is nothing to scan.
     */
    static synchronized void scan() throws IOException {
        if (scanFolder == null || !Files.isDirectory(scanFolder)) {
            return;
        }
        // Records name files by their real folders.
        final Path top = scanFolder.toRealPath();
        boolean[] changedAny = {false};
        Files.walkFileTree(top, new SimpleFileVisitor<Path>() {
            @Override
            public FileVisitResult preVisitDirectory(Path dir, BasicFileAttributes attrs) {
                return hidden(dir) && !dir.equals(top) ? FileVisitResult.SKIP_SUBTREE : FileVisitResult.CONTINUE;
            }

            @Override
            public FileVisitResult visitFile(Path file, BasicFileAttributes attrs) throws IOException {
                // A name that is not UTF-8 reads as another (U+FFFD for its bytes): the store
                // keeps none, as the service hands it none.
                boolean utf8 = file.equals(Paths.get(file.toString()));
                if (utf8 && attrs.isRegularFile() && !hidden(file) && kindOf(file) != null && record(file)) {
                    changedAny[0] = true;
                }
                return FileVisitResult.CONTINUE;
            }

            @Override
            public FileVisitResult visitFileFailed(Path file, IOException e) {
                return FileVisitResult.CONTINUE;
            }
        });
        String root = top + "/";
        for (String[] kind : ID_FIELDS) {
            List<Map<String, String>> list = RECORDS.get(kind[0]);
            if (list != null && list.removeIf(r -> {
                String p = r.get("path");
                return p != null && p.startsWith(root) && !Files.exists(Paths.get(p), LinkOption.NOFOLLOW_LINKS);
            })) {
                changedAny[0] = true;
            }
        }
        if (changedAny[0]) {
            changed();
        }
    }

    /**
     * The date groups: one per day (UTC) a picture or video was taken, oldest first, with how many
     * it holds. Groups given as "item" records are answered instead when there are any.
     */
    static synchronized List<Map<String, String>> dateGroups() {
        List<Map<String, String>> given = all("item");
        if (!given.isEmpty()) {
            return given;
        }
        TreeMap<Long, Integer> days = new TreeMap<>();
        for (String kind : new String[] {"photo", "video"}) {
            for (Map<String, String> r : all(kind)) {
                long taken = Long.parseLong(r.getOrDefault("dateTaken", "0"));
                days.merge(Math.floorDiv(taken, DAY) * DAY, 1, Integer::sum);
            }
        }
        List<Map<String, String>> groups = new ArrayList<>();
        for (Map.Entry<Long, Integer> d : days.entrySet()) {
            Map<String, String> g = new LinkedHashMap<>();
            g.put("dateTaken", Long.toString(d.getKey()));
            g.put("size", Integer.toString(d.getValue()));
            groups.add(g);
        }
        return groups;
    }

    /** The record kind of a file by its extension; null when the store does not take it. */
    private static String kindOf(Path file) {
        String name = file.getFileName().toString();
        int dot = name.lastIndexOf('.');
        return dot <= 0 ? null : KIND_OF_EXTENSION.get(name.substring(dot + 1).toLowerCase(Locale.ROOT));
    }

    private static boolean hidden(Path p) {
        Path name = p.getFileName();
        return name != null && name.toString().startsWith(".");
    }

    /**
     * Makes the record of a media file, or brings its size and date up to date when its size changed.
     * Dates are the file's modification time in seconds (the time taken too: the demo reads no
     * picture's own data). True when the store changed.
     */
    private static boolean record(Path file) throws IOException {
        return record(file, file, entryKey(file.toString()));
    }

    /** The same of a file read through one name, known by another and recorded under `key`. */
    private static boolean record(Path read, Path file, String key) throws IOException {
        String kind = kindOf(file);
        BasicFileAttributes attrs = Files.readAttributes(read, BasicFileAttributes.class);
        String size = Long.toString(attrs.size());
        String modified = Long.toString(attrs.lastModifiedTime().toMillis() / 1000);
        List<Map<String, String>> existing = recordsOf(key);
        if (!existing.isEmpty()) {
            boolean changedAny = false;
            for (Map<String, String> r : existing) {
                // The size tells a changed file; the demo's copied files have dates of their own.
                if (!size.equals(r.get("size"))) {
                    r.put("size", size);
                    if (r.containsKey("dateModified")) {
                        r.put("dateModified", modified);
                    }
                    changedAny = true;
                }
            }
            return changedAny;
        }
        String idField = idFieldOf(kind);
        long id = 0;
        for (Map<String, String> r : all(kind)) {
            try {
                id = Math.max(id, Long.parseLong(r.getOrDefault(idField, "0")));
            } catch (NumberFormatException e) {
                // an id of a test's own making: not counted
            }
        }
        String name = file.getFileName().toString();
        Map<String, String> r = new LinkedHashMap<>();
        r.put(idField, Long.toString(id + 1));
        r.put("title", name.substring(0, name.lastIndexOf('.')));
        r.put("path", key);
        r.put("size", size);
        if (!kind.equals("song")) {
            r.put("displayName", name);
            r.put("dateTaken", modified);
            r.put("dateAdded", Long.toString(System.currentTimeMillis() / 1000));
            r.put("dateModified", modified);
        }
        RECORDS.computeIfAbsent(kind, k -> new ArrayList<>()).add(r);
        return true;
    }

    private static String idFieldOf(String kind) {
        for (String[] k : ID_FIELDS) {
            if (k[0].equals(kind)) {
                return k[1];
            }
        }
        throw new IllegalArgumentException(kind);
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

    /** The records of every file kind whose path names the same entry. */
    private static List<Map<String, String>> recordsOf(String path) {
        String key = entryKey(path);
        List<Map<String, String>> found = new ArrayList<>();
        for (String kind : FILE_KINDS) {
            List<Map<String, String>> list = RECORDS.get(kind);
            if (list == null) {
                continue;
            }
            for (Map<String, String> r : list) {
                String p = r.get("path");
                if (p != null && !p.isEmpty() && key.equals(entryKey(p))) {
                    found.add(r);
                }
            }
        }
        return found;
    }

    /**
     * The path with its folder resolved as the kernel does (links and "..") and its last component
     * kept: the entry that unlink and rename act on. A folder that cannot be resolved is kept as written.
     */
    static String entryKey(String path) {
        if (nameable(path) == null) {
            // Only its folder can be resolved, when that has a name Java can open.
            int slash = path.lastIndexOf('/');
            return slash > 0 && nameable(path.substring(0, slash)) != null
                    ? entryKey(path.substring(0, slash)) + path.substring(slash)
                    : path;
        }
        Path p = Paths.get(path).toAbsolutePath();
        Path parent = p.getParent();
        Path name = p.getFileName();
        if (parent == null || name == null) {
            return p.toString();
        }
        try {
            return parent.toRealPath().resolve(name).toString();
        } catch (IOException e) {
            return p.normalize().toString();
        }
    }

    /**
     * The path of a name, or null when Java cannot open it: the service names a file whose name is
     * not UTF-8 with each such byte as U+DC00 plus the byte (the text a listing gives), and no
     * Java path holds a lone surrogate.
     */
    static Path nameable(String name) {
        try {
            return Paths.get(name);
        } catch (InvalidPathException e) {
            return null;
        }
    }

    private static boolean isFileField(String field) {
        for (String f : FILE_FIELDS) {
            if (f.equals(field)) {
                return true;
            }
        }
        return false;
    }

    /** A change of the store changes its revision, and with it the tag of every list. */
    private static void changed() {
        try {
            revision = Long.toString(Long.parseLong(revision) + 1);
        } catch (NumberFormatException e) {
            revision = revision + "+";
        }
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
