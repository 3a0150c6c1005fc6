package com.norvane.vorla.service.msgq;

import java.util.ArrayList;
import java.util.List;

/** Test helper: uses the queue store the way application code does, and writes what it got as text. */
public final class QueueProbe {
    private QueueProbe() {}

    public static Queue queue(String id, String owner, String subscriber, String publisher, int timeout) {
        Queue q = new Queue();
        q.setId(id);
        q.setCreatorClientId("app");
        q.setOwnerToken(owner);
        q.setSubscriberToken(subscriber);
        q.setPublisherToken(publisher);
        q.setDefaultMessageTimeOut(timeout);
        q.setPersistent(true);
        return q;
    }

    public static Message message(String id, String queue, String sender, String text, int flags, int type) {
        Message m = new Message();
        m.setId(id);
        m.setQueueId(queue);
        m.setSenderClientId(sender);
        m.setText(text);
        m.setFlags(flags);
        m.setType(type);
        return m;
    }

    /** Posts and closes the message; the store's code. */
    public static int post(String id, String queue, String sender, String text, String token) {
        try (Message m = message(id, queue, sender, text, 0, Message.TYPE_MESSAGE)) {
            return MessageQueueingAPI.postMessage(m, token);
        }
    }

    /** "id|sender|queue|type|flags|acknowledged|text" for each message, joined by ";". */
    public static String describe(Message[] messages) {
        List<String> parts = new ArrayList<>();
        for (Message m : messages) {
            parts.add(m.id() + "|" + m.senderClientId() + "|" + m.queueId() + "|" + m.type() + "|" + m.flags() + "|"
                    + m.acknowledgedMsgId() + "|" + m.text());
        }
        return String.join(";", parts);
    }

    /** The unread messages of the client in the window, described, each closed afterwards. */
    public static String unread(String client, int first, int max) {
        Message[] messages = MessageQueueingAPI.selectUnreadMessages(client, first, max);
        String text = describe(messages);
        for (Message m : messages) {
            m.close();
        }
        return messages.length + ":" + text;
    }

    /**
     * A notifier that reads the client's unread count back from the store inside its notify, as
     * an application may; the counts it saw are kept in order.
     */
    public static MessageNotifier readingNotifier(String client, List<Integer> counts) {
        return new MessageNotifier(id -> {
            Message[] messages = MessageQueueingAPI.selectUnreadMessages(client, 0, 1000);
            synchronized (counts) {
                counts.add(messages.length);
            }
            for (Message m : messages) {
                m.close();
            }
        });
    }

    /** A notifier whose notify throws. */
    public static MessageNotifier throwingNotifier() {
        return new MessageNotifier(id -> {
            throw new IllegalStateException("the application failed in notify");
        });
    }

    /** The class name of what the action throws, or "none". */
    public static String failure(Runnable action) {
        try {
            action.run();
            return "none";
        } catch (Throwable t) {
            return t.getClass().getName() + ": " + t.getMessage();
        }
    }

    public static String createNullQueue() {
        return failure(() -> MessageQueueingAPI.createQueue(null));
    }

    public static String postNullMessage() {
        return failure(() -> MessageQueueingAPI.postMessage(null, ""));
    }

    public static String registerNullNotifier() {
        return failure(() -> MessageQueueingAPI.registerNotifier(null));
    }

    /** Reads a closed message's id. */
    public static String readClosed() {
        Message m = new Message();
        m.close();
        return failure(() -> m.id());
    }
}
