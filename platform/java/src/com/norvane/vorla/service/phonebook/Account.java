package com.norvane.vorla.service.phonebook;

/** Java face of one native account record: an account of the phone that contacts belong to. */
public final class Account extends NativePeer {
    /** A new native account with empty texts. */
    public Account() {
        own(create(), Account::release);
    }

    /** Wraps a holder the native side made. */
    Account(long holder) {
        own(holder, Account::release);
    }

    private Account(Void shell) {}

    private static void release(long holder) {
        new Account((Void) null).destroy(holder);
    }

    native long create();

    native void destroy(long holder);

    public native void setName(String name);

    public native String getName();

    public native void setType(String type);

    public native String getType();
}
