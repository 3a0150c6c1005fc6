package com.norvane.vorla.security;

/** A client of the web service, as the security manager sees it. */
public interface Connection extends AutoCloseable {
    int SECURITY_LEVEL_LOW = 0;
    int SECURITY_LEVEL_MEDIUM = 1;
    int SECURITY_LEVEL_HIGH = 2;

    String getIpAddress();
    void setConnectionProfile(boolean makePrivate);
    String getName();
    String getMacAddress();
    boolean isWhiteListed();
    boolean isBlackListed();
    void setName(String name);
    void setBlackListed(boolean on);
    void setWhiteListed(boolean on);
    /** A new object sharing this connection's network; null when it has none. */
    Network getNetwork();
    int getSecurityLevel();
    long getExpirationTimestamp();
    void setInfiniteExpiration();
    void setShortExpiration();
    void setLongExpiration();
    long getLastAccessTime();
    /** Profiles 0 to 5; any other value is refused with an exception. */
    void setSecurityProfile(int profile);
    boolean expiresOnStop();
    void setExpiresOnStop(boolean on);
    String userAgent();
    void setUserAgent(String userAgent);
    /**
     * True for a client outside loopback of which the phone cannot tell whether it is a process
     * of this machine (neither the machine's addresses nor its sockets could be read).
     */
    boolean localityUnknown();

    /** Frees the native record's handle; the object must not be used afterwards. */
    @Override
    void close();
}
