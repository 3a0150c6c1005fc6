package com.norvane.vorla.service.telephony;

import com.norvane.vorla.util.NativeHolders;

/** Java face of one native page of call-log entries of the calls plugin. */
public final class CallLogList extends NativeHolders.Peer {
    /** A new, empty native page. */
    public CallLogList() {
        hold(CallsPlugin.HOLDERS, create(), CallLogList::destroy);
    }

    /** Wraps a holder the native side made. */
    CallLogList(long holder) {
        hold(CallsPlugin.HOLDERS, holder, CallLogList::destroy);
    }

    native long create();

    static native void destroy(long holder);

    /** Appends the entry's record; the page shares it, so the entry may be closed afterwards. */
    public native void add(CallLogEntry entry);

    /** The size of the whole result, not of this page. */
    public native void setEstimatedResultSize(int size);
}
