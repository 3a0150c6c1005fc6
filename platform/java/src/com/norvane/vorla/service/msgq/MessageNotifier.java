package com.norvane.vorla.service.msgq;

import java.util.ArrayList;
import java.util.List;
import java.util.function.Consumer;

/**
 * Told by the queue store, on the thread that made the change, the id of a client whose unread
 * messages may have changed. The native notifier keeps this object reachable until the store lets
 * go of it and close() has been called.
 */
public class MessageNotifier extends StorePeer {
    private final Consumer<String> listener;
    private final List<String> heard = new ArrayList<>();
    private final List<String> threads = new ArrayList<>();

    /** A notifier that hands every client id to the listener (null: only records it). */
    public MessageNotifier(Consumer<String> listener) {
        this.listener = listener;
        own(create(), MessageNotifier::release);
    }

    public MessageNotifier() {
        this(null);
    }

    /** Wraps a holder the native side made. */
    MessageNotifier(long holder) {
        this.listener = null;
        own(holder, MessageNotifier::release);
    }

    private MessageNotifier(long holder, boolean shell) {
        this.listener = null;
        peer = holder;
    }

    /** Called by the store. */
    public void notify(String clientId) {
        synchronized (heard) {
            heard.add(clientId);
            threads.add(Thread.currentThread().getName());
            heard.notifyAll();
        }
        if (listener != null) {
            listener.accept(clientId);
        }
    }

    /** The client ids heard so far, in order. */
    public String[] heard() {
        synchronized (heard) {
            return heard.toArray(new String[0]);
        }
    }

    /** The names of the threads each id was heard on. */
    public String[] threads() {
        synchronized (heard) {
            return threads.toArray(new String[0]);
        }
    }

    /** Waits until at least n ids were heard; false when the time ran out first. */
    public boolean awaitHeard(int n, long millis) throws InterruptedException {
        long end = System.currentTimeMillis() + millis;
        synchronized (heard) {
            while (heard.size() < n) {
                long left = end - System.currentTimeMillis();
                if (left <= 0) {
                    return false;
                }
                heard.wait(left);
            }
            return true;
        }
    }

    private static void release(long holder) {
        new MessageNotifier(holder, true).destroy(holder);
    }

    native long create();

    native void destroy(long holder);
}
