/*
 * Collects timed spans and instant events from the threads of the process into one list and
 * renders that list as trace-event JSON. One mutex guards the shared state; only the on/off flag
 * is read without it. Begin appends an open record and returns a token, and End uses the token to
 * find the record and close it. Start empties the list and begins a new generation, which makes
 * earlier tokens void, while Stop only clears the flag, so what was recorded can still be written
 * out. ToJson works on a copy of the records, sorting out which spans nest before it writes them.
 */
#include "core/Trace.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "core/File.h"

namespace core {

// Relaxed order is enough, as the flag publishes no data: the records themselves are handed
// between threads under the mutex.
std::atomic<bool> Trace::enabled_{false};

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Record {
    bool instant = false;
    int thread = 0;
    std::string name;
    std::string detail;
    SteadyClock::time_point begin;
    SteadyClock::time_point end;  // spans: unset while open
    bool ended = false;
    std::vector<std::pair<std::string, std::string>> args;
};

struct Recording {
    std::mutex mutex;
    // Raised by each Start and kept in the high half of a span token, so a token from an earlier
    // recording cannot close a record of this one.
    std::uint32_t generation = 0;
    SteadyClock::time_point origin = SteadyClock::now();
    std::vector<Record> records;
    std::map<int, std::string> threadNames;
    // Starts at 1 because 0 marks a thread without a number in ThisThread.
    int nextThread = 1;
    std::optional<std::pair<int, std::string>> process;  // id and name, when named
};

// Never destroyed: threads may end spans while static destructors run.
Recording& R() {
    static auto* recording = new Recording;
    return *recording;
}

// Numbers threads in the order they first get here and keeps the number in a thread-local. The
// first call on a thread takes the recording's mutex, which is not recursive, so callers must call
// this before they lock it themselves.
int ThisThread() {
    thread_local int id = 0;
    if (id == 0) {
        std::lock_guard lock(R().mutex);
        id = R().nextThread++;
    }
    return id;
}

// JSON text of `text`; bytes that are not UTF-8 become U+FFFD so the document stays valid.
void Quote(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // Lead bytes 0xc0 and 0xc1 could only start overlong forms, so two-byte sequences
            // begin at 0xc2; a stray continuation byte gets length 0.
            std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
            bool valid = length != 0 && c < 0xf5 && i + length <= text.size();
            for (std::size_t k = 1; valid && k < length; ++k)
                valid = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
            if (valid && length == 3) {
                const auto n = static_cast<unsigned char>(text[i + 1]);
                // After 0xe0 a second byte below 0xa0 would be an overlong form; after 0xed one
                // from 0xa0 up would encode a surrogate.
                valid = !(c == 0xe0 && n < 0xa0) && !(c == 0xed && n >= 0xa0);
            }
            if (valid && length == 4) {
                const auto n = static_cast<unsigned char>(text[i + 1]);
                // After 0xf0 a second byte below 0x90 would be overlong; after 0xf4 one from 0x90
                // up would lie beyond U+10FFFF.
                valid = !(c == 0xf0 && n < 0x90) && !(c == 0xf4 && n >= 0x90);
            }
            if (valid) {
                out.append(text.substr(i, length));
                i += length;
            } else {
                // Only one byte is consumed, so decoding resumes at the very next one: a sequence
                // cut short to e2 82 yields two replacement characters.
                out += "\xef\xbf\xbd";
                ++i;
            }
        }
    }
    out += '"';
}

// Microseconds since the origin with three decimals, which keeps nanoseconds: 1500 ns is written
// as 1.500.
void Micros(std::string& out, SteadyClock::time_point at, SteadyClock::time_point origin) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f",
                  std::chrono::duration<double, std::micro>(at - origin).count());
    out += text;
}

// Spans that do not nest in the spans open on their thread when they begin: the tasks that
// stay open across waits while others run.
std::vector<bool> Overlapping(const std::vector<Record>& records) {
    std::vector<std::size_t> spans;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!records[i].instant)
            spans.push_back(i);
    // Groups spans by thread, then by begin; at equal begins the longer comes first, so that an
    // enclosing span is on the stack before those inside it.
    std::stable_sort(spans.begin(), spans.end(), [&](std::size_t a, std::size_t b) {
        const Record& x = records[a];
        const Record& y = records[b];
        if (x.thread != y.thread)
            return x.thread < y.thread;
        if (x.begin != y.begin)
            return x.begin < y.begin;
        return x.end > y.end;
    });
    std::vector<bool> overlapping(records.size(), false);
    std::vector<std::size_t> open;
    int thread = -1;
    for (std::size_t i : spans) {
        const Record& span = records[i];
        if (span.thread != thread) {
            open.clear();
            thread = span.thread;
        }
        // A span that ends exactly where this one begins counts as finished, so the two are
        // siblings.
        while (!open.empty() && records[open.back()].end <= span.begin)
            open.pop_back();
        // With A 0-10, B 5-15 and C 6-9 on one thread, B outlasts A and is marked. It is not
        // pushed, so C is still measured against A and nests.
        if (!open.empty() && span.end > records[open.back()].end) {
            overlapping[i] = true;
            continue;
        }
        open.push_back(i);
    }
    return overlapping;
}

}  // namespace

void Trace::Start() {
    std::lock_guard lock(R().mutex);
    // Thread names and the process name are kept across recordings; only the records and the
    // origin start afresh.
    ++R().generation;
    R().records.clear();
    R().origin = SteadyClock::now();
    enabled_.store(true, std::memory_order_relaxed);
}

void Trace::Stop() {
    enabled_.store(false, std::memory_order_relaxed);
}

