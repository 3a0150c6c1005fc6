package com.norvane.vorla.service;

/** Small queries of the service, answered by the security manager's library. */
public final class VorlaService {
    private VorlaService() {}

    /** "http://ADDRESS:PORT/" of the server network; null when the phone is offline. */
    public static native String doGetRootUrl();
    /** The SSID of the server network when it is Wi-Fi, else ""; null when offline. */
    public static native String doGetCurrentNetworkName();
    public static native void doGenerateSSLCertificate();
    public static native void doDeleteSSLCertificate(String name);
}
