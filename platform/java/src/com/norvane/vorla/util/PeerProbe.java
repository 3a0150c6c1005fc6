package com.norvane.vorla.util;

import java.io.IOException;
import java.io.OutputStream;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;

/** Test helper: uses the native stream and filter peers the way application code does. */
public final class PeerProbe {
    private PeerProbe() {}

    public static void writeEach(OutputStream out, byte[] data) throws IOException {
        for (byte b : data) out.write(b);
    }

    public static void writeWhole(OutputStream out, byte[] data) throws IOException {
        out.write(data);
    }

    public static void writeRange(OutputStream out, byte[] data, int off, int len) throws IOException {
        out.write(data, off, len);
    }

    /** Writes the text as UTF-8 through a buffered writer, as picture and text writers do. */
    public static void writeText(OutputStream out, String text) throws IOException {
        Writer w = new OutputStreamWriter(out, StandardCharsets.UTF_8);
        w.write(text);
        w.flush();
    }

    /** The class name of what a range write throws, or "none". */
    public static String rangeFailure(OutputStream out, byte[] data, int off, int len) {
        try {
            out.write(data, off, len);
            return "none";
        } catch (Throwable t) {
            return t.getClass().getName();
        }
    }

    /** The terms of the keyword joined by "|", or "<empty>". */
    public static String joinedTerms(SearchQueryFilter filter, int keyword) {
        String[] terms = filter.getFilterTerms(keyword);
        return terms.length == 0 ? "<empty>" : String.join("|", terms);
    }
}
