package com.norvane.vorla.service.phonebook;

/** One page of contacts and the number of every match. */
public final class ContactPage {
    private final Contact[] contacts;
    private final int totalSize;

    public ContactPage(Contact[] contacts, int totalSize) {
        this.contacts = contacts.clone();
        this.totalSize = totalSize;
    }

    public int totalSize() {
        return totalSize;
    }

    public Contact[] asArray() {
        return contacts.clone();
    }
}
