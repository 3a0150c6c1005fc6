package com.norvane.vorla.service.phonebook;

import com.norvane.vorla.util.Resource;

/**
 * Java face of one native contact record. Every read and write goes through the natives of the
 * contacts plugin; a contact the plugin hands over shares the plugin's own record.
 */
public final class Contact extends NativePeer {
    // Kind codes of getNumber and setNumber.
    public static final int HOME_NUMBER = 1;
    public static final int MOBILE_NUMBER = 2;
    public static final int WORK_NUMBER = 3;
    public static final int FAX_NUMBER = 4;
    public static final int PAGER_NUMBER = 6;
    public static final int OTHER_NUMBER = 7;
    // Kind codes of getEmail and setEmail.
    public static final int HOME_EMAIL = 1;
    public static final int WORK_EMAIL = 2;
    public static final int OTHER_EMAIL = 3;
    // Kind codes of the postal address natives.
    public static final int HOME_ADDRESS = 1;
    public static final int BUSINESS_ADDRESS = 2;

    /** A new blank native contact. */
    public Contact() {
        own(create(), Contact::release);
    }

    /** Wraps a holder the native side made. */
    Contact(long holder) {
        own(holder, Contact::release);
    }

    private Contact(Void shell) {}

    private static void release(long holder) {
        new Contact((Void) null).destroy(holder);
    }

    native long create();

    native void destroy(long holder);

    public native long getId();

    public native void setId(long id);

    public native String getTitle();

    public native String getSuffix();

    public native String getFirstName();

    public native String getLastName();

    public native String getDisplayName();

    public native String getNickName();

    /** First and last name joined by a blank (one of them alone when the other is empty, " " when both are). */
    public native String getName();

    /** Up to the first blank the first name, the rest the last name. */
    public native void setName(String name);

    public native void setFirstName(String value);

    public native void setNickName(String value);

    public native void setLastName(String value);

    public native void setDisplayName(String value);

    public native void setTitle(String value);

    public native void setSuffix(String value);

    /** Null for a code that names no number. */
    public native String getNumber(int kind);

    public native String getDefaultNumber();

    public native void setDefaultNumber(String value);

    /** A new Java account sharing the contact's; null when it has none. */
    public native Account getAccount();

    /** Null clears the account. */
    public native void setAccount(Account account);

    public native void setNumber(String number, int kind);

    public native String getEmail(int kind);

    public native void setEmail(String address, int kind);

    public native boolean getFavourite();

    public native void setFavourite(boolean favourite);

    public native String getNotes();

    public native void setNotes(String value);

    /** The address's non-empty parts, each followed by a blank. */
    public native String getPostalAddress(int kind);

    public native String getStreet(int kind);

    public native String getCity(int kind);

    public native String getState(int kind);

    public native String getPostCode(int kind);

    public native String getCountry(int kind);

    /** Replaces the whole address; note the post code before the state. */
    public native void setPostalAddress(String street, String city, String postCode, String state, String country, int kind);

    public native String getOrganisation();

    public native void setOrganisation(String value);

    public native String getJobTitle();

    public native void setJobTitle(String value);

    /** A new Java LogoResource sharing the contact's picture; null when it has none. */
    public native Resource getLogo();

    /** The picture becomes the resource's (a LogoResource); null removes it. */
    public native void setLogo(Resource logo);
}
