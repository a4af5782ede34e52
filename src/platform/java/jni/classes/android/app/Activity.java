package android.app;

import android.content.Context;
import android.content.pm.PackageManager;
import com.pellavine.player.UiThread;
import java.util.Objects;

/** A screen of the app. Work for the UI thread goes through runOnUiThread. */
public class Activity extends Context {
    private final Application application;

    protected Activity(Application application) {
        this.application = Objects.requireNonNull(application, "application");
    }

    /**
     * Runs {@code action} on the UI thread: at once when called there,
     * otherwise queued behind the work posted before it. Returns at once.
     */
    public final void runOnUiThread(Runnable action) {
        Objects.requireNonNull(action, "action");
        if (UiThread.isCurrent()) {
            action.run();
        } else {
            UiThread.get().post(action);
        }
    }

    @Override
    public Context getApplicationContext() {
        return application;
    }

    @Override
    public PackageManager getPackageManager() {
        return application.getPackageManager();
    }

    @Override
    public String getPackageName() {
        return application.getPackageName();
    }
}
