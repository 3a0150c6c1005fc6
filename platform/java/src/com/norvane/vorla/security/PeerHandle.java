package com.norvane.vorla.security;

import java.lang.ref.Cleaner;
import java.util.function.LongConsumer;

/** Frees a native handle once: on close, or when its Java object is collected. */
final class PeerHandle implements Runnable {
    private static final Cleaner CLEANER = Cleaner.create();

    private final LongConsumer destroy;
    private long peer;

    private PeerHandle(long peer, LongConsumer destroy) {
        this.peer = peer;
        this.destroy = destroy;
    }

    static Cleaner.Cleanable register(Object owner, long peer, LongConsumer destroy) {
        return CLEANER.register(owner, new PeerHandle(peer, destroy));
    }

    @Override
    public synchronized void run() {
        long p = peer;
        peer = 0;
        if (p != 0) {
            destroy.accept(p);
        }
    }
}
