package com.norvane.vorla.security;

/** A network the phone is or was on, as the security manager keeps it. */
public interface Network extends AutoCloseable {
    boolean isWhiteListed();
    boolean isBlackListed();
    boolean isInsecureWifi();
    void setInsecureWifi(boolean on);
    void setBlackListed(boolean on);
    void setWhiteListed(boolean on);
    long getExpirationTimestamp();
    void setInfiniteExpiration();
    void setShortExpiration();
    void setLongExpiration();
    long getLastAccessTime();
    String getSsid();
    /** @throws IllegalArgumentException "Unable to parse SSID" for more than 32 characters */
    void setSsid(String ssid);
    String getBssid();
    /** @throws IllegalArgumentException "Unable to parse MACAddress" */
    void setBssid(String bssid);
    boolean loadIpAddressMacAddress();
    String getInterfaceId();
    /** @throws IllegalArgumentException "Unable to parse InterfaceId" for more than 15 characters */
    void setInterfaceId(String id);
    void setUp(boolean on);
    boolean isUp();
    boolean isWiFiAssociated();
    void setWiFiAssociated(boolean on);
    boolean isWiFi();
    void setWiFi(boolean on);
    float getWiFiSignalStrength();
    void setWiFiSignalStrength(float strength);
    /** The address with the first byte of its dotted form in the lowest 8 bits. */
    int getIpAddress();
    void setIpAddress(int address);
    byte[] getMacAddress();
    void setMacAddress(byte[] mac);
    void setLoopback(boolean on);
    boolean isLoopback();
    void setPointToPoint(boolean on);
    boolean isPointToPoint();
    boolean isDeletable();

    /** Frees the native record's handle; the object must not be used afterwards. */
    @Override
    void close();
}
