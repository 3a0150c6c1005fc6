package com.norvane.vorla.security;

import com.norvane.vorla.testing.TestControl;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * Test-only control of the security manager's fake phone: the server and Wi-Fi networks the
 * phone reports, the browser's user id, and the questions and access events the security manager
 * sends, with call counts and modes that make the application fail.
 */
public final class SecurityTestControl {
    /** How the server network is answered. */
    public enum ServerMode { PHONE, SET, NULL, THROW }

    private static final LinkedBlockingQueue<Connection> QUESTIONS = new LinkedBlockingQueue<>();
    private static final List<Integer> EVENTS = new ArrayList<>();

    private static boolean recording;
    private static boolean throwOnQuestion;
    private static int questionCalls;

    private static boolean throwOnEvent;

    private static int browserUid = 10042;
    private static boolean throwOnBrowserUid;
    private static int browserUidCalls;

    private static ServerMode serverMode = ServerMode.PHONE;
    private static NetworkImpl serverNetwork;
    private static NetworkImpl phoneNetwork;
    private static int serverNetworkCalls;

    private static NetworkImpl wifiNetwork;
    private static boolean throwOnWifi;
    private static int wifiCalls;

    static {
        TestControl.registerReset(SecurityTestControl::reset);
    }

    private SecurityTestControl() {}

    /** Back to a known state; questions are recorded for the test from now on. */
    public static synchronized void reset() {
        for (Connection c : QUESTIONS) {
            c.close();
        }
        QUESTIONS.clear();
        EVENTS.clear();
        recording = true;
        throwOnQuestion = false;
        questionCalls = 0;
        throwOnEvent = false;
        browserUid = 10042;
        throwOnBrowserUid = false;
        browserUidCalls = 0;
        serverMode = ServerMode.PHONE;
        serverNetwork = null;
        if (phoneNetwork != null) {
            phoneNetwork.close();
            phoneNetwork = null;
        }
        serverNetworkCalls = 0;
        wifiNetwork = null;
        throwOnWifi = false;
        wifiCalls = 0;
    }

    // ------------------------------------------------------------ questions

    /** Questions are queued for {@link #nextQuestion} instead of being answered by the policy. */
    public static synchronized void setRecording(boolean on) {
        recording = on;
    }

    public static synchronized void setThrowOnQuestion(boolean on) {
        throwOnQuestion = on;
    }

    public static synchronized int questionCalls() {
        return questionCalls;
    }

    /** The oldest question not taken yet, waiting up to the time; null when none came. */
    public static Connection nextQuestion(double seconds) throws InterruptedException {
        return QUESTIONS.poll((long) (seconds * 1000), TimeUnit.MILLISECONDS);
    }

    public static int pendingQuestions() {
        return QUESTIONS.size();
    }

    /**
     * Answers a question as the user would: the profile, then the submission. The security manager
     * keeps a copy of the answer, so the question's native record is freed here, while the
     * security manager's library is surely loaded.
     */
    public static void answer(Connection question, int profile) {
        question.setSecurityProfile(profile);
        SecurityManagerImpl.instance().submitChallange(question);
        question.close();
    }

    /** Answers without deciding anything (the user dismissed the question). */
    public static void dismiss(Connection question) {
        SecurityManagerImpl.instance().submitChallange(question);
        question.close();
    }

    /** The words the phone's user would be asked about the client. */
    public static String questionText(Connection question) {
        return SecurityManagerImpl.question(question);
    }

    static boolean takeQuestion(Connection c) {
        synchronized (SecurityTestControl.class) {
            questionCalls++;
            if (throwOnQuestion) {
                throw new IllegalStateException("askUser fails for the test");
            }
            if (!recording) {
                return false;
            }
        }
        QUESTIONS.add(c);
        return true;
    }

    // ------------------------------------------------------------ access events

    public static synchronized void setThrowOnEvent(boolean on) {
        throwOnEvent = on;
    }

    public static synchronized int[] accessEvents() {
        int[] r = new int[EVENTS.size()];
        for (int i = 0; i < r.length; i++) {
            r[i] = EVENTS.get(i);
        }
        return r;
    }

    public static synchronized int accessEventCount() {
        return EVENTS.size();
    }

    static synchronized void accessEventForNative(int value) {
        EVENTS.add(value);
        if (throwOnEvent) {
            throw new IllegalStateException("fireAccessEvent fails for the test");
        }
    }

    // ------------------------------------------------------------ browser

    public static synchronized void setBrowserUid(int uid, boolean fail) {
        browserUid = uid;
        throwOnBrowserUid = fail;
    }

    public static synchronized int browserUidCalls() {
        return browserUidCalls;
    }

    static synchronized int browserUidForNative() {
        browserUidCalls++;
        if (throwOnBrowserUid) {
            throw new IllegalStateException("getBrowserUid fails for the test");
        }
        return browserUid;
    }

    // ------------------------------------------------------------ networks

    /** The network the server is reached on; null means the phone is offline. */
    public static synchronized void setServerNetwork(NetworkImpl network) {
        serverNetwork = network;
        serverMode = network == null ? ServerMode.NULL : ServerMode.SET;
    }

    public static synchronized void setServerMode(ServerMode mode) {
        serverMode = mode;
    }

    public static synchronized int serverNetworkCalls() {
        return serverNetworkCalls;
    }

    static synchronized NetworkImpl serverNetworkForNative() {
        serverNetworkCalls++;
        switch (serverMode) {
            case SET:
                return serverNetwork;
            case NULL:
                return null;
            case THROW:
                throw new IllegalStateException("findServerNetwork fails for the test");
            default:
                return phoneNetwork();
        }
    }

    /**
     * The fake phone's own server network: the interface named by the system property
     * "vorla.serverInterface" (loopback by default), with its real address.
     */
    private static NetworkImpl phoneNetwork() {
        if (phoneNetwork == null) {
            String name = System.getProperty("vorla.serverInterface", "lo");
            NetworkImpl n = new NetworkImpl();
            n.setInterfaceId(name);
            n.loadIpAddressMacAddress();
            n.setUp(true);
            n.setLoopback(name.equals("lo"));
            phoneNetwork = n;
        }
        return phoneNetwork;
    }

    /** The Wi-Fi network that is up; null for none. */
    public static synchronized void setWifiNetwork(NetworkImpl network) {
        wifiNetwork = network;
    }

    public static synchronized void setThrowOnWifi(boolean on) {
        throwOnWifi = on;
    }

    public static synchronized int wifiCalls() {
        return wifiCalls;
    }

    static synchronized NetworkImpl wifiNetworkForNative() {
        wifiCalls++;
        if (throwOnWifi) {
            throw new IllegalStateException("upWiFiNetwork fails for the test");
        }
        return wifiNetwork;
    }
}
