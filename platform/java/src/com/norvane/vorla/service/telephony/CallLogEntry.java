package com.norvane.vorla.service.telephony;

import com.norvane.vorla.util.NativeHolders;

/** Java face of one native call-log entry of the calls plugin. Every field lives in the native record. */
public final class CallLogEntry extends NativeHolders.Peer {
    /** A new, empty native entry. */
    public CallLogEntry() {
        hold(CallsPlugin.HOLDERS, create(), CallLogEntry::destroy);
    }

    /** Wraps a holder the native side made. */
    CallLogEntry(long holder) {
        hold(CallsPlugin.HOLDERS, holder, CallLogEntry::destroy);
    }

    native long create();

    static native void destroy(long holder);

    public native String id();

    public native void setId(String value);

    public native String source();

    public native void setSource(String value);

    public native String destination();

    public native void setDestination(String value);

    public native int flags();

    public native void setFlags(int value);

    public native int duration();

    public native void setDuration(int value);

    public native String sourceName();

    public native void setSourceName(String value);

    public native String destinationName();

    public native void setDestinationName(String value);

    public native long timestamp();

    public native void setTimestamp(long value);

    public native String sourceContactId();

    public native void setSourceContactId(String value);

    public native String destinationContactId();

    public native void setDestinationContactId(String value);

    public native String revision();

    public native void setRevision(String value);

    public native String network();

    public native void setNetwork(String value);
}
