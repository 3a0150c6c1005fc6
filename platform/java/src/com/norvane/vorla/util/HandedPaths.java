package com.norvane.vorla.util;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * Paths the service hands the phone. A checked client file comes as /proc/self/fd/N, a descriptor
 * the service opened without following a link and holds for the call: the phone reads it through
 * that name (the open file, whatever was swapped in at its path since) and knows it by the path the
 * kernel gives the descriptor. Any other path is its own name.
 */
public final class HandedPaths {
    private static final String PREFIX = "/proc/self/fd/";

    private HandedPaths() {}

    /** Where the handed file lies: the descriptor's path, or the path itself. */
    public static String nameOf(String path) {
        if (path == null || !path.startsWith(PREFIX)) {
            return path;
        }
        try {
            return Files.readSymbolicLink(Paths.get(path)).toString();
        } catch (IOException | UnsupportedOperationException e) {
            return path;
        }
    }
}