void Trace::NameProcess(std::string_view name, int id) {
    std::lock_guard lock(R().mutex);
    R().process.emplace(id, std::string(name));
}

void Trace::NameThread(std::string_view name) {
    const int thread = ThisThread();
    std::lock_guard lock(R().mutex);
    R().threadNames[thread] = std::string(name);
}

std::string Trace::ThreadName() {
    const int thread = ThisThread();
    std::lock_guard lock(R().mutex);
    auto named = R().threadNames.find(thread);
    return named != R().threadNames.end() ? named->second : "thread " + std::to_string(thread);
}

void Trace::Instant(std::string_view name, Args args) {
    if (!enabled())
        return;
    Record record;
    record.instant = true;
    record.thread = ThisThread();
    record.name = std::string(name);
    for (const auto& [key, value] : args)
        record.args.emplace_back(std::string(key), std::string(value));
    record.begin = record.end = SteadyClock::now();
    std::lock_guard lock(R().mutex);
    R().records.push_back(std::move(record));
}

std::uint64_t Trace::Begin(std::string_view name, std::string_view detail) {
    Record record;
    record.thread = ThisThread();
    record.name = std::string(name);
    record.detail = std::string(detail);
    std::lock_guard lock(R().mutex);
    // Read once the lock is held, so waiting for it is not counted in the span.
    record.begin = SteadyClock::now();
    R().records.push_back(std::move(record));
    // The low half is the record's index plus one: the first span of generation 1 gives
    // 0x100000001. A token of 0 therefore never matches a record, since its index wraps round in
    // End and fails the bounds check.
    return (std::uint64_t{R().generation} << 32) | R().records.size();
}

void Trace::End(std::uint64_t span) {
    // Read before locking, so that contention does not lengthen the span.
    const auto now = SteadyClock::now();
    std::lock_guard lock(R().mutex);
    const std::size_t index = (span & 0xffffffffu) - 1;
    if ((span >> 32) != R().generation || index >= R().records.size())
        return;  // begun before the recording that is now kept
    R().records[index].end = now;
    R().records[index].ended = true;
}

std::string Trace::ToJson() {
    std::lock_guard lock(R().mutex);
    const auto now = SteadyClock::now();
    // A copy, so the provisional ends set below do not touch the recording and a span still open
    // can be ended properly later.
    std::vector<Record> records = R().records;
    for (Record& record : records)
        if (!record.instant && !record.ended)
            record.end = now;  // still open: drawn up to the moment of writing
    // Needs every span's end, so it must follow the loop that fills in the open ones.
    const std::vector<bool> overlapping = Overlapping(records);
    const std::string pid = std::to_string(R().process ? R().process->first : getpid());
    // The origin on the steady clock, which processes of one machine share: traces of several
    // are merged on one time line by it.
    std::string out = "{\"displayTimeUnit\":\"ms\",\"originMicros\":" +
                      std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                         R().origin.time_since_epoch())
                                         .count()) +
                      ",\"traceEvents\":[\n";
    bool first = true;
    // Writes the separator and the fields shared by all events, and leaves the object open: each
    // caller adds its own fields and the closing brace.
    auto open = [&](std::string_view phase, int thread) {
        out += first ? "" : ",\n";
        first = false;
        out += "{\"ph\":\"";
        out += phase;
        out += "\",\"pid\":" + pid + ",\"tid\":" + std::to_string(thread);
    };
    if (R().process) {
        open("M", 0);
        out += ",\"name\":\"process_name\",\"args\":{\"name\":";
        Quote(out, R().process->second);
        out += "}}";
    }
    for (const auto& [thread, name] : R().threadNames) {
        open("M", thread);
        out += ",\"name\":\"thread_name\",\"args\":{\"name\":";
        Quote(out, name);
        out += "}}";
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        auto common = [&](std::string_view phase, SteadyClock::time_point at) {
            open(phase, record.thread);
            out += ",\"name\":";
            Quote(out, record.name);
            out += ",\"ts\":";
            Micros(out, at, R().origin);
        };
        auto args = [&] {
            out += ",\"args\":{";
            bool firstArg = true;
            if (!record.detail.empty()) {
                out += "\"detail\":";
                Quote(out, record.detail);
                firstArg = false;
            }
            for (const auto& [key, value] : record.args) {
                out += firstArg ? "" : ",";
                firstArg = false;
                Quote(out, key);
                out += ':';
                Quote(out, value);
            }
            out += '}';
        };
        if (record.instant) {
            common("i", record.begin);
            out += ",\"s\":\"t\"";
            args();
            out += '}';
        } else if (overlapping[i]) {
            // Complete events on one thread are expected to nest, so an overlapping span becomes
            // an async begin/end pair instead. The viewer matches the two by category and id; the
            // record's position plus one is unique in the document.
            const std::string id = ",\"cat\":\"task\",\"id\":" + std::to_string(i + 1);
            common("b", record.begin);
            out += id;
            args();
            out += '}';
            common("e", record.end);
            out += id + '}';
        } else {
            common("X", record.begin);
            out += ",\"dur\":";
            char dur[32];
            std::snprintf(
                dur, sizeof dur, "%.3f",
                std::chrono::duration<double, std::micro>(record.end - record.begin).count());
            out += dur;
            args();
            out += '}';
        }
    }
    out += "\n]}\n";
    return out;
}

void Trace::WriteJson(std::string_view path) {
    // ToJson has released the lock by the time it returns, so threads can go on recording during
    // the file write.
    File::WriteAllBytes(path, ToJson());
}

}  // namespace core
