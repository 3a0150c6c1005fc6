package com.norvane.vorla.service.phonebook;

/** Java face of the native record of what the address book supports; only the native side reads it. */
public final class ContactCapabilities extends NativePeer {
    public ContactCapabilities() {
        own(create(), ContactCapabilities::release);
    }

    /** Wraps a holder the native side made. */
    ContactCapabilities(long holder) {
        own(holder, ContactCapabilities::release);
    }

    private ContactCapabilities(Void shell) {}

    private static void release(long holder) {
        new ContactCapabilities((Void) null).destroy(holder);
    }

    native long create();

    native void destroy(long holder);

    public native void setFavouritesSupported(boolean supported);

    public native void setDefaultNoSupported(boolean supported);

    public native void setThumnailRequired(boolean required);

    public native void setWidth(int pixels);

    public native void setHeight(int pixels);

    public native void setEmailLen(int length);

    public native void setNameLen(int length);

    public native void setNumberLen(int length);
}
