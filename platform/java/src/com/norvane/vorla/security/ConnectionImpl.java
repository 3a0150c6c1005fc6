package com.norvane.vorla.security;

import java.lang.ref.Cleaner;

/** The Java peer of a native connection record: {@code peer} holds the address of the native handle. */
public class ConnectionImpl implements Connection {
    private long peer;
    private final Cleaner.Cleanable cleanable;

    /** A new native record: no network, HTTP allowed, expired. */
    public ConnectionImpl() {
        this(create());
    }

    /** Takes over a handle made by the native side. */
    ConnectionImpl(long peer) {
        this.peer = peer;
        this.cleanable = PeerHandle.register(this, peer, ConnectionImpl::destroy);
    }

    @Override
    public synchronized void close() {
        peer = 0;
        cleanable.clean();
    }

    private static native long create();
    private static native void destroy(long peer);

    @Override public native String getIpAddress();
    @Override public native void setConnectionProfile(boolean makePrivate);
    @Override public native String getName();
    @Override public native String getMacAddress();
    @Override public native boolean isWhiteListed();
    @Override public native boolean isBlackListed();
    @Override public native void setName(String name);
    @Override public native void setBlackListed(boolean on);
    @Override public native void setWhiteListed(boolean on);
    @Override public native Network getNetwork();
    @Override public native int getSecurityLevel();
    @Override public native long getExpirationTimestamp();
    @Override public native void setInfiniteExpiration();
    @Override public native void setShortExpiration();
    @Override public native void setLongExpiration();
    @Override public native long getLastAccessTime();
    @Override public native void setSecurityProfile(int profile);
    @Override public native boolean expiresOnStop();
    @Override public native void setExpiresOnStop(boolean on);
    @Override public native String userAgent();
    @Override public native void setUserAgent(String userAgent);
    @Override public native boolean localityUnknown();

    @Override
    public String toString() {
        return "Connection " + getIpAddress() + " " + getMacAddress() + " \"" + getName() + "\"";
    }
}
