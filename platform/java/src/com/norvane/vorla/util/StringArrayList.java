package com.norvane.vorla.util;

import java.util.ArrayList;
import java.util.List;

/** A list of texts that native code reads whole, as an array, in the order added. */
public class StringArrayList {
    private final List<String> items = new ArrayList<>();

    public StringArrayList() {}

    public synchronized void add(String text) {
        items.add(text);
    }

    public synchronized int size() {
        return items.size();
    }

    public synchronized String get(int index) {
        return items.get(index);
    }

    /** A copy of the texts. */
    public synchronized String[] asArray() {
        return items.toArray(new String[0]);
    }
}
