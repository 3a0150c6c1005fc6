package com.norvane.vorla.app;

import com.norvane.vorla.service.NativeComponents;
import com.norvane.vorla.service.httphost.HttpHostJNI;
import java.io.File;
import java.net.Inet4Address;
import java.net.InetAddress;
import java.net.NetworkInterface;
import java.net.SocketException;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Comparator;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/** The demo: the application's start-up on a computer instead of a phone. */
public final class Main {
    static final int EXIT_USAGE = 2;
    static final String USAGE = "usage: Main [--data DIR] [--lib DIR] [--policy ask|accept|reject]";

    /** The parsed command line. */
    public static final class Options {
        public String data;
        public String lib;
        public Phone.Policy policy = Phone.Policy.ASK;
    }

    private Main() {}

    /** Throws IllegalArgumentException with a message for the user on a bad command line. */
    public static Options parse(String[] args) {
        Options o = new Options();
        for (int i = 0; i < args.length; i++) {
            String a = args[i];
            String value;
            int eq = a.indexOf('=');
            String name = eq > 0 && a.startsWith("--") ? a.substring(0, eq) : a;
            if (!name.equals("--data") && !name.equals("--lib") && !name.equals("--policy")) {
                throw new IllegalArgumentException("unknown argument \"" + a + "\"");
            }
            if (eq > 0 && a.startsWith("--")) {
                value = a.substring(eq + 1);
            } else if (i + 1 < args.length) {
                value = args[++i];
            } else {
                throw new IllegalArgumentException(name + " needs a value");
            }
            if (value.isEmpty()) {
                throw new IllegalArgumentException(name + " needs a value");
            }
            switch (name) {
                case "--data":
                    o.data = value;
                    break;
                case "--lib":
                    o.lib = value;
                    break;
                default:
                    o.policy = Phone.Policy.parse(value);
                    break;
            }
        }
        if (o.data == null) {
            o.data = System.getProperty(Phone.DATA_PROPERTY, ".");
        }
        if (o.lib == null) {
            // On the phone the libraries live in the application's data folder.
            o.lib = o.data;
        }
        return o;
    }

    /** Fills the demo phone's stores (contacts, texts, call log, bookmarks, device) from its folder. */
    static void seedDemoPhone(File phoneFolder) {
        try {
            com.norvane.vorla.service.phonebook.FakeAddressBook.seedDemo(phoneFolder);
            com.norvane.vorla.service.messaging.FakeMessageStore.seedDemo(phoneFolder);
            com.norvane.vorla.service.telephony.FakeTelephony.seedDemo(phoneFolder);
            com.norvane.vorla.service.browser.FakeBookmarks.seedDemo(phoneFolder);
            com.norvane.vorla.service.systemstate.FakeDeviceState.seedDemo(phoneFolder);
        } catch (java.io.IOException | RuntimeException e) {
            System.err.println("demo: the phone's samples could not all be loaded: " + e.getMessage());
        }
    }

