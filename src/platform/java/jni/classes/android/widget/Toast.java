package android.widget;

import android.content.Context;
import com.pellavine.bridge.Native;
import com.pellavine.player.UiThread;
import java.util.Objects;

/** A short message that the phone shows near the bottom of its screen and takes away by itself. */
public class Toast {
    /** About two seconds. */
    public static final int LENGTH_SHORT = 0;
    /** About three and a half seconds. */
    public static final int LENGTH_LONG = 1;

    private final Context context;
    private final CharSequence text;
    private final int duration;

    private Toast(Context context, CharSequence text, int duration) {
        this.context = context;
        this.text = text;
        this.duration = duration;
    }

    /** A toast with {@code text}; made on the UI thread only, as on a phone. */
    public static Toast makeText(Context context, CharSequence text, int duration) {
        Objects.requireNonNull(context, "context");
        if (!UiThread.isCurrent()) {
            throw new IllegalStateException("Toast.makeText needs the UI thread; post the work with Activity.runOnUiThread");
        }
        return new Toast(context, text, duration);
    }

    public int getDuration() {
        return duration;
    }

    /** Hands the toast to the phone's screen, which shows it after the toasts before it. */
    public void show() {
        Native.call("toast.show", new String[] {String.valueOf(text), Integer.toString(duration)});
    }
}
