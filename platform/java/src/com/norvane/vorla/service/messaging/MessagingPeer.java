package com.norvane.vorla.service.messaging;

import java.util.function.LongConsumer;

/** What the message and list peers share: the native holder and its release. */
abstract class MessagingPeer {
    /** Address of the native holder; read by the natives. */
    long peer;
    private com.norvane.vorla.util.NativeHolders.Release release;

    /** Takes over a holder (made by create() for a new record, or by the native side). */
    final void own(long holder, LongConsumer destroy) {
        peer = holder;
        release = SMSPlugin.HOLDERS.own(this, holder, destroy);
    }

    /** Releases this object's hold on the native record now; no native may be called afterwards. */
    public void close() {
        release.close();
        peer = 0;
    }
}
