package org.aotengine.standins;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * What the SDK stand-ins were asked, in order, and what they are to answer.
 *
 * <p>Every stand-in method records its name and each argument's declared Java type and value
 * (a Java null as null), then throws if a test asked it to, then answers with the value a
 * test set or its default. Tests read and steer it through the bridge. Thread-safe.
 */
public final class Journal {
    private static final class Entry {
        final String method;
        final List<String> types = new ArrayList<>();
        final List<String> values = new ArrayList<>();

        Entry(String method) {
            this.method = method;
        }
    }

    /** One call being recorded: arg() for each argument in order, then done(). */
    public static final class Call {
        private final Entry entry;

        Call(String method) {
            entry = new Entry(method);
        }

        public Call arg(String type, Object value) {
            entry.types.add(type);
            entry.values.add(render(value));
            return this;
        }

        /** Records the call, then throws what a test asked this method to throw. */
        public void done() {
            Throwable toThrow;
            synchronized (Journal.class) {
                entries.add(entry);
                String[] planned = throwing.get(entry.method);
                toThrow = planned == null ? null : make(planned[0], planned[1]);
            }
            if (toThrow != null) Journal.<RuntimeException>rethrow(toThrow);
        }
    }

    private static final List<Entry> entries = new ArrayList<>();
    private static final Map<String, Object> results = new HashMap<>();
    private static final Set<String> nullResults = new HashSet<>();
    private static final Map<String, String[]> throwing = new HashMap<>();

    private Journal() {}

    public static Call call(String method) {
        return new Call(method);
    }

    // Reading, for tests.

    public static synchronized int size() {
        return entries.size();
    }

    public static synchronized String method(int call) {
        return entries.get(call).method;
    }

    public static synchronized int argCount(int call) {
        return entries.get(call).types.size();
    }

    public static synchronized String argType(int call, int arg) {
        return entries.get(call).types.get(arg);
    }

    /** The argument as text: a String as it is, an array as "[a, b]"; null for a Java null. */
    public static synchronized String argValue(int call, int arg) {
        return entries.get(call).values.get(arg);
    }

    /** Forgets calls, results and throws. */
    public static synchronized void clear() {
        entries.clear();
        results.clear();
        nullResults.clear();
        throwing.clear();
    }

    // Steering, for tests.

    public static synchronized void setResult(String method, String value) {
        results.put(method, value);
        if (value == null) {
            nullResults.add(method);
        } else {
            nullResults.remove(method);
        }
    }

    public static synchronized void setResult(String method, int value) {
        results.put(method, value);
        nullResults.remove(method);
    }

    public static synchronized void setResult(String method, boolean value) {
        results.put(method, value);
        nullResults.remove(method);
    }

    /** The method answers null (object results included) until clear(). */
    public static synchronized void setNullResult(String method) {
        nullResults.add(method);
    }

    /**
     * From now on the method throws a new exceptionClass(message) after recording its call;
     * a null exceptionClass stops that.
     */
    public static synchronized void throwOn(String method, String exceptionClass, String message) {
        if (exceptionClass == null) {
            throwing.remove(method);
        } else {
            throwing.put(method, new String[] {exceptionClass, message});
        }
    }

    // Answers, for the stand-ins.

    public static synchronized String text(String method, String fallback) {
        if (nullResults.contains(method)) return null;
        Object value = results.get(method);
        return value instanceof String ? (String) value : fallback;
    }

    public static synchronized int integer(String method, int fallback) {
        Object value = results.get(method);
        return value instanceof Integer ? (Integer) value : fallback;
    }

    public static synchronized boolean bool(String method, boolean fallback) {
        Object value = results.get(method);
        return value instanceof Boolean ? (Boolean) value : fallback;
    }

    public static synchronized boolean answersNull(String method) {
        return nullResults.contains(method);
    }

    private static String render(Object value) {
        if (value == null) return null;
        if (value instanceof Object[]) return Arrays.toString((Object[]) value);
        return String.valueOf(value);
    }

    private static Throwable make(String exceptionClass, String message) {
        try {
            return (Throwable) Class.forName(exceptionClass)
                    .getConstructor(String.class)
                    .newInstance(message);
        } catch (ReflectiveOperationException | ClassCastException e) {
            return new IllegalArgumentException("cannot make " + exceptionClass + ": " + e, e);
        }
    }

    // Throws any throwable, checked ones included, from a method that declares none.
    @SuppressWarnings("unchecked")
    private static <T extends Throwable> void rethrow(Throwable t) throws T {
        throw (T) t;
    }
}
