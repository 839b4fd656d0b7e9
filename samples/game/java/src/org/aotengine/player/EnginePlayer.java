package org.aotengine.player;

import android.app.Activity;

/** The engine's player on the Java side: it knows the activity that runs the game. */
public final class EnginePlayer {
    /** The running activity; null until one has started. */
    public static Activity currentActivity;

    private EnginePlayer() {}
}
