package android.content;

import android.content.pm.PackageManager;

/** What an app can reach of the phone: its application, its package, the package manager. */
public abstract class Context {
    /** The application's own, process-wide context. */
    public abstract Context getApplicationContext();

    /** The phone's package manager. */
    public abstract PackageManager getPackageManager();

    /** The app's own package identifier. */
    public abstract String getPackageName();
}
