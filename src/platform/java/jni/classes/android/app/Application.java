package android.app;

import android.content.Context;
import android.content.pm.PackageManager;
import com.pellavine.bridge.Native;

/** The application context: one per process. */
public class Application extends Context {
    private final PackageManager packageManager = new PackageManager();

    @Override
    public Context getApplicationContext() {
        return this;
    }

    @Override
    public PackageManager getPackageManager() {
        return packageManager;
    }

    @Override
    public String getPackageName() {
        String id = Native.call("app.package", new String[0]);
        return id != null ? id : "";
    }
}
