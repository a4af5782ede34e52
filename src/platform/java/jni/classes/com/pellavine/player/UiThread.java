package com.pellavine.player;

import com.pellavine.bridge.Native;
import java.util.ArrayDeque;

/**
 * The phone's UI thread: one thread that runs posted work in the order it was
 * posted. A failing piece of work is reported to the native log and the
 * thread goes on with the next one.
 */
public final class UiThread extends Thread {
    private static UiThread instance;

    private final ArrayDeque<Runnable> queue = new ArrayDeque<>();
    private boolean busy;

    private UiThread() {
        super("ui");
        setDaemon(true);
    }

    /** The UI thread, started on first use. */
    public static synchronized UiThread get() {
        if (instance == null) {
            instance = new UiThread();
            instance.start();
        }
        return instance;
    }

    /** True when called on the UI thread. */
    public static boolean isCurrent() {
        return Thread.currentThread() instanceof UiThread;
    }

    /** Queues {@code work} behind everything posted before it. */
    public synchronized void post(Runnable work) {
        queue.addLast(work);
        notifyAll();
    }

    /**
     * Waits until the UI thread has run everything posted to it, at most
     * {@code millis} milliseconds. True when it is idle. Called by the native
     * host at a fixed point of its frame, so that what the UI thread does
     * lands in the same frame on every run.
     */
    public static boolean awaitIdle(long millis) {
        UiThread t;
        synchronized (UiThread.class) {
            t = instance;
        }
        if (t == null || isCurrent()) return true;
        return t.waitIdle(millis);
    }

    private synchronized boolean waitIdle(long millis) {
        long deadline = System.nanoTime() + millis * 1_000_000L;
        while (busy || !queue.isEmpty()) {
            long left = (deadline - System.nanoTime()) / 1_000_000L;
            if (left <= 0) return false;
            try {
                wait(left);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                return false;
            }
        }
        return true;
    }

    @Override
    public void run() {
        for (;;) {
            Runnable work;
            synchronized (this) {
                while (queue.isEmpty()) {
                    try {
                        wait();
                    } catch (InterruptedException e) {
                        // The UI thread lives as long as the process.
                    }
                }
                work = queue.removeFirst();
                busy = true;
            }
            try {
                work.run();
            } catch (Throwable t) {
                String text = t.getClass().getName() + (t.getMessage() != null ? ": " + t.getMessage() : "");
                Native.call("log.error", "Uncaught exception on the UI thread: " + text);
            } finally {
                synchronized (this) {
                    busy = false;
                    notifyAll();
                }
            }
        }
    }
}
