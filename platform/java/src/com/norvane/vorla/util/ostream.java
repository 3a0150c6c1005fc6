package com.norvane.vorla.util;

import java.io.IOException;
import java.io.OutputStream;

/**
 * An output stream whose bytes go into a native stream. The native code that made it owns the
 * stream and keeps it alive only for the call into Java it was made for: do not keep the object.
 */
public class ostream extends OutputStream {
    /** Address of the native stream; read by the natives. */
    private final long peer;

    public ostream(long peer) {
        this.peer = peer;
    }

    public long getPeer() {
        return peer;
    }

    @Override
    public native void write(int b) throws IOException;

    @Override
    public native void write(byte[] b, int off, int len) throws IOException;

    @Override
    public native void write(byte[] b) throws IOException;
}
