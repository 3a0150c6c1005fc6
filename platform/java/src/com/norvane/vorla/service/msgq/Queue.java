package com.norvane.vorla.service.msgq;

/** Java face of one native queue record of the queue store; every field lives on the native side. */
public final class Queue extends StorePeer {
    /** A new native queue: empty texts, zero numbers, not persistent. */
    public Queue() {
        own(create(), Queue::release);
    }

    /** Wraps a holder the native side made. */
    Queue(long holder) {
        own(holder, Queue::release);
    }

    private Queue(long holder, boolean shell) {
        peer = holder;
    }

    private static void release(long holder) {
        new Queue(holder, true).destroy(holder);
    }

    native long create();

    native void destroy(long holder);

    public native String id();

    public native void setId(String value);

    public native String creatorClientId();

    public native void setCreatorClientId(String value);

    public native int defaultMessageFlags();

    public native void setDefaultMessageFlags(int value);

    public native int defaultMessageTimeOut();

    public native void setDefaultMessageTimeOut(int value);

    public native String acknoledgmentQueueId();

    public native void setAcknoledgmentQueueId(String value);

    public native String nacknoledgmentQueueId();

    public native void setNacknoledgmentQueueId(String value);

    public native String subscriptionQueueId();

    public native void setSubscriptionQueueId(String value);

    public native int autoUnsubscribeTimeout();

    public native void setAutoUnsubscribeTimeout(int value);

    public native String ownerToken();

    public native void setOwnerToken(String value);

    public native String publisherToken();

    public native void setPublisherToken(String value);

    public native String subscriberToken();

    public native void setSubscriberToken(String value);

    public native boolean persistent();

    public native void setPersistent(boolean value);

    public native String unsubscribeMessageBody();

    public native void setUnsubscribeMessageBody(String value);
}
