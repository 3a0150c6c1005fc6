package com.norvane.vorla.testing;

import java.util.ArrayList;
import java.util.List;

/**
 * Test-only control of the fake phone. Every fake store registers a hook that empties it, so
 * native tests can bring the whole Java side back to a known state with {@link #resetAll()}.
 */
public final class TestControl {
    private static final List<Runnable> RESETS = new ArrayList<>();

    private TestControl() {}

    /** Adds a reset hook; the same hook object registered twice runs once. */
    public static synchronized void registerReset(Runnable reset) {
        if (reset == null) {
            throw new IllegalArgumentException("reset hook is null");
        }
        for (Runnable r : RESETS) {
            if (r == reset) {
                return;
            }
        }
        RESETS.add(reset);
    }

    /** Number of hooks registered so far. */
    public static synchronized int resetCount() {
        return RESETS.size();
    }

    /**
     * Runs every hook in registration order. A hook that throws does not keep the others from
     * running; the first failure is rethrown at the end, the later ones attached to it.
     */
    public static synchronized void resetAll() {
        RuntimeException failure = null;
        for (Runnable r : new ArrayList<>(RESETS)) {
            try {
                r.run();
            } catch (RuntimeException e) {
                if (failure == null) {
                    failure = e;
                } else {
                    failure.addSuppressed(e);
                }
            }
        }
        if (failure != null) {
            throw failure;
        }
    }

    /** Sets a system property; a null value clears it. Returns the previous value. */
    /**
     * Loads a native library for this class loader, as the application would. Called from
     * native code System.load would bind the library to no class loader, and the application's
     * natives would not be found in it.
     */
    public static void load(String path) {
        System.load(path);
    }

    public static String setProperty(String key, String value) {
        if (value == null) {
            return System.clearProperty(key);
        }
        return System.setProperty(key, value);
    }

    public static String getProperty(String key) {
        return System.getProperty(key);
    }
}
