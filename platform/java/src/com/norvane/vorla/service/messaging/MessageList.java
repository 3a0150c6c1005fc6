package com.norvane.vorla.service.messaging;

/** Java face of one native page of messages of the texting plugin. */
public final class MessageList extends MessagingPeer {
    /** A new, empty native list. */
    public MessageList() {
        own(create(), MessageList::destroy);
    }

    /** Wraps a holder the native side made. */
    MessageList(long holder) {
        own(holder, MessageList::destroy);
    }

    native long create();

    static native void destroy(long holder);

    /** Appends the message; the list shares it, so the message may be closed afterwards. */
    public native void add(Message message);

    /** The number of all matches before paging. */
    public native void setEstimatedResultSize(int size);
}
