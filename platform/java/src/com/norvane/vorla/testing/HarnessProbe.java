package com.norvane.vorla.testing;

/**
 * A fake store of the smallest kind, used by the tests of the test harness: it holds a value,
 * and its reset hook clears it (or fails, when asked to, to prove that the other hooks still run).
 */
public final class HarnessProbe {
    private static String value = "";
    private static int resets;
    private static boolean failNextReset;

    private static final Runnable RESET = HarnessProbe::reset;

    static {
        TestControl.registerReset(RESET);
    }

    private HarnessProbe() {}

    private static synchronized void reset() {
        resets++;
        value = "";
        if (failNextReset) {
            failNextReset = false;
            throw new IllegalStateException("probe reset failed on request");
        }
    }

    public static synchronized void setValue(String v) {
        value = v;
    }

    public static synchronized String value() {
        return value;
    }

    public static synchronized int resets() {
        return resets;
    }

    public static synchronized void failNextReset() {
        failNextReset = true;
    }

    /** Registers the probe's own hook once more (it must still run once per reset). */
    public static void registerAgain() {
        TestControl.registerReset(RESET);
    }

    /** Live threads with that name. */
    public static int threadsNamed(String name) {
        int n = 0;
        for (Thread t : Thread.getAllStackTraces().keySet()) {
            if (t.getName().equals(name)) {
                n++;
            }
        }
        return n;
    }

    /** Starts a thread that never ends and keeps the JVM from being destroyed. */
    public static void startNonDaemonThread() {
        Thread t = new Thread(() -> {
            while (true) {
                try {
                    Thread.sleep(60_000);
                } catch (InterruptedException e) {
                    // keep running: the point is a thread that does not end
                }
            }
        }, "probe-non-daemon");
        t.setDaemon(false);
        t.start();
    }

    /** A second hook, registered on demand, that counts its runs in a system property. */
    public static void registerCountingHook(final String property) {
        TestControl.registerReset(() -> {
            String before = System.getProperty(property, "0");
            System.setProperty(property, Integer.toString(Integer.parseInt(before) + 1));
        });
    }
}
