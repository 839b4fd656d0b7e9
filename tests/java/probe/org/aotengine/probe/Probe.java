package org.aotengine.probe;

import java.io.IOException;
import java.nio.charset.StandardCharsets;

/** Members of every shape the bridge's tests need: typed results, fields, overloads. */
public class Probe {
    public static int COUNT = 7;
    public static long BIG = 1L << 40;
    public static byte SMALL = -5;
    public static double RATIO = 0.25;
    public static boolean FLAG = true;
    public static String NAME = "probe";
    public static String NOTHING = null;
    public static byte[] BYTES = {1, 2, 3};
    public static Object THING = new StringBuilder("thing");

    public String label;
    public int number;
    public boolean on = true;
    public long wide = 1L << 41;
    public byte tiny = 9;
    public double half = 0.5;
    public byte[] raw = {4, 5};
    public Object own = new StringBuilder("own");

    public Probe() {
        this("unnamed");
    }

    public Probe(String label) {
        this.label = label;
    }

    public Probe(String label, boolean refuse) {
        if (refuse) throw new IllegalArgumentException("refused " + label);
        this.label = label;
    }

    public Probe(int number) {
        this.label = "number";
        this.number = number;
    }

    // Results of every type.
    public static byte byteValue() {
        return 42;
    }

    public static short shortValue() {
        return 300;
    }

    public static long longValue() {
        return 1L << 40;
    }

    public static double doubleValue() {
        return 2.5;
    }

    public static byte[] bytes(String text) {
        return text == null ? null : text.getBytes(StandardCharsets.UTF_8);
    }

    public static String echo(String text) {
        return text;
    }

    public static boolean isNull(Object value) {
        return value == null;
    }

    // Parameters declared with a supertype or an interface.
    public static String describe(Object value) {
        return value == null ? null : value.getClass().getName();
    }

    public static int length(CharSequence text) {
        return text.length();
    }

    public static String joined(String[] parts) {
        return parts.length + ":" + String.join("|", parts);
    }

    public static String widened(long a, double b) {
        return a + "/" + b;
    }

    public static String all(int i, long j, boolean z, double d, byte b, String s) {
        return i + "," + j + "," + z + "," + d + "," + b + "," + s;
    }

    // Overloads: the most specific one must win.
    public static String pick(int v) {
        return "int";
    }

    public static String pick(long v) {
        return "long";
    }

    public static String pick(double v) {
        return "double";
    }

    public static String pick(byte v) {
        return "byte";
    }

    public static String pick(Object v) {
        return "Object";
    }

    public static String pick(String v) {
        return "String";
    }

    // Overloads that differ in reference type only: a null text or list must pick its own.
    public static String kind(String v) {
        return "String";
    }

    public static String kind(StringBuilder v) {
        return "StringBuilder";
    }

    public static String kind(String[] v) {
        return "String[]";
    }

    public static String holder(Object v) {
        return "Object";
    }

    public static String holder(String[] v) {
        return "String[]";
    }

    // A value method with an effect, to show a refused call never ran.
    public static int CALLS = 0;

    public static int counted() {
        return ++CALLS;
    }

    public static void resetCalls() {
        CALLS = 0;
    }

    public static String tie(String a, Object b) {
        return "String,Object";
    }

    public static String tie(Object a, String b) {
        return "Object,String";
    }

    // Failures.
    public static String fail(String message) {
        throw new IllegalStateException(message);
    }

    public static void failChecked(String message) throws IOException {
        throw new IOException(message, new IllegalArgumentException("the cause"));
    }

    private static String secret() {
        return "hidden";
    }

    // Instance side.
    public String getLabel() {
        return label;
    }

    public void setLabel(String label) {
        this.label = label;
    }

    public boolean isOn() {
        return on;
    }

    public long getWide() {
        return wide;
    }

    public byte getTiny() {
        return tiny;
    }

    public double getHalf() {
        return half;
    }

    public byte[] getRaw() {
        return raw;
    }

    public int add(int a, int b) {
        return a + b + number;
    }

    public Probe child(String label) {
        return new Probe(this.label + "/" + label);
    }

    @Override
    public String toString() {
        return "Probe(" + label + ")";
    }

    /** A class whose initialiser fails. */
    public static final class Broken {
        static final int VALUE = compute();

        private static int compute() {
            throw new IllegalStateException("initialiser failed");
        }

        public static int value() {
            return VALUE;
        }
    }

    /** A class named outside ASCII, with a letter beyond the 16-bit range that FindClass's
     * modified UTF-8 would spell differently. */
    public static final class Größe𝒜 {
        public static int value() {
            return 3;
        }
    }

    /** A class with no public constructor taking a String. */
    public abstract static class Shape {
        public abstract String name();
    }
}
