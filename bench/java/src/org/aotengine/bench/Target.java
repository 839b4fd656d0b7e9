package org.aotengine.bench;

/** The Java side of the bridge benchmarks: calls that do as little as possible. */
public final class Target {
    private Target() {}

    public static int length(String text) {
        return text.length();
    }

    public static String echo(String text) {
        return text;
    }
}
