package com.norvane.vorla.service.messaging;

import com.norvane.vorla.util.NativeHolders;
import com.norvane.vorla.util.SearchQueryFilter;

/**
 * The phone's text messages as the texting plugin reaches them: static methods over the message
 * peers, backed by {@link FakeMessageStore}. Safe to call from several threads at once.
 */
public final class SMSPlugin {
    /** The holders of the message and list peers, freed at the latest when the plugin unloads. */
    static final NativeHolders HOLDERS = new NativeHolders("textingplugin");

    private SMSPlugin() {}

    public static void pluginLoading() {
        FakeMessageStore.enter("pluginLoading");
        FakeMessageStore.loading();
    }

    public static void pluginUnloading() {
        FakeMessageStore.enter("pluginUnloading");
        FakeMessageStore.unloading();
    }

    /** Stores the message without sending it and writes its new id into it. */
    public static void add(Message message) {
        try {
            FakeMessageStore.enter("add", describe(message));
            FakeMessageStore.store(message, false);
        } finally {
            message.close();
        }
    }

    /** Sends the message: it lands in the sent folder, and its new id is written into it. */
    public static boolean send(Message message) {
        try {
            if (FakeMessageStore.enter("send", describe(message))) {
                return false;
            }
            FakeMessageStore.store(message, true);
            return true;
        } finally {
            message.close();
        }
    }

    /** Sends a stored message: it moves to the sent folder. */
    public static boolean send(String id) {
        if (FakeMessageStore.enter("sendStored", id)) {
            return false;
        }
        return FakeMessageStore.sendStored(id);
    }

    /** Replaces what the message carries of the stored message with its id. */
    public static boolean update(Message message) {
        try {
            if (FakeMessageStore.enter("update", describe(message))) {
                return false;
            }
            return FakeMessageStore.update(message);
        } finally {
            message.close();
        }
    }

    public static boolean remove(String id) {
        if (FakeMessageStore.enter("remove", id)) {
            return false;
        }
        return FakeMessageStore.remove(id);
    }

    /** The message, or null when none has the id. */
    public static Message get(String id) {
        if (FakeMessageStore.enter("get", id)) {
            return null;
        }
        return FakeMessageStore.get(id);
    }

    /** The page [start, start + max) of the matching messages; sort 1 natural, 2 newest first. */
    public static MessageList search(SearchQueryFilter filter, int start, int max, int sort) {
        if (FakeMessageStore.enter("search", FakeMessageStore.describe(filter), Integer.toUnsignedString(start),
                Integer.toUnsignedString(max), sort)) {
            return null;
        }
        return FakeMessageStore.search(filter, start, max, sort);
    }

    public static String revision() {
        if (FakeMessageStore.enter("revision")) {
            return null;
        }
        return FakeMessageStore.revision();
    }

    private static String describe(Message m) {
        return "id=" + m.id() + " folderId=" + m.folderId() + " destination=" + m.destination() + " body=" + m.body();
    }
}
