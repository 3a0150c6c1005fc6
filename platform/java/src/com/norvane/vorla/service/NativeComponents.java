package com.norvane.vorla.service;

/** Hands the application's class loader to the native libraries, once httphost is loaded. */
public final class NativeComponents {
    private NativeComponents() {}

    /** Implemented by libhttphost (found by its exported name). */
    public static native void init(ClassLoader loader);
}
