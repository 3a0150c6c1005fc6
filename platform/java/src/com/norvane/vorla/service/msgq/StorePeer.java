package com.norvane.vorla.service.msgq;

import java.lang.ref.Cleaner;
import java.util.function.LongConsumer;

/**
 * A Java face of one native record of the queue store: {@link #peer} holds the address of the
 * native holder. The holder is given back exactly once, by close() or when the object is
 * collected.
 */
abstract class StorePeer implements AutoCloseable {
    private static final Cleaner CLEANER = Cleaner.create();

    /** Address of the native holder; 0 once given back. */
    long peer;

    private Cleaner.Cleanable cleanable;

    /** Must not reach the owner: it runs after the owner is gone. */
    private static final class GiveBack implements Runnable {
        private final LongConsumer destroy;
        private long holder;

        GiveBack(long holder, LongConsumer destroy) {
            this.holder = holder;
            this.destroy = destroy;
        }

        @Override
        public synchronized void run() {
            long h = holder;
            holder = 0;
            if (h != 0) {
                destroy.accept(h);
            }
        }
    }

    /** Takes over the holder; destroy gives it back through the class's own native. */
    final void own(long holder, LongConsumer destroy) {
        peer = holder;
        cleanable = CLEANER.register(this, new GiveBack(holder, destroy));
    }

    /** Gives the native holder back now; no native of the object may be called afterwards. */
    @Override
    public final void close() {
        if (cleanable != null) {
            cleanable.clean();
        }
        peer = 0;
    }
}
