package com.norvane.vorla.service.discovery;

/**
 * Discovery of the phone by desktop software on the same network: SSDP announcements and the
 * UPnP description document. The natives are registered by the announcer library when it loads.
 */
public final class Discovery {
    /** Values of {@link #getState()}. */
    public static final int IDLE = 0;
    public static final int STARTING = 1;
    public static final int RUNNING = 2;
    public static final int STOPPING = 3;
    public static final int STOPPED = 4;

    private Discovery() {}

    /** Starts announcing; false while running, busy, or when the phone has no server network. */
    public static native boolean start();

    /** Gives the running announcer the current address; false when it is not running. */
    public static native boolean update();

    /** Says byebye and stops; blocks until the announcer's thread has ended. */
    public static native boolean stop();

    /** Drops the discovery object (it must be stopped first); the next call makes a new one. */
    public static native void destroy();

    public static native int getState();

    public static native void setManufacturer(String value);

    public static native void setModelName(String value);

    public static native void setModelNumber(String value);

    public static native void setApplicationName(String value);

    public static native void setDeviceDescription(String value);

    public static native void setUserFriendlyName(String value);
}
