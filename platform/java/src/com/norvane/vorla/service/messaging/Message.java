package com.norvane.vorla.service.messaging;

/**
 * Java face of one native text message of the texting plugin. Every read and write goes through
 * its natives. Addresses are written as "tel:..." or "mailto:..." and read back without the
 * protocol; setBody adds a part, so a message gets it once.
 */
public final class Message extends MessagingPeer {
    /** A new, empty native message. */
    public Message() {
        own(create(), Message::destroy);
    }

    /** Wraps a holder the native side made. */
    Message(long holder) {
        own(holder, Message::destroy);
    }

    native long create();

    static native void destroy(long holder);

    public native String folderId();

    public native void setFolderId(String value);

    public native String body();

    public native void setBody(String value);

    public native String source();

    public native void setSource(String value);

    public native String destination();

    public native void setDestination(String value);

    public native String sourceContactId();

    public native void setSourceContactId(String value);

    public native void setSourceName(String value);

    public native String sourceName();

    public native String destinationContactId();

    public native void setDestinationContactId(String value);

    public native void setDestinationName(String value);

    public native String destinationName();

    public native String id();

    public native void setId(String value);

    public native boolean isSent();

    public native void setSent(boolean value);

    public native boolean isRead();

    public native void setRead(boolean value);

    public native boolean isQueued();

    public native void setQueued(boolean value);

    public native String threadId();

    public native void setThreadId(String value);

    /** 1 sms, 2 mms. */
    public native int type();

    /** Only 1 and 2 are taken; any other value throws IllegalArgumentException. */
    public native void setType(int value);

    public native int timestamp();

    public native void setTimestamp(int value);

    public native String network();

    public native void setNetwork(String value);
}
