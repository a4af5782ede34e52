package com.pellavine.bridge;

import java.lang.ref.Cleaner;

/**
 * A Runnable whose run() enters native code. The native side keeps the work
 * under {@code id}; once this object is unreachable the cleaner tells the
 * native side to let it go.
 */
public final class NativeRunnable implements Runnable {
    private static final Cleaner CLEANER = Cleaner.create();

    private final long id;

    public NativeRunnable(long id) {
        this.id = id;
        CLEANER.register(this, new Release(id));
    }

    @Override
    public void run() {
        run0(id);
    }

    @Override
    public String toString() {
        return "NativeRunnable#" + id;
    }

    private static final class Release implements Runnable {
        private final long id;

        Release(long id) {
            this.id = id;
        }

        @Override
        public void run() {
            free0(id);
        }
    }

    private static native void run0(long id);

    private static native void free0(long id);
}
