package org.aotengine.player;

import android.app.Activity;

/** The engine's player on the Java side: it knows the activity that runs the game. */
public final class EnginePlayer {
    /** The running activity; null until one has started. */
    public static Activity currentActivity;

    private EnginePlayer() {}

    /**
     * Starts the game's activity as the platform would: an instance of {@code className} (an
     * {@link Activity} with a constructor taking the package name) becomes the current one.
     */
    public static Activity launch(String className, String packageName)
            throws ReflectiveOperationException {
        Class<? extends Activity> type = Class.forName(className).asSubclass(Activity.class);
        Activity activity = type.getConstructor(String.class).newInstance(packageName);
        currentActivity = activity;
        return activity;
    }
}
