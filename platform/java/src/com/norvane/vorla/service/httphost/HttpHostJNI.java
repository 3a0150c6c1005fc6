package com.norvane.vorla.service.httphost;

/** The HTTP server and the FastCGI container running inside this process (libhttphost). */
public final class HttpHostJNI {
    private HttpHostJNI() {}

    /** Starts lighttpd and the container, each on its own native thread. */
    public static native void start();

    /** Asks both to end: the container first, once its worker threads are done, then lighttpd. */
    public static native void stop();

    /** Waits for both threads to end and unloads their libraries. */
    public static native void join();

    /** True while both the server and the container are inside their main loops. */
    public static native boolean isRunning();
}
