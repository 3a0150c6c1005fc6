package com.norvane.vorla.testing;

/**
 * Used by the tests of the native runtime's JNI helpers: natives that the tests register from
 * C++ (also before the VM exists), and small statics that native threads call.
 */
public final class RuntimeProbe {
    private static final Object LOCK = new Object();

    private RuntimeProbe() {}

    /** Registered by the tests: hands the text through native code and back. */
    static native String echo(String text);

    /** Registered twice under one name with two signatures. */
    static native int combine(int a, int b);

    static native long combine(long a, long b);

    /** Registered by the tests: raises a native error with the message. */
    static native void fail(String message);

    public static String callEcho(String text) {
        return echo(text);
    }

    public static int callCombine(int a, int b) {
        return combine(a, b);
    }

    public static long callCombine(long a, long b) {
        return combine(a, b);
    }

    /** Calls the failing native and reports what reached Java: "class: message". */
    public static String callFail(String message) {
        try {
            fail(message);
            return "no exception";
        } catch (RuntimeException e) {
            return e.getClass().getName() + ": " + e.getMessage();
        }
    }

    /** Number of UTF-16 units, to see how a text crossed into Java. */
    public static int utf16Length(String text) {
        return text.length();
    }

    /** The code point at the UTF-16 index. */
    public static int codePointAt(String text, int index) {
        return text.codePointAt(index);
    }

    /** A text with a lone high surrogate between two letters. */
    public static String loneSurrogate() {
        return "a\uD800b";
    }

    /** A text joined in Java, for calls from native threads. */
    public static String greet(String name) {
        return "hello " + name;
    }

    public static void throwIllegalState(String message) {
        throw new IllegalStateException(message);
    }

    public static Object lock() {
        return LOCK;
    }

    public static boolean holdsLock(Object o) {
        return Thread.holdsLock(o);
    }
}
