package com.pellavine.player;

import android.app.Activity;
import android.app.Application;

/**
 * The player class: the activity that hosts the game. Its static field
 * {@code currentActivity} holds the running activity, made when the class is
 * first used.
 */
public final class PlayerActivity extends Activity {
    /** The game's current activity. */
    public static Activity currentActivity = new PlayerActivity(new Application());

    private PlayerActivity(Application application) {
        super(application);
    }
}
