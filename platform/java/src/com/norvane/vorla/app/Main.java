package com.norvane.vorla.app;

import com.norvane.vorla.service.NativeComponents;
import com.norvane.vorla.service.httphost.HttpHostJNI;
import java.io.File;
import java.util.concurrent.CountDownLatch;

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
        Phone.setDataFolder(o.data);
        Phone.setPolicy(o.policy);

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

        boolean serverStarted = false;
        try {
            HttpHostJNI.start();
            serverStarted = true;
            // The security manager's natives arrive with the container, which the start loads;
            // until its thread runs, clients wait for their answer.
            com.norvane.vorla.security.SecurityManagerImpl.instance().start();
        } catch (RuntimeException | UnsatisfiedLinkError e) {
            System.err.println("Cannot start the server: " + e.getMessage());
            if (serverStarted) {
                // Threads running in the loaded libraries must end before the process does.
                try {
                    HttpHostJNI.stop();
                    HttpHostJNI.join();
                } catch (RuntimeException ignored) {
                    // exiting anyway
                }
            }
            System.exit(1);
            return;
        }
        try {
            if (!com.norvane.vorla.service.discovery.Discovery.start()) {
                System.err.println("Discovery did not start (no server network): the phone is not announced.");
            }
        } catch (RuntimeException e) {
            System.err.println("Discovery did not start (" + e.getMessage() + "): the phone is not announced.");
        }
        final CountDownLatch stopped = new CountDownLatch(1);
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            System.err.println("Stopping...");
            // Discovery says byebye through the security manager; both live in libraries that
            // the server's join unloads, so it goes first.
            try {
                com.norvane.vorla.service.discovery.Discovery.stop();
                com.norvane.vorla.service.discovery.Discovery.destroy();
            } catch (RuntimeException e) {
                System.err.println("Stopping discovery failed: " + e.getMessage());
            }
            try {
                HttpHostJNI.stop();
                HttpHostJNI.join();
            } catch (RuntimeException e) {
                System.err.println("Stopping failed: " + e.getMessage());
            }
            stopped.countDown();
        }, "vorla-shutdown"));

        System.err.println("Serving " + o.data + " (policy " + o.policy + "); Ctrl-C stops.");
        // The shutdown hook does the work; this thread only keeps the program alive until then.
        stopped.await();
    }
}
