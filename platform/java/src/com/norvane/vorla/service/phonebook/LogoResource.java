package com.norvane.vorla.service.phonebook;

import com.norvane.vorla.util.Resource;

/**
 * Java face of a contact's native picture record. Its path is set only by the native side (the
 * picture file a request names); the address book sets the rest when it describes a stored picture.
 */
public final class LogoResource extends NativePeer implements Resource {
    public LogoResource() {
        own(create(), LogoResource::release);
    }

    /** Wraps a holder the native side made. */
    LogoResource(long holder) {
        own(holder, LogoResource::release);
    }

    private LogoResource(Void shell) {}

    private static void release(long holder) {
        new LogoResource((Void) null).destroy(holder);
    }

    native void destroy(long holder);

    native long create();

    public native long getContactId();

    public native void setContactId(long id);

    /** The picture file a request named; empty when none. */
    public native String getPath();

    @Override
    public native String getMimeType();

    /** Null sets the empty text. */
    public native void setMimeType(String mimeType);

    @Override
    public native String getRevision();

    public native void setRevision(String revision);
}
