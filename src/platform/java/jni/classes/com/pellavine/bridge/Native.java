package com.pellavine.bridge;

/**
 * Calls from the stand-in runtime's Java code into the native host. The host
 * registers one hook per name (a toast to show, a package to look up); a
 * call runs the hook on the calling thread and returns its answer.
 */
public final class Native {
    private Native() {}

    /** Runs the native hook {@code name}; null when the host has no such hook or it answers null. */
    public static native String call(String name, String[] args);

    /** Convenience for hooks that take one argument. */
    public static String call(String name, String arg) {
        return call(name, new String[] {arg});
    }
}
