package com.norvane.vorla.service.phonebook;

import java.lang.ref.Cleaner;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.function.LongConsumer;

/**
 * The Java side of one native record of the contacts plugin. {@link #peer} holds the native
 * holder's address, which the natives read. The holder is released exactly once: by
 * {@link #close()}, when the object is collected, or when the plugin unloads (after that no native
 * is called again: they leave with the library).
 */
abstract class NativePeer implements AutoCloseable {
    private static final Cleaner COLLECTOR = Cleaner.create();
    private static final Set<Holder> HELD = ConcurrentHashMap.newKeySet();
    private static final Object GUARD = new Object();
    private static boolean nativesGone = false;

    /** Address of the native holder; 0 once released. */
    long peer;

    private Cleaner.Cleanable cleanable;

    /** Release actions must not reach the owner: they run after it is gone. */
    private static final class Holder implements Runnable {
        private final long address;
        private final LongConsumer destroy;
        private boolean released;

        Holder(long address, LongConsumer destroy) {
            this.address = address;
            this.destroy = destroy;
        }

        @Override
        public void run() {
            synchronized (GUARD) {
                if (released) {
                    return;
                }
                released = true;
                HELD.remove(this);
                if (!nativesGone && address != 0) {
                    destroy.accept(address);
                }
            }
        }
    }

    /** Takes over the holder; `destroy` releases it through the owner class's native. */
    final void own(long holder, LongConsumer destroy) {
        peer = holder;
        Holder h = new Holder(holder, destroy);
        HELD.add(h);
        cleanable = COLLECTOR.register(this, h);
    }

    /** Releases the native holder now; later calls do nothing. No native may be called afterwards. */
    @Override
    public final void close() {
        if (cleanable != null) {
            cleanable.clean();
        }
        peer = 0;
    }

    public final long peer() {
        return peer;
    }

    static void pluginLoaded() {
        synchronized (GUARD) {
            nativesGone = false;
        }
    }

    /** Releases every holder still held, then calls no native again. */
    static void pluginUnloading() {
        synchronized (GUARD) {
            for (Holder h : HELD.toArray(new Holder[0])) {
                h.run();
            }
            nativesGone = true;
        }
    }

    static int held() {
        return HELD.size();
    }
}
