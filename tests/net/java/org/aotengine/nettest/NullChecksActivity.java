package org.aotengine.nettest;

import android.app.Activity;

/**
 * An activity whose thread throws and catches NullPointerExceptions for as long as the JVM
 * runs: HotSpot raises each from a SIGSEGV of its own, which a crash handler must not see.
 */
public class NullChecksActivity extends Activity {
    private static final class Holder {
        int value;
    }

    private static volatile Holder nothing;
    private static volatile long caught;

    public NullChecksActivity(String packageName) {
        super(packageName);
        Thread thread = new Thread(NullChecksActivity::throwForEver, "null-checks");
        thread.setDaemon(true);
        thread.start();
    }

    private static void throwForEver() {
        for (long round = 0; ; ++round) {
            try {
                caught += nothing.value;
            } catch (NullPointerException e) {
                caught = caught + 1;
            }
            if (round % 1000 == 999) {
                try {
                    Thread.sleep(1);
                } catch (InterruptedException e) {
                    return;
                }
            }
        }
    }
}
