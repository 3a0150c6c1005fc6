package com.norvane.vorla.service.telephony;

import com.norvane.vorla.util.NativeHolders;
import com.norvane.vorla.util.SearchQueryFilter;

/**
 * The phone's calls as the calls plugin reaches them: static methods backed by
 * {@link FakeTelephony}. Safe to call from several threads at once.
 */
public final class CallsPlugin {
    /** The native holders of the call-log peers, freed at the latest when the plugin unloads. */
    static final NativeHolders HOLDERS = new NativeHolders("callsplugin");

    private CallsPlugin() {}

    /** The phone has no network to dial on. */
    public static final class NoNetworkConnectivityException extends Exception {
        private static final long serialVersionUID = 1L;

        public NoNetworkConnectivityException(String message) {
            super(message);
        }
    }

    /** The phone holds as many calls as it can. */
    public static final class TooManyConcurrentCallsException extends Exception {
        private static final long serialVersionUID = 1L;

        public TooManyConcurrentCallsException(String message) {
            super(message);
        }
    }

    public static void pluginLoading() {
        HOLDERS.loading();
        FakeTelephony.loading();
    }

    public static void pluginUnloading() {
        FakeTelephony.unloading();
        HOLDERS.unloading();
    }

    /** Starts a call to the number; the new call's id. */
    public static int dial(String number, int option) throws NoNetworkConnectivityException, TooManyConcurrentCallsException {
        return FakeTelephony.dial(number, option);
    }

    /** The call's state (0 inactive, 1 active, 2 alerting, 3 hold; anything else unknown). */
    public static int checkStatus(int callId, double timeout, int previousState) {
        return FakeTelephony.checkStatus(callId, timeout, previousState);
    }

    /** One page of the entries that match the filter, in the sort order (1 natural, 2 oldest first, 3 newest first). */
    public static CallLogList getCallLogSearch(SearchQueryFilter filter, int startIndex, int maxItems, int sort) {
        return FakeTelephony.search(filter, startIndex, maxItems, sort);
    }

    public static boolean removeCallLogEntry(int id) {
        return FakeTelephony.remove(id);
    }

    /** Marks the entry as seen: its "new" flag goes. */
    public static boolean updateCallLogEntry(int id) {
        return FakeTelephony.update(id);
    }

    public static String revision() {
        return FakeTelephony.revision();
    }

    /** Native holders of call-log peers not yet freed. */
    public static int openPeers() {
        return HOLDERS.open();
    }
}
