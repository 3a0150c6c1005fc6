package com.norvane.vorla.util;

/**
 * A downloadable resource that a native record stands behind (a contact's picture, for one). The
 * natives that take or give a Resource know its concrete class.
 */
public interface Resource {
    /** The MIME type the resource is sent as. */
    String getMimeType();

    /** The version tag of its content; may be empty. */
    String getRevision();
}
