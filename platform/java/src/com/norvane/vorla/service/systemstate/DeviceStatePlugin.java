package com.norvane.vorla.service.systemstate;

import com.norvane.vorla.testing.TestControl;
import com.norvane.vorla.util.StringArrayList;

/**
 * The phone's device state as the native services read it: the static methods the device state
 * service calls (and the media service's device name), answered by the phone in {@link
 * FakeDeviceState}.
 */
public final class DeviceStatePlugin {
    /** One mobile network; the native side reads the fields. */
    public static final class MobileNetwork {
        public String id;
        public String name;
        public boolean ready;

        public MobileNetwork(String id, String name, boolean ready) {
            this.id = id;
            this.name = name;
            this.ready = ready;
        }
    }

    static {
        TestControl.registerReset(DeviceStatePlugin::reset);
    }

    private DeviceStatePlugin() {}

    public static String getDeviceName() {
        return FakeDeviceState.deviceName();
    }

    /** For tests and the demo; null is kept as null (the native side must cope with it). */
    public static void setDeviceName(String name) {
        FakeDeviceState.setDeviceName(name);
    }

    public static void reset() {
        FakeDeviceState.reset();
    }

    // ---------------------------------------------------------------- storage

    /** Free blocks of the internal (false) or external (true) storage. */
    public static long getFreeBlocks(boolean external) {
        return FakeDeviceState.freeBlocks(external);
    }

    /** The block count reported as the storage's total. */
    public static long getAvailableBlocks(boolean external) {
        return FakeDeviceState.totalBlocks(external);
    }

    public static long getBlockSize(boolean external) {
        return FakeDeviceState.blockSize(external);
    }

    /** Blocks available to the application on the file system holding the path. */
    public static long getAvailableBlocksPath(String path) {
        return FakeDeviceState.availableBlocksOfPath(path);
    }

    public static long getBlockSizePath(String path) {
        return FakeDeviceState.blockSizeOfPath(path);
    }

    // ---------------------------------------------------------------- battery and networks

    public static float getBatStatus() {
        return FakeDeviceState.batteryLevel();
    }

    public static boolean isCharging() {
        return FakeDeviceState.charging();
    }

    public static int getAndroidVersion() {
        return FakeDeviceState.androidVersion();
    }

    public static float accessNetworkStrength() {
        return FakeDeviceState.accessNetworkStrength();
    }

    public static float wifiSignalStrength() {
        return FakeDeviceState.wifiSignalStrength();
    }

    public static boolean hasTelephony() {
        return FakeDeviceState.telephony();
    }

    public static MobileNetwork[] getMobileNetworks() {
        return FakeDeviceState.mobileNetworks();
    }

    // ---------------------------------------------------------------- speaker, screen, wallpaper

    public static boolean getSpeaker() {
        return FakeDeviceState.speaker();
    }

    public static void setSpeaker(boolean on) {
        FakeDeviceState.setSpeaker(on);
    }

    public static int getScreenHeight() {
        return FakeDeviceState.screenHeight();
    }

    public static int getScreenWidth() {
        return FakeDeviceState.screenWidth();
    }

    /** Sets the home screen picture from the file; throws when it cannot be read. */
    public static void setWallpaper(String path) {
        FakeDeviceState.setWallpaper(path);
    }

    public static StringArrayList getContentLockList() {
        return FakeDeviceState.contentLockList();
    }

    /** The native service unloads. */
    public static void pluginUnloading() {
        FakeDeviceState.unloading();
    }
}