    public static void main(String[] args) throws InterruptedException {
        Options o;
        try {
            o = parse(args);
        } catch (IllegalArgumentException e) {
            System.err.println(e.getMessage());
            System.err.println(USAGE);
            System.exit(EXIT_USAGE);
            return;
        }
        // The JVM took the encoding of file names from its locale as it started, and no option
        // changes it: any other than UTF-8 would turn names that are not ASCII into others.
        String names = System.getProperty("sun.jnu.encoding");
        if (!"UTF-8".equals(names)) {
            System.err.println("Cannot start: this JVM names files in " + names + ", not UTF-8, as its locale"
                    + " (LANG, LC_CTYPE, LC_ALL) says; start java in a UTF-8 locale, LC_ALL=C.UTF-8 for one"
                    + " (tools/demo sees to it)");
            System.exit(EXIT_USAGE);
            return;
        }
        Phone.setDataFolder(o.data);
        Phone.setPolicy(o.policy);
        seedDemoPhone(new File(Phone.phoneFolder()));

        File host = new File(o.lib, "libhttphost.so");
        if (!host.isFile()) {
            System.err.println("Cannot start: " + host.getAbsolutePath()
                    + " does not exist (build the project, or give its library folder with --lib DIR)");
            System.exit(EXIT_USAGE);
            return;
        }
        try {
            System.load(host.getAbsolutePath());
        } catch (UnsatisfiedLinkError e) {
            System.err.println("Cannot load " + host.getAbsolutePath() + ": " + e.getMessage());
            System.exit(EXIT_USAGE);
            return;
        }
        NativeComponents.init(Main.class.getClassLoader());

        // The hook is in place before anything starts: a signal at any moment stops what has
        // started, in order, and never lets the process end with the libraries' threads running.
        final Lifecycle life = new Lifecycle(o);
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            if (life.beginStop()) {
                System.err.println("Stopping...");
                life.stopAll();
            } else {
                // The main thread is stopping everything already.
                life.awaitStopped();
            }
        }, "vorla-shutdown"));

        final String failure = life.startAll();
        if (life.isStopping() && failure == null) {
            // A signal came during the start: the shutdown hook stops what started, and ends the
            // process.
            life.awaitStopped();
            return;
        }
        if (failure != null) {
            System.err.println("Cannot start the server: " + failure);
            if (life.beginStop()) {
                life.stopAll();
            }
            System.exit(1);
            return;
        }
        // Said only now that the server answers: a start that fails never says it serves.
        String url = openableUrls(System.getProperty(SERVING_URL_PROPERTY, ""));
        System.err.println("Serving " + (url.isEmpty() ? "" : "on " + url + " from ") + o.data + " (policy "
                + o.policy + "); Ctrl-C stops.");
        // The shutdown hook stops everything on a signal; this thread watches for a server that
        // ends without being asked (killed, crashed), which leaves the phone unreachable.
        while (!life.awaitStopped(WATCH_MILLIS)) {
            if (!HttpHostJNI.isRunning() && life.beginStop()) {
                System.err.println("The web server ended on its own: the phone is not served any more (see "
                        + serverErrorLog(o) + "). Stopping.");
                life.stopAll();
                System.exit(EXIT_SERVER_ENDED);
                return;
            }
        }
    }

    static final int EXIT_SERVER_ENDED = 3;
    /** The address the server is reached at, as the demo names it, for the line saying it serves. */
    static final String SERVING_URL_PROPERTY = "vorla.servingUrl";
    static final long WATCH_MILLIS = 200;

    static final String EVERY_ADDRESS = "http://0.0.0.0:";

    /**
     * The URLs a browser opens for the server at url: bound to every address (0.0.0.0), each IPv4
     * address of the interfaces that are up (the server's), joined by ", "; url itself otherwise.
     */
    static String openableUrls(String url) {
        if (!url.startsWith(EVERY_ADDRESS)) {
            return url;
        }
        String portAndPath = url.substring(EVERY_ADDRESS.length());
        List<String> urls = new ArrayList<>();
        try {
            List<NetworkInterface> interfaces = Collections.list(NetworkInterface.getNetworkInterfaces());
            interfaces.sort(Comparator.comparingInt(NetworkInterface::getIndex));
            for (NetworkInterface i : interfaces) {
                if (!i.isUp()) {
                    continue;
                }
                for (InetAddress a : Collections.list(i.getInetAddresses())) {
                    if (a instanceof Inet4Address) {
                        urls.add("http://" + a.getHostAddress() + ":" + portAndPath);
                    }
                }
            }
        } catch (SocketException | RuntimeException e) {
            // No list of interfaces: the address as bound is all there is to say.
        }
        return urls.isEmpty() ? url : String.join(", ", urls);
    }

    /** Where lighttpd writes its errors: VORLA_LOG, else the data folder's tmp. */
    static String serverErrorLog(Options o) {
        String folder = System.getenv("VORLA_LOG");
        if (folder == null || folder.isEmpty()) {
            folder = new File(o.data, "tmp").getPath();
        }
        return new File(folder, "lighttpd-error.log").getPath();
    }

    /**
     * The start of everything, and its one stop by whichever comes first: a signal's shutdown
     * hook, the watcher, or a failed start. Starting and stopping never overlap, but for the
     * server's start, which a stop cuts short: it may wait long for a server that does not come
     * to answer, and a signal must end the process within seconds whatever the state.
     */
    static final class Lifecycle {
        private final Options options;
        private boolean stopping;
        private boolean hostStarted;
        private boolean discoveryStarted;
        private final CountDownLatch stopped = new CountDownLatch(1);

        Lifecycle(Options options) {
            this.options = options;
        }

        /**
         * The server, then the security manager, then discovery. null when all is running (or a
         * stop came first); otherwise why the server did not start.
         */
        String startAll() {
            synchronized (this) {
                if (stopping) {
                    return null;
                }
                hostStarted = true;
            }
            // Returns once the server answers, or throws why it did not start. Outside the lock:
            // a stop that comes meanwhile ends its wait (the host runs start and stop in turn).
            String failure = null;
            try {
                HttpHostJNI.start();
            } catch (RuntimeException | UnsatisfiedLinkError e) {
                failure = e.getMessage();
            }
            return startTheRest(failure);
        }

        private synchronized String startTheRest(String failure) {
            if (stopping) {
                return null;
            }
            if (failure != null) {
                return failure;
            }
            try {
                if (!HttpHostJNI.isRunning()) {
                    return "the web server ended during its start (see " + serverErrorLog(options) + ")";
                }
                // The security manager's natives arrive with the container, which the start loads;
                // until its thread runs, clients wait for their answer.
                com.norvane.vorla.security.SecurityManagerImpl.instance().start();
            } catch (RuntimeException | UnsatisfiedLinkError e) {
                return e.getMessage();
            }
            // Announced only now that the description document can be fetched.
            discoveryStarted = true;
            try {
                if (!com.norvane.vorla.service.discovery.Discovery.start()) {
                    System.err.println("Discovery did not start (no server network): the phone is not announced.");
                }
            } catch (RuntimeException e) {
                System.err.println("Discovery did not start (" + e.getMessage() + "): the phone is not announced.");
            }
            return null;
        }

        /** True once a stop has begun. */
        synchronized boolean isStopping() {
            return stopping;
        }

        /** True for the first caller only, who then calls stopAll. */
        synchronized boolean beginStop() {
            if (stopping) {
                return false;
            }
            stopping = true;
            return true;
        }

        /** Byebye, then the server's stop handshake, then its join (which unloads the libraries). */
        void stopAll() {
            synchronized (this) {
                // Discovery says byebye through the security manager; both live in libraries that
                // the server's join unloads, so it goes first.
                if (discoveryStarted) {
                    try {
                        com.norvane.vorla.service.discovery.Discovery.stop();
                        com.norvane.vorla.service.discovery.Discovery.destroy();
                    } catch (RuntimeException e) {
                        System.err.println("Stopping discovery failed: " + e.getMessage());
                    }
                }
                if (hostStarted) {
                    try {
                        HttpHostJNI.stop();
                    } catch (RuntimeException e) {
                        System.err.println("Stopping failed: " + e.getMessage());
                    }
                    // Threads running in the loaded libraries must end before the process does.
                    try {
                        HttpHostJNI.join();
                    } catch (RuntimeException e) {
                        System.err.println("Stopping failed: " + e.getMessage());
                    }
                }
            }
            stopped.countDown();
        }

        boolean awaitStopped(long millis) throws InterruptedException {
            return stopped.await(millis, TimeUnit.MILLISECONDS);
        }

        void awaitStopped() {
            try {
                stopped.await();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }
}
