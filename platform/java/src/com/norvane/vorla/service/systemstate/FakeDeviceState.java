package com.norvane.vorla.service.systemstate;

import com.norvane.vorla.testing.TestControl;
import com.norvane.vorla.util.CallJournal;
import com.norvane.vorla.util.HandedPaths;
import com.norvane.vorla.util.StringArrayList;
import java.io.File;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.FileStore;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * The phone's device state in memory, set by tests and the demo: battery, signal strengths,
 * storage figures, speaker, screen, wallpaper, device name, content lock list, telephony and
 * mobile networks. The storage of a path is measured on the real file system. It records every
 * call the native side makes ("method arg", one a line) and can be told to throw or to answer null
 * once.
 */
public final class FakeDeviceState {
    private static final String DEFAULT_NAME = "Vorla Phone";

    /** Figures of one storage: fixed, or measured on the folder's file system when one is set. */
    private static final class Storage {
        long total;
        long free;
        long blockSize;
        String folder;

        Storage(long total, long free, long blockSize) {
            this.total = total;
            this.free = free;
            this.blockSize = blockSize;
        }
    }

    private static final CallJournal JOURNAL = new CallJournal();
    private static String deviceName = DEFAULT_NAME;
    private static float batteryLevel;
    private static boolean charging;
    private static int androidVersion;
    private static float accessNetworkStrength;
    private static float wifiSignalStrength;
    private static boolean telephony;
    private static boolean speaker;
    private static int screenHeight;
    private static int screenWidth;
    private static String wallpaper;
    private static long wallpaperBytes;
    private static Storage internal;
    private static Storage external;
    private static final List<String> CONTENT_LOCK = new ArrayList<>();
    private static final List<DeviceStatePlugin.MobileNetwork> NETWORKS = new ArrayList<>();
    private static int unloadings;

    static {
        reset();
        TestControl.registerReset(FakeDeviceState::reset);
    }

    private FakeDeviceState() {}

    /** A charged phone with telephony, the speaker off, no wallpaper, lists empty, nothing recorded. */
    public static synchronized void reset() {
        JOURNAL.clear();
        deviceName = DEFAULT_NAME;
        batteryLevel = 0.85f;
        charging = true;
        androidVersion = 8;
        accessNetworkStrength = 0.75f;
        wifiSignalStrength = 0.5f;
        telephony = true;
        speaker = false;
        screenHeight = 800;
        screenWidth = 480;
        wallpaper = null;
        wallpaperBytes = -1;
        internal = new Storage(2000, 1000, 4096);
        external = new Storage(8000, 6000, 32768);
        CONTENT_LOCK.clear();
        NETWORKS.clear();
    }

    // ---------------------------------------------------------------- control

    public static synchronized void setDeviceName(String name) {
        deviceName = name;
    }

    public static synchronized void setBattery(float level, boolean isCharging) {
        batteryLevel = level;
        charging = isCharging;
    }

    public static synchronized void setAndroidVersion(int version) {
        androidVersion = version;
    }

    public static synchronized void setSignalStrengths(float access, float wifi) {
        accessNetworkStrength = access;
        wifiSignalStrength = wifi;
    }

    public static synchronized void setTelephony(boolean present) {
        telephony = present;
    }

    public static synchronized void setScreen(int height, int width) {
        screenHeight = height;
        screenWidth = width;
    }

    /** Fixed figures of the internal (false) or external (true) storage. */
    public static synchronized void setStorage(boolean ext, long total, long free, long blockSize) {
        Storage s = new Storage(total, free, blockSize);
        if (ext) {
            external = s;
        } else {
            internal = s;
        }
    }

    /** The storage's figures from now on are those of the folder's file system. */
    public static synchronized void setStorageFolder(boolean ext, String folder) {
        (ext ? external : internal).folder = folder;
    }

    public static synchronized void addContentLockEntry(String entry) {
        CONTENT_LOCK.add(entry);
    }

    public static synchronized void addMobileNetwork(String id, String name, boolean ready) {
        NETWORKS.add(new DeviceStatePlugin.MobileNetwork(id, name, ready));
    }

    /** The next call of the method throws an IllegalStateException (see failNextArray for asArray). */
    public static void failNext(String method) {
        JOURNAL.failNext(method);
    }

    /** The next call answers null (getDeviceName, getContentLockList, getMobileNetworks, asArray). */
    public static void nullNext(String method) {
        JOURNAL.nullNext(method);
    }

    /** Every call answered since the last reset, one a line. */
    public static String calls() {
        return JOURNAL.text();
    }

    /** The wallpaper's path, or null when none was set. */
    public static synchronized String wallpaper() {
        return wallpaper;
    }

    /** The bytes of the picture when it was set; -1 when none was. */
    public static synchronized int wallpaperBytes() {
        return (int) Math.min(wallpaperBytes, Integer.MAX_VALUE);
    }

    public static synchronized boolean speakerOn() {
        return speaker;
    }

    public static synchronized int unloadings() {
        return unloadings;
    }

