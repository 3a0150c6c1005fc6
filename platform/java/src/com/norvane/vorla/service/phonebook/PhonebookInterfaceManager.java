package com.norvane.vorla.service.phonebook;

/** The application's address book service. The contacts plugin only needs the class to exist. */
public final class PhonebookInterfaceManager {
    private PhonebookInterfaceManager() {}
}
