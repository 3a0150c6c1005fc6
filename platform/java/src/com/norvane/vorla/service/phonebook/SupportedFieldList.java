package com.norvane.vorla.service.phonebook;

/** Names of SIM fields, or picture MIME types. */
public final class SupportedFieldList {
    private final String[] fields;

    public SupportedFieldList(String[] fields) {
        this.fields = fields.clone();
    }

    public String[] asArray() {
        return fields.clone();
    }
}
