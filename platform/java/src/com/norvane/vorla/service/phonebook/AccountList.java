package com.norvane.vorla.service.phonebook;

/** The accounts contacts can belong to, and their number as the address book counts them. */
public final class AccountList {
    private final Account[] accounts;
    private final int totalSize;

    public AccountList(Account[] accounts, int totalSize) {
        this.accounts = accounts.clone();
        this.totalSize = totalSize;
    }

    public int totalSize() {
        return totalSize;
    }

    public Account[] asArray() {
        return accounts.clone();
    }
}
