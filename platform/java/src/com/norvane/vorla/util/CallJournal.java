package com.norvane.vorla.util;

import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * What a fake phone store was asked, for tests: every call as "method arg arg", and methods told
 * to fail (throw) or to answer null the next time they are called. Safe from any thread.
 */
public final class CallJournal {
    private final List<String> lines = new ArrayList<>();
    private final Set<String> failing = new HashSet<>();
    private final Set<String> nulls = new HashSet<>();

    public synchronized void record(String method, Object... args) {
        StringBuilder line = new StringBuilder(method);
        for (Object a : args) {
            line.append(' ').append(a);
        }
        lines.add(line.toString());
    }

    /** The next call of the method throws an IllegalStateException. */
    public synchronized void failNext(String method) {
        failing.add(method);
    }

    /** The next call of the method answers null. */
    public synchronized void nullNext(String method) {
        nulls.add(method);
    }

    /** Throws when the method was told to fail; the order holds once. */
    public synchronized void failIfAsked(String method) {
        if (failing.remove(method)) {
            throw new IllegalStateException(method + " failed as asked");
        }
    }

    /** True (once) when the method was told to answer null. */
    public synchronized boolean nullAsked(String method) {
        return nulls.remove(method);
    }

    /** Every call recorded, one a line. */
    public synchronized String text() {
        return String.join("\n", lines);
    }

    public synchronized void clear() {
        lines.clear();
        failing.clear();
        nulls.clear();
    }
}
