package android.app;

import org.aotengine.standins.Journal;

/** Stand-in of the platform's activity base: what the SDKs are handed. */
public class Activity {
    private final String packageName;

    public Activity(String packageName) {
        this.packageName = packageName;
    }

    public String getPackageName() {
        Journal.call("getPackageName").done();
        return Journal.text("getPackageName", packageName);
    }

    @Override
    public String toString() {
        return getClass().getSimpleName() + "(" + packageName + ")";
    }
}
