package com.norvane.vorla.testing;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * The record a fake store keeps of the calls it answers, and the misbehaviour a test orders for
 * the next call of a method: throwing an IllegalStateException, or answering null (false for the
 * methods that answer a boolean). Thread-safe; {@link #clear()} forgets both.
 */
public final class FakeCalls {
    /** What the next call of a method does instead of its work. */
    public enum Mischief { THROW, NULL }

    private final List<String> lines = new ArrayList<>();
    private final Map<String, Mischief> next = new HashMap<>();

    /** The next call of the method throws. */
    public synchronized void failNext(String method) {
        next.put(method, Mischief.THROW);
    }

    /** The next call of the method answers null (or false). */
    public synchronized void nullNext(String method) {
        next.put(method, Mischief.NULL);
    }

    /** Records the call with its arguments; throws when told to; true when it must answer null. */
    public synchronized boolean enter(String method, Object... args) {
        StringBuilder line = new StringBuilder(method);
        for (Object a : args) {
            line.append(' ').append(a);
        }
        lines.add(line.toString());
        Mischief m = next.remove(method);
        if (m == Mischief.THROW) {
            throw new IllegalStateException("told to fail: " + method);
        }
        return m == Mischief.NULL;
    }

    /** Every call recorded since the last clear, one a line: the method and its arguments. */
    public synchronized String lines() {
        return String.join("\n", lines);
    }

    public synchronized void clear() {
        lines.clear();
        next.clear();
    }
}
