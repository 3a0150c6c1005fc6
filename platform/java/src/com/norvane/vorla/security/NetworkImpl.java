package com.norvane.vorla.security;

import java.lang.ref.Cleaner;

/**
 * The Java peer of a native network record: {@code peer} holds the address of the native handle.
 * The statics answer the security manager's questions about the phone's networks from the fake
 * phone ({@link SecurityTestControl} sets them up).
 */
public class NetworkImpl implements Network {
    private long peer;
    private final Cleaner.Cleanable cleanable;

    /** A new, empty native record. */
    public NetworkImpl() {
        this(create());
    }

    /** Takes over a handle made by the native side. */
    NetworkImpl(long peer) {
        this.peer = peer;
        this.cleanable = PeerHandle.register(this, peer, NetworkImpl::destroy);
    }

    @Override
    public synchronized void close() {
        peer = 0;
        cleanable.clean();
    }

    private static native long create();
    private static native void destroy(long peer);

    @Override public native boolean isWhiteListed();
    @Override public native boolean isBlackListed();
    @Override public native boolean isInsecureWifi();
    @Override public native void setInsecureWifi(boolean on);
    @Override public native void setBlackListed(boolean on);
    @Override public native void setWhiteListed(boolean on);
    @Override public native long getExpirationTimestamp();
    @Override public native void setInfiniteExpiration();
    @Override public native void setShortExpiration();
    @Override public native void setLongExpiration();
    @Override public native long getLastAccessTime();
    @Override public native String getSsid();
    @Override public native void setSsid(String ssid);
    @Override public native String getBssid();
    @Override public native void setBssid(String bssid);
    @Override public native boolean loadIpAddressMacAddress();
    @Override public native String getInterfaceId();
    @Override public native void setInterfaceId(String id);
    @Override public native void setUp(boolean on);
    @Override public native boolean isUp();
    @Override public native boolean isWiFiAssociated();
    @Override public native void setWiFiAssociated(boolean on);
    @Override public native boolean isWiFi();
    @Override public native void setWiFi(boolean on);
    @Override public native float getWiFiSignalStrength();
    @Override public native void setWiFiSignalStrength(float strength);
    @Override public native int getIpAddress();
    @Override public native void setIpAddress(int address);
    @Override public native byte[] getMacAddress();
    @Override public native void setMacAddress(byte[] mac);
    @Override public native void setLoopback(boolean on);
    @Override public native boolean isLoopback();
    @Override public native void setPointToPoint(boolean on);
    @Override public native boolean isPointToPoint();
    @Override public native boolean isDeletable();

    /** The dotted text of an address in the {@link #getIpAddress()} form. */
    public static String dotted(int address) {
        return (address & 0xff) + "." + ((address >>> 8) & 0xff) + "." + ((address >>> 16) & 0xff) + "."
                + ((address >>> 24) & 0xff);
    }

    /** The {@link #getIpAddress()} form of a dotted address. */
    public static int address(String dotted) {
        String[] parts = dotted.split("\\.", -1);
        if (parts.length != 4) {
            throw new IllegalArgumentException("not a dotted address: " + dotted);
        }
        int v = 0;
        for (int i = 0; i < 4; i++) {
            int b = Integer.parseInt(parts[i]);
            if (b < 0 || b > 255) {
                throw new IllegalArgumentException("not a dotted address: " + dotted);
            }
            v |= b << (8 * i);
        }
        return v;
    }

    /** The Wi-Fi network that is up, or null (called by the security manager, any thread). */
    static NetworkImpl upWiFiNetwork() {
        return SecurityTestControl.wifiNetworkForNative();
    }

    /** The network on which the server is reached (called by the security manager, any thread). */
    static NetworkImpl findServerNetwork() {
        return SecurityTestControl.serverNetworkForNative();
    }
}
