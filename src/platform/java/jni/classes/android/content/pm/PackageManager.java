package android.content.pm;

import android.content.Intent;
import com.pellavine.bridge.Native;
import java.util.Objects;

/** The phone's installed packages, as the device profile lists them. */
public class PackageManager {
    /**
     * The intent that starts the installed app {@code packageName}, or null
     * when no such app is installed or it has no launch entry.
     */
    public Intent getLaunchIntentForPackage(String packageName) {
        Objects.requireNonNull(packageName, "packageName");
        String state = Native.call("package.state", packageName);
        if (!"launchable".equals(state)) return null;
        return new Intent(Intent.ACTION_MAIN).addCategory(Intent.CATEGORY_LAUNCHER).setPackage(packageName);
    }
}