    /** The demo phone: its storage is the phone folder's file system, with two networks. */
    public static synchronized void seedDemo(File phoneFolder) {
        setStorageFolder(false, phoneFolder.getPath());
        setStorageFolder(true, phoneFolder.getPath());
        addMobileNetwork("310260", "Vorla \"Mobile\"", true);
        addMobileNetwork("310410", "Roaming partner", false);
        addContentLockEntry("/sdcard/DCIM/private");
    }

    // ---------------------------------------------------------------- the plugin's calls

    private static void enter(String method, Object... args) {
        JOURNAL.record(method, args);
        JOURNAL.failIfAsked(method);
    }

    static synchronized String deviceName() {
        enter("getDeviceName");
        return JOURNAL.nullAsked("getDeviceName") ? null : deviceName;
    }

    static synchronized float batteryLevel() {
        enter("getBatStatus");
        return batteryLevel;
    }

    static synchronized boolean charging() {
        enter("isCharging");
        return charging;
    }

    static synchronized int androidVersion() {
        enter("getAndroidVersion");
        return androidVersion;
    }

    static synchronized float accessNetworkStrength() {
        enter("accessNetworkStrength");
        return accessNetworkStrength;
    }

    static synchronized float wifiSignalStrength() {
        enter("wifiSignalStrength");
        return wifiSignalStrength;
    }

    static synchronized boolean telephony() {
        enter("hasTelephony");
        return telephony;
    }

    static synchronized boolean speaker() {
        enter("getSpeaker");
        return speaker;
    }

    static synchronized void setSpeaker(boolean on) {
        enter("setSpeaker", on);
        speaker = on;
    }

    static synchronized int screenHeight() {
        enter("getScreenHeight");
        return screenHeight;
    }

    static synchronized int screenWidth() {
        enter("getScreenWidth");
        return screenWidth;
    }

    static synchronized void setWallpaper(String path) {
        enter("setWallpaper", HandedPaths.nameOf(path));
        // Read through the name handed, known by where it lies.
        File picture = new File(path);
        if (!picture.isFile() || !picture.canRead()) {
            throw new IllegalArgumentException("no picture at " + path);
        }
        try {
            wallpaperBytes = Files.readAllBytes(picture.toPath()).length;
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
        wallpaper = HandedPaths.nameOf(path);
    }

    static synchronized long freeBlocks(boolean ext) {
        enter("getFreeBlocks", ext);
        Storage s = ext ? external : internal;
        if (s.folder == null) {
            return s.free;
        }
        FileStore store = storeOf(s.folder);
        return measure(() -> store.getUnallocatedSpace() / store.getBlockSize());
    }

    static synchronized long totalBlocks(boolean ext) {
        enter("getAvailableBlocks", ext);
        Storage s = ext ? external : internal;
        if (s.folder == null) {
            return s.total;
        }
        // The phone answers this call with the file system's whole size, as the total it reports.
        FileStore store = storeOf(s.folder);
        return measure(() -> store.getTotalSpace() / store.getBlockSize());
    }

    static synchronized long blockSize(boolean ext) {
        enter("getBlockSize", ext);
        Storage s = ext ? external : internal;
        if (s.folder == null) {
            return s.blockSize;
        }
        FileStore store = storeOf(s.folder);
        return measure(store::getBlockSize);
    }

    static synchronized long availableBlocksOfPath(String path) {
        enter("getAvailableBlocksPath", HandedPaths.nameOf(path));
        FileStore store = storeOf(path);
        return measure(() -> store.getUsableSpace() / store.getBlockSize());
    }

    static synchronized long blockSizeOfPath(String path) {
        enter("getBlockSizePath", HandedPaths.nameOf(path));
        return measure(storeOf(path)::getBlockSize);
    }

    static synchronized StringArrayList contentLockList() {
        enter("getContentLockList");
        if (JOURNAL.nullAsked("getContentLockList")) {
            return null;
        }
        final boolean failArray = JOURNAL.nullAsked("asArray-throws");
        final boolean nullArray = JOURNAL.nullAsked("asArray");
        StringArrayList list = new StringArrayList() {
            @Override
            public synchronized String[] asArray() {
                if (failArray) {
                    throw new IllegalStateException("asArray failed as asked");
                }
                return nullArray ? null : super.asArray();
            }
        };
        for (String entry : CONTENT_LOCK) {
            list.add(entry);
        }
        return list;
    }

    /** The next content lock list throws from asArray. */
    public static void failNextArray() {
        JOURNAL.nullNext("asArray-throws");
    }

    static synchronized DeviceStatePlugin.MobileNetwork[] mobileNetworks() {
        enter("getMobileNetworks");
        if (JOURNAL.nullAsked("getMobileNetworks")) {
            return null;
        }
        return NETWORKS.toArray(new DeviceStatePlugin.MobileNetwork[0]);
    }

    static synchronized void unloading() {
        unloadings++;
        enter("pluginUnloading");
    }

    // ---------------------------------------------------------------- the real file system

    private interface Measure {
        long get() throws IOException;
    }

    private static FileStore storeOf(String path) {
        try {
            return Files.getFileStore(Paths.get(path));
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    private static long measure(Measure m) {
        try {
            return m.get();
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }
}
