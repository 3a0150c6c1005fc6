package com.norvane.vorla.util;

import java.lang.ref.Cleaner;
import java.util.ArrayList;
import java.util.IdentityHashMap;
import java.util.List;
import java.util.Map;
import java.util.function.LongConsumer;

/**
 * The native holders owned by the Java peers of one plugin library. A peer hands its holder in
 * with {@link #own}; the holder is then freed exactly once, through the library's destroy native:
 * when the peer is closed, when it becomes unreachable, or at the latest by {@link #unloading()}.
 * After unloading no destroy native is called any more (the library that has them may be gone)
 * until {@link #loading()}.
 */
public final class NativeHolders {
    private static final Cleaner CLEANER = Cleaner.create();

    private final String library;
    private final Map<Release, Long> owned = new IdentityHashMap<>();
    private boolean nativesBound = true;

    public NativeHolders(String library) {
        this.library = library;
    }

    /** One peer's claim on its holder; run it (or close the peer) to free the holder now. */
    public final class Release implements Runnable {
        private final LongConsumer destroy;
        private Cleaner.Cleanable cleanable;

        private Release(LongConsumer destroy) {
            this.destroy = destroy;
        }

        @Override
        public void run() {
            // Under the lock, so that unloading cannot pass a destroy still running.
            synchronized (NativeHolders.this) {
                Long holder = owned.remove(this);
                if (holder != null && holder != 0 && nativesBound) {
                    destroy.accept(holder);
                }
            }
        }

        /** Frees the holder now; later calls do nothing. */
        public void close() {
            cleanable.clean();
        }
    }

    /**
     * Base of a Java peer object: the native holder's address in {@code peer} (read by the
     * natives), owned by the plugin's holders from {@link #hold} on.
     */
    public abstract static class Peer implements AutoCloseable {
        protected long peer;
        private Release release;

        /** `destroy` is the class's static destroy native. */
        protected final void hold(NativeHolders holders, long holder, LongConsumer destroy) {
            peer = holder;
            release = holders.own(this, holder, destroy);
        }

        /** Frees the native holder now; no native may be called afterwards. */
        @Override
        public final void close() {
            if (release != null) {
                release.close();
            }
            peer = 0;
        }

        public final long peer() {
            return peer;
        }
    }

    /** Takes over the holder of the peer. `destroy` must not reach the peer: it runs after it is gone. */
    public Release own(Object peer, long holder, LongConsumer destroy) {
        Release r = new Release(destroy);
        synchronized (this) {
            owned.put(r, holder);
        }
        r.cleanable = CLEANER.register(peer, r);
        return r;
    }

    public synchronized void loading() {
        nativesBound = true;
    }

    /** Frees every holder still owned, then calls no native again. */
    public void unloading() {
        List<Release> open;
        synchronized (this) {
            open = new ArrayList<>(owned.keySet());
        }
        for (Release r : open) {
            r.close();
        }
        synchronized (this) {
            nativesBound = false;
            owned.clear();
        }
    }

    /** Holders not yet freed. */
    public synchronized int open() {
        return owned.size();
    }

    @Override
    public String toString() {
        return library + " native holders";
    }
}
