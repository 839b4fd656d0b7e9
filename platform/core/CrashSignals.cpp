/*
 * Leaves a small file naming the signal that struck the process, then lets the earlier handling of
 * that signal proceed. Install fills the fixed path buffers before it registers OnCrash, because a
 * signal may arrive as soon as a handler is set. At a crash, OnCrash writes the record at most
 * once and PassOn consults the action saved for that signal.
 */
#include "core/CrashSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "core/Error.h"

namespace core {
namespace {

// Fixed storage, filled at install: the handler may neither allocate nor lock.
char g_record[PATH_MAX];
char g_folder[PATH_MAX];
struct sigaction g_previous[NSIG];
std::atomic<bool> g_installed{false};
// Never reset, so a second signal, even one from another thread, cannot truncate the first record.
std::atomic<bool> g_recorded{false};
// A lock inside the atomic could deadlock when the handler interrupts its holder.
static_assert(std::atomic<bool>::is_always_lock_free);

void WriteAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void WriteRecord(int signal) {
    int fd = ::open(g_record, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return;
    // "signal <n>\n" without the formatting functions, none of which is async-signal-safe.
    char text[32] = "signal ";
    std::size_t size = 7;
    char digits[12];
    std::size_t count = 0;
    // Digits come out lowest first and are reversed below: 31 is stored as '1', '3' and written as
    // "signal 31". The count test gives zero one digit.
    for (unsigned value = static_cast<unsigned>(signal); count == 0 || value > 0; value /= 10)
        digits[count++] = static_cast<char>('0' + value % 10);
    while (count > 0)
        text[size++] = digits[--count];
    text[size++] = '\n';
    WriteAll(fd, text, size);
    ::fsync(fd);
    ::close(fd);
    // Syncing the file does not secure its name; a newly created entry needs its folder synced
    // too.
    int folder = ::open(g_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

void PassOn(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = g_previous[signal];
    // SA_SIGINFO tells which handler form was saved. SIG_IGN takes the default action below, as
    // SIG_DFL does.
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // The default action. The signal is blocked while its handler runs, so it is delivered
    // as the handler returns (a fault would not run again for a signal that was sent).
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

void OnCrash(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    if (!g_recorded.exchange(true))
        WriteRecord(signal);
    PassOn(signal, info, context);
    errno = savedErrno;
}

void Copy(std::string_view text, char (&to)[PATH_MAX]) {
    // The equal case is refused to leave room for the terminating NUL.
    if (text.size() >= sizeof to)
        throw Error("the crash record path is too long: " + std::string(text));
    std::memcpy(to, text.data(), text.size());
    to[text.size()] = '\0';
}

}  // namespace

void CrashSignals::Install(std::string_view recordPath) {
    if (g_installed.exchange(true))
        throw Error("the crash signal handlers are installed already");
    const auto slash = recordPath.rfind('/');
    Copy(recordPath, g_record);
    // "state/crash" gives "state", "/crash" gives "/", and a bare "crash" gives ".".
    Copy(slash == std::string_view::npos ? std::string_view(".")
         : slash == 0                    ? std::string_view("/")
                                         : recordPath.substr(0, slash),
         g_folder);
    for (int signal : kSignals) {
        struct sigaction action {};
        action.sa_sigaction = OnCrash;
        // SA_ONSTACK uses the thread's alternate stack, if it has one, so a stack overflow can
        // still be handled.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        if (::sigaction(signal, &action, &g_previous[signal]) != 0)
            throw Error(std::string("cannot handle ") + strsignal(signal) + ": " +
                        std::strerror(errno));
    }
}

}  // namespace core
