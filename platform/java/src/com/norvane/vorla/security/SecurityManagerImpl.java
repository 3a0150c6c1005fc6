package com.norvane.vorla.security;

import com.norvane.vorla.app.Phone;

/**
 * The application's side of the security manager: the natives that drive it and the statics it
 * calls. Questions about new clients are answered by the phone's policy (the terminal, or accept
 * or reject all), or handed to the tests by {@link SecurityTestControl}.
 */
public class SecurityManagerImpl {
    /** The answer given when the policy accepts: accepted until the application stops. */
    public static final int ACCEPT_PROFILE = 1;
    /** The answer given when the policy refuses: refused for a brief time. */
    public static final int REJECT_PROFILE = 5;

    private static final SecurityManagerImpl INSTANCE = new SecurityManagerImpl();

    public static SecurityManagerImpl instance() {
        return INSTANCE;
    }

    /** Copies of the cached connections; blocks until the security manager has run the fetch. */
    public native Connection[] getConnections();
    /** Copies of the stored networks; blocks until the security manager has run the fetch. */
    public native Network[] getNetworks();
    public native void update(Network network);
    public native void remove(Network network);
    public native void update(Connection connection);
    public native void remove(Connection connection);
    public native void reset();
    public native void cleanExpired(boolean keepExpiresOnStop);
    public native void start();
    /** The user's answer about a connection that {@link #askUser} showed. */
    public native void submitChallange(Connection connection);

    /**
     * Called on the security manager's thread with a copy of an undecided client: returns at once,
     * the answer comes back through {@link #submitChallange}.
     */
    static void askUser(Connection connection) {
        if (SecurityTestControl.takeQuestion(connection)) {
            return;
        }
        // The terminal may take its time: never on the security manager's thread.
        Thread t = new Thread(() -> answerByPolicy(connection), "security-question");
        t.setDaemon(true);
        t.start();
    }

    private static void answerByPolicy(Connection connection) {
        try {
            // A client that may be a process of this machine is let in only by the user's own
            // answer, never by a policy that accepts every client.
            boolean unknown = connection.localityUnknown();
            boolean yes = unknown && Phone.policy() != Phone.Policy.ASK ? false : Phone.decide(question(connection));
            connection.setSecurityProfile(yes ? ACCEPT_PROFILE : REJECT_PROFILE);
            INSTANCE.submitChallange(connection);
        } catch (RuntimeException e) {
            System.err.println("security question failed: " + e);
        } finally {
            connection.close();
        }
    }

    /** Of a client's name, what the question shows. */
    private static final int SHOWN_NAME_CHARS = 80;

    /**
     * The question about a client. Its words are the phone's: the address first, then what the
     * client or its records wrote, each between quotes and escaped (the User-Agent comes so from
     * the native side, which still has its bytes), so that no client text reads as the question.
     */
    static String question(Connection connection) {
        String who = connection.getIpAddress();
        String name = connection.getName();
        if (name != null && !name.isEmpty() && !name.equals(who)) {
            who += " (named " + shown(name, SHOWN_NAME_CHARS) + ")";
        }
        String agent = connection.userAgent();
        if (agent != null && !agent.isEmpty()) {
            who += ", agent " + agent;
        }
        String question = "Allow " + who + " to use the phone?";
        if (connection.localityUnknown()) {
            question += " The phone cannot tell whether this client is on this machine.";
        }
        return question;
    }

    /**
     * The text between double quotes: '"' and '\' escaped with a backslash, control characters as
     * \xNN and the invisible ones that turn or break a line (format characters, separators, lone
     * surrogates) as a backslash, u and four hex digits; cut after the characters, then followed
     * by "...".
     */
    static String shown(String text, int most) {
        StringBuilder out = new StringBuilder("\"");
        int end = Math.min(text.length(), most);
        for (int i = 0; i < end; i++) {
            char c = text.charAt(i);
            int type = Character.getType(c);
            if (c == '"' || c == '\\') {
                out.append('\\').append(c);
            } else if (Character.isISOControl(c)) {
                out.append(String.format(java.util.Locale.ROOT, "\\x%02X", (int) c));
            } else if (type == Character.FORMAT || type == Character.LINE_SEPARATOR
                    || type == Character.PARAGRAPH_SEPARATOR || type == Character.SURROGATE) {
                out.append(String.format(java.util.Locale.ROOT, "\\u%04X", (int) c));
            } else {
                out.append(c);
            }
        }
        out.append('"');
        if (end < text.length()) {
            out.append("...");
        }
        return out.toString();
    }

    /** The user id of the phone's browser, allowed on loopback (called once). */
    static int getBrowserUid() {
        return SecurityTestControl.browserUidForNative();
    }

    /** 0 accepted, 1 rejected, 2 undecided or activity. */
    static void fireAccessEvent(int value) {
        SecurityTestControl.accessEventForNative(value);
    }
}
