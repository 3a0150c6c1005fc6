package com.norvane.vorla.service.content;

import java.lang.ref.Cleaner;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.function.LongConsumer;

/**
 * Releases the native holder of every media peer exactly once: when its owner calls close(),
 * when the object becomes unreachable, or when the plugin unloads (after which no native is
 * called again, since the natives may be gone with the library).
 */
final class PeerRegistry {
    private static final Cleaner CLEANER = Cleaner.create();
    private static final Set<Handle> LIVE = ConcurrentHashMap.newKeySet();
    private static final Object LOCK = new Object();
    private static boolean nativesLoaded = true;

    private PeerRegistry() {}

    static final class Handle implements Runnable {
        private final long peer;
        private final LongConsumer destroy;
        private boolean done;
        private Cleaner.Cleanable cleanable;

        private Handle(long peer, LongConsumer destroy) {
            this.peer = peer;
            this.destroy = destroy;
        }

        @Override
        public void run() {
            synchronized (LOCK) {
                if (done) {
                    return;
                }
                done = true;
                LIVE.remove(this);
                if (nativesLoaded && peer != 0) {
                    destroy.accept(peer);
                }
            }
        }

        void close() {
            cleanable.clean();
        }
    }

    /** The owner must not be reachable from destroy. */
    static Handle track(Object owner, long peer, LongConsumer destroy) {
        Handle h = new Handle(peer, destroy);
        LIVE.add(h);
        h.cleanable = CLEANER.register(owner, h);
        return h;
    }

    static void loading() {
        synchronized (LOCK) {
            nativesLoaded = true;
        }
    }

    /** Releases every holder still alive, then stops calling natives. */
    static void unloading() {
        synchronized (LOCK) {
            for (Handle h : LIVE.toArray(new Handle[0])) {
                h.close();
            }
            nativesLoaded = false;
        }
    }

    static int liveCount() {
        return LIVE.size();
    }
}
