package com.norvane.vorla.service.msgq;

/**
 * The queue store as the application uses it: the same store the relay web service serves. The
 * three int results are 0 on success, else the store's code (1 already subscribed, 2 queue not
 * found, 3 token mismatch; -1 refused for another reason).
 */
public final class MessageQueueingAPI {
    public static final int OK = 0;
    public static final int ALREADY_SUBSCRIBED = 1;
    public static final int QUEUE_NOT_FOUND = 2;
    public static final int TOKEN_MISMATCH = 3;
    public static final int REFUSED = -1;

    private MessageQueueingAPI() {}

    public static native boolean createQueue(Queue queue);

    public static native int deleteQueue(String queueId, String ownerToken);

    public static native int subscribe(String clientId, String queueId, String subscriberToken);

    public static native boolean unsubscribe(String clientId, String queueId);

    public static native int postMessage(Message message, String publisherToken);

    public static native Message[] selectUnreadMessages(String clientId, int firstResult, int maxResults);

    public static native boolean submitAckMessages(String clientId, String[] messageIds);

    public static native void shortMaintenance();

    public static native void longMaintenance();

    public static native boolean clear();

    public static native boolean queueExists(String queueId);

    public static native boolean isSubscribed(String clientId, String queueId);

    public static native boolean registerNotifier(MessageNotifier notifier);

    public static native boolean unregisterNotifier(MessageNotifier notifier);

    public static native int countSubscribers(String queueId);
}
