package android.app;

/** The platform's activity base: what the engine's player holds and the SDKs are handed. */
public class Activity {
    private final String packageName;

    public Activity(String packageName) {
        this.packageName = packageName;
    }

    public String getPackageName() {
        return packageName;
    }

    @Override
    public String toString() {
        return getClass().getSimpleName() + "(" + packageName + ")";
    }
}
