package com.norvane.vorla.service.phonebook;

import com.norvane.vorla.util.Resource;
import com.norvane.vorla.util.SearchQueryFilter;
import java.io.IOException;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.util.List;

/**
 * The address book as the contacts plugin reaches it: static methods that answer with filled
 * peer objects, backed by {@link FakeAddressBook}. A failure is an exception. Safe to call from
 * several threads at once.
 */
public final class ContactsPlugin {
    private ContactsPlugin() {}

    public static void pluginLoading() {
        FakeAddressBook.enter("pluginLoading");
        NativePeer.pluginLoaded();
        FakeAddressBook.loaded();
    }

    public static void pluginUnloading() {
        FakeAddressBook.enter("pluginUnloading");
        NativePeer.pluginUnloading();
    }

    /** Stores the contact and gives it its new id. */
    public static void add(Contact contact) {
        FakeAddressBook.enter("add");
        try {
            FakeAddressBook.store(contact);
        } catch (IOException e) {
            throw new UncheckedIOException("cannot add the contact", e);
        }
    }

    /** Replaces the contact of the record's id; throws when there is none. */
    public static void edit(Contact contact) {
        FakeAddressBook.enter("edit", contact.getId());
        try {
            FakeAddressBook.replace(contact);
        } catch (IOException e) {
            throw new UncheckedIOException("cannot change the contact", e);
        }
    }

    /** Throws when there is no such contact. */
    public static void delete(long id) {
        FakeAddressBook.enter("delete", id);
        FakeAddressBook.remove(id);
    }

    /** Null when there is no such contact. */
    public static Contact get(long id) {
        if (FakeAddressBook.enter("get", id)) {
            return null;
        }
        FakeAddressBook.Entry e = FakeAddressBook.entry(id);
        if (e == null) {
            return null;
        }
        Contact c = FakeAddressBook.contactOf(e);
        if (FakeAddressBook.malformed("get")) {
            c.close();
        }
        return c;
    }

    public static ContactPage list(int startIndex, int maxItems, int sort) {
        if (FakeAddressBook.enter("list", u(startIndex), u(maxItems), sort)) {
            return null;
        }
        return page(FakeAddressBook.select(null, sort), startIndex, maxItems, "list");
    }

    public static ContactPage search(int startIndex, int maxItems, SearchQueryFilter filter, int sort) {
        if (FakeAddressBook.enter("search", u(startIndex), u(maxItems),
                "[" + String.join(",", filter.getFilterTerms(SearchQueryFilter.UNQUALIFIED)) + "]", sort)) {
            return null;
        }
        return page(FakeAddressBook.select(filter, sort), startIndex, maxItems, "search");
    }

    public static String revision() {
        if (FakeAddressBook.enter("revision")) {
            return null;
        }
        return FakeAddressBook.revision();
    }

    /** The contact's picture; null when the contact is unknown or has none. */
    public static Resource getLogo(long id) {
        if (FakeAddressBook.enter("getLogo", id)) {
            return null;
        }
        if (FakeAddressBook.malformed("getLogo")) {
            return new Resource() {
                @Override
                public String getMimeType() {
                    return "image/png";
                }

                @Override
                public String getRevision() {
                    return "";
                }
            };
        }
        FakeAddressBook.Entry e = FakeAddressBook.entry(id);
        return e == null || e.picture == null ? null : FakeAddressBook.pictureOf(e);
    }

    /** Writes the picture's bytes, and only them; throws when the contact has none. */
    public static void streamLogo(long id, OutputStream out) {
        FakeAddressBook.enter("streamLogo", id);
        byte[] picture = FakeAddressBook.picture(id);
        if (picture == null) {
            throw new IllegalStateException("contact " + id + " has no picture");
        }
        try {
            out.write(picture);
        } catch (IOException e) {
            throw new UncheckedIOException("cannot send the picture of " + id, e);
        }
    }

    public static ContactCapabilities getContactCapabilities() {
        if (FakeAddressBook.enter("getContactCapabilities")) {
            return null;
        }
        return FakeAddressBook.capabilities();
    }

    public static SupportedFieldList getLogoMimeType() {
        if (FakeAddressBook.enter("getLogoMimeType")) {
            return null;
        }
        return new SupportedFieldList(FakeAddressBook.logoMimeTypes());
    }

    public static SupportedFieldList getSimFields() {
        if (FakeAddressBook.enter("getSimFields")) {
            return null;
        }
        String[] fields = FakeAddressBook.simFields();
        if (FakeAddressBook.malformed("getSimFields")) {
            fields = new String[] {fields.length > 0 ? fields[0] : "firstName", null};
        }
        return new SupportedFieldList(fields);
    }

    public static AccountList accountList() {
        if (FakeAddressBook.enter("accountList")) {
            return null;
        }
        Account[] accounts = FakeAddressBook.accounts();
        if (FakeAddressBook.malformed("accountList") && accounts.length > 0) {
            accounts[0].close();
        }
        return new AccountList(accounts, FakeAddressBook.accountTotal());
    }

    private static String u(int n) {
        return Integer.toUnsignedString(n);
    }

    private static ContactPage page(List<FakeAddressBook.Entry> all, int startIndex, int maxItems, String method) {
        List<FakeAddressBook.Entry> entries = FakeAddressBook.page(all, startIndex, maxItems);
        Contact[] contacts = new Contact[entries.size()];
        for (int i = 0; i < contacts.length; i++) {
            contacts[i] = FakeAddressBook.contactOf(entries.get(i));
        }
        if (FakeAddressBook.malformed(method) && contacts.length > 0) {
            contacts[contacts.length - 1].close();
            contacts[contacts.length - 1] = null;
        }
        return new ContactPage(contacts, all.size());
    }
}
