package com.norvane.vorla.service.systemstate;

import com.norvane.vorla.testing.TestControl;

/** The phone's device state as the native services read it. */
public final class DeviceStatePlugin {
    private static final String DEFAULT_NAME = "Vorla Phone";
    private static volatile String deviceName = DEFAULT_NAME;

    static {
        TestControl.registerReset(DeviceStatePlugin::reset);
    }

    private DeviceStatePlugin() {}

    public static String getDeviceName() {
        return deviceName;
    }

    /** For tests and the demo; null is kept as null (the native side must cope with it). */
    public static void setDeviceName(String name) {
        deviceName = name;
    }

    public static void reset() {
        deviceName = DEFAULT_NAME;
    }
}
