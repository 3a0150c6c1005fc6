package com.norvane.vorla.service.msgq;

/** Java face of one native message record of the queue store; every field lives on the native side. */
public final class Message extends StorePeer {
    public static final int TYPE_MESSAGE = 0;
    public static final int TYPE_ACK = 1;
    public static final int TYPE_NACK = 2;
    public static final int FLAG_ACK = 1;
    public static final int FLAG_NACK = 2;

    /** A new native message. */
    public Message() {
        own(create(), Message::release);
    }

    /** Wraps a holder the native side made. */
    Message(long holder) {
        own(holder, Message::release);
    }

    private Message(long holder, boolean shell) {
        peer = holder;
    }

    private static void release(long holder) {
        new Message(holder, true).destroy(holder);
    }

    native long create();

    native void destroy(long holder);

    public native String id();

    public native void setId(String value);

    public native String senderClientId();

    public native void setSenderClientId(String value);

    public native int type();

    public native void setType(int value);

    public native String queueId();

    public native void setQueueId(String value);

    public native String acknowledgedMsgId();

    public native void setAcknowledgedMsgId(String value);

    public native int expirationTimestamp();

    public native void setExpirationTimestamp(int value);

    public native int creationTimestamp();

    public native void setCreationTimestamp(int value);

    public native String text();

    public native void setText(String value);

    public native int flags();

    public native void setFlags(int value);
}
