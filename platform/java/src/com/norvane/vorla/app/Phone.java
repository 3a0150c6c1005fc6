package com.norvane.vorla.app;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * What the fake phone shares among its stores: the data folder, the policy for questions the
 * phone's user would answer, and the loader of the seed files that fill the stores for the demo.
 */
public class Phone {
    /** How a question to the phone's user (a new client asking for access) is answered. */
    public enum Policy {
        /** Asked on the terminal; no terminal answer (end of input) is a refusal. */
        ASK,
        ACCEPT_ALL,
        REJECT_ALL;

        /** "ask", "accept" or "reject" (any case). */
        public static Policy parse(String text) {
            switch (text == null ? "" : text.trim().toLowerCase(Locale.ROOT)) {
                case "ask":
                    return ASK;
                case "accept":
                    return ACCEPT_ALL;
                case "reject":
                    return REJECT_ALL;
                default:
                    throw new IllegalArgumentException("unknown policy \"" + text + "\" (ask, accept or reject)");
            }
        }
    }

    public static final String DATA_PROPERTY = "vorla.data";

    private static String dataFolder;
    private static Policy policy = Policy.REJECT_ALL;
    private static BufferedReader terminal;

    protected Phone() {}

    /** The folder set by {@link #setDataFolder}, else the system property "vorla.data", else ".". */
    public static synchronized String dataFolder() {
        if (dataFolder != null) {
            return dataFolder;
        }
        return System.getProperty(DATA_PROPERTY, ".");
    }

    /** null goes back to the system property. */
    public static synchronized void setDataFolder(String folder) {
        dataFolder = folder;
    }

    /** The demo phone's folder of seed files: "phone" in the data folder. */
    public static String phoneFolder() {
        return Paths.get(dataFolder(), "phone").toString();
    }

    public static synchronized Policy policy() {
        return policy;
    }

    public static synchronized void setPolicy(Policy p) {
        if (p == null) {
            throw new IllegalArgumentException("policy is null");
        }
        policy = p;
    }

    /**
     * Answers a yes/no question as the policy says. With ASK the question is printed and one
     * line is read from standard input: "y" or "yes" accepts, anything else or no input refuses.
     * The terminal is shared, so concurrent questions are asked one after the other.
     */
    public static boolean decide(String question) {
        Policy p = policy();
        if (p == Policy.ACCEPT_ALL) {
            return true;
        }
        if (p == Policy.REJECT_ALL) {
            return false;
        }
        synchronized (Phone.class) {
            PrintStream out = System.out;
            out.print(question + " [y/N] ");
            out.flush();
            try {
                if (terminal == null) {
                    terminal = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
                }
                String answer = terminal.readLine();
                if (answer == null) {
                    out.println();
                    return false;
                }
                answer = answer.trim().toLowerCase(Locale.ROOT);
                return answer.equals("y") || answer.equals("yes");
            } catch (IOException e) {
                return false;
            }
        }
    }

    /** Rows of "phone/NAME.tsv" in the data folder; no file gives no rows. */
    public static List<Map<String, String>> loadSeed(String name) throws IOException {
        if (name == null || name.isEmpty() || name.contains("/") || name.contains("\\") || name.startsWith(".")) {
            throw new IllegalArgumentException("bad seed name \"" + name + "\"");
        }
        return loadSeedFile(Paths.get(phoneFolder(), name + ".tsv"));
    }

    /**
     * A seed file: UTF-8 text, a header line of column names, then one row per line, fields
     * separated by tabs. In fields, "\t", "\n", "\r" and "\\" stand for a tab, a line feed, a
     * carriage return and a backslash. Empty lines and lines starting with '#' are skipped.
     * Missing trailing fields are empty; a row with more fields than the header is an error.
     * A missing file gives no rows.
     */
    public static List<Map<String, String>> loadSeedFile(Path file) throws IOException {
        List<String> text;
        try {
            text = Files.readAllLines(file, StandardCharsets.UTF_8);
        } catch (NoSuchFileException e) {
            return Collections.emptyList();
        }
        List<Map<String, String>> rows = new ArrayList<>();
        String[] header = null;
        int lineNumber = 0;
        for (String line : text) {
            lineNumber++;
            if (line.endsWith("\r")) {
                line = line.substring(0, line.length() - 1);
            }
            if (line.isEmpty() || line.charAt(0) == '#') {
                continue;
            }
            String[] fields = line.split("\t", -1);
            if (header == null) {
                for (int i = 0; i < fields.length; i++) {
                    fields[i] = fields[i].trim();
                    if (fields[i].isEmpty()) {
                        throw new IOException(file + ":" + lineNumber + ": empty column name");
                    }
                    for (int j = 0; j < i; j++) {
                        if (fields[j].equals(fields[i])) {
                            throw new IOException(file + ":" + lineNumber + ": column \"" + fields[i] + "\" twice");
                        }
                    }
                }
                header = fields;
                continue;
            }
            if (fields.length > header.length) {
                throw new IOException(file + ":" + lineNumber + ": " + fields.length + " fields, the header has "
                        + header.length);
            }
            Map<String, String> row = new LinkedHashMap<>();
            for (int i = 0; i < header.length; i++) {
                row.put(header[i], i < fields.length ? unescape(fields[i], file, lineNumber) : "");
            }
            rows.add(row);
        }
        return rows;
    }

    private static String unescape(String field, Path file, int lineNumber) throws IOException {
        if (field.indexOf('\\') < 0) {
            return field;
        }
        StringBuilder b = new StringBuilder(field.length());
        for (int i = 0; i < field.length(); i++) {
            char c = field.charAt(i);
            if (c != '\\') {
                b.append(c);
                continue;
            }
            if (++i == field.length()) {
                throw new IOException(file + ":" + lineNumber + ": field ends in a backslash");
            }
            char e = field.charAt(i);
            switch (e) {
                case 't':
                    b.append('\t');
                    break;
                case 'n':
                    b.append('\n');
                    break;
                case 'r':
                    b.append('\r');
                    break;
                case '\\':
                    b.append('\\');
                    break;
                default:
                    throw new IOException(file + ":" + lineNumber + ": unknown escape \\" + e);
            }
        }
        return b.toString();
    }
}
