package com.norvane.vorla.util;

import com.norvane.vorla.testing.FakeCalls;

/** Test helper: a plugin's Java side reduced to its loading and unloading calls, recorded. */
public final class LifetimeProbe {
    private static final FakeCalls CALLS = new FakeCalls();

    private LifetimeProbe() {}

    public static void pluginLoading() {
        CALLS.enter("pluginLoading");
    }

    public static void pluginUnloading() {
        CALLS.enter("pluginUnloading");
    }

    public static FakeCalls calls() {
        return CALLS;
    }
}
