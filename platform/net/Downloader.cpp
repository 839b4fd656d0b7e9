#include "net/Downloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "net/ContentRange.h"
#include "net/CurlHandle.h"
#include "net/DurableFile.h"
#include "net/FolderHandle.h"
#include "net/NetError.h"
#include "net/Sha256.h"

namespace net {
namespace {

using detail::CurlHandle;
using detail::DurableFile;

using Clock = std::chrono::steady_clock;

// Needs no lock: the callbacks that change it run on the thread that is in Run.
struct Totals {
    std::uint64_t bytesDone = 0;
    std::size_t filesDone = 0;
};

// One file: its part file, the hash of what it holds, and its current request.
struct Slot {
    const DownloadJob* job = nullptr;
    Totals* totals = nullptr;
    std::optional<DurableFile> file;
    Sha256 hash;
    std::uint64_t have = 0;
    std::uint64_t resumedFrom = 0;
    bool truncateNext = false;
    bool hashRetried = false;  // a resumed file failed its hash once and starts again at 0
    int attempt = 0;
    Clock::time_point notBefore{};
    std::unique_ptr<CurlHandle> handle;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    long status = 0;
    bool statusKnown = false;
    bool discard = false;
    bool tooLong = false;
    bool rangeMismatch = false;
    std::optional<detail::ContentRange> range;
    // An exception must not pass through libcurl's C code, so OnBody parks it here and done throws
    // it again.
    std::exception_ptr writeError;

    // Goes back to an empty file in the middle of a response. have must leave the shared total
    // before it is zeroed, and FinishHex is called for its reset, not for the digest.
    void Restart() {
        file->Truncate();
        totals->bytesDone -= have;
        have = 0;
        hash.FinishHex();
    }
};

void HashPrefix(Slot& slot) {
    auto part = detail::FolderHandle(slot.job->root).OpenFile(slot.job->partPath, O_RDONLY);
    if (!part)
        throw core::IoError("cannot read " + slot.job->partPath + ": " + std::strerror(ENOENT));
    int fd = part->get();
    std::vector<std::uint8_t> block(1 << 20);
    std::uint64_t left = slot.have;
    while (left > 0) {
        ssize_t n = ::read(fd, block.data(), std::min<std::uint64_t>(block.size(), left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw core::IoError("cannot read " + slot.job->partPath);
        slot.hash.Update(std::span(block.data(), static_cast<std::size_t>(n)));
        left -= static_cast<std::uint64_t>(n);
    }
}

void RemovePart(const Slot& slot) {
    try {
        detail::FolderHandle(slot.job->root).RemoveFile(slot.job->partPath);
    } catch (const core::Error&) {
        // The error being thrown says more; the next start truncates what is left.
    }
}

std::size_t OnHeader(char* data, std::size_t, std::size_t n, void* user) {
    auto* slot = static_cast<Slot*>(user);
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        slot->range.reset();
        slot->statusKnown = false;
    } else if (line.size() > 14 && strncasecmp(line.data(), "content-range:", 14) == 0) {
        slot->range = detail::ContentRange::Parse(line.substr(14));
    }
    return n;
}

std::size_t OnBody(char* data, std::size_t, std::size_t n, void* user) {
    auto* slot = static_cast<Slot*>(user);
    try {
        if (!slot->statusKnown) {
            slot->statusKnown = true;
            curl_easy_getinfo(slot->handle->get(), CURLINFO_RESPONSE_CODE, &slot->status);
            slot->discard = false;
            if (slot->status == 206) {
                // Only the rest of this very file continues the part file.
                const auto& range = slot->range;
                if (!range || range->first != slot->have ||
                    (range->total && *range->total != slot->job->size)) {
                    slot->rangeMismatch = true;
                    return 0;
                }
            } else if (slot->status == 200) {
                if (slot->have > 0)
                    slot->Restart();  // the server ignored the Range: it sends the whole file
            } else {
                slot->discard = true;
            }
        }
        if (slot->discard)
            return n;
        if (slot->have + n > slot->job->size) {
            slot->tooLong = true;
            return 0;
        }
        slot->file->Write(std::string_view(data, n));
        slot->hash.Update(std::string_view(data, n));
        slot->have += n;
        slot->totals->bytesDone += n;
        return n;
    } catch (...) {
        slot->writeError = std::current_exception();
        return 0;
    }
}

// Removes every handle still in the multi before the slots that own them go.
class Multi {
  public:
    explicit Multi(int parallel) : multi_(curl_multi_init()) {
        if (!multi_)
            throw DownloadError("libcurl cannot make a multi handle");
        // The same limit as Run's own cap on active slots.
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(parallel));
    }
    ~Multi() {
        for (CURL* h : active_)
            curl_multi_remove_handle(multi_, h);
        curl_multi_cleanup(multi_);
    }
    void Add(CURL* h) {
        curl_multi_add_handle(multi_, h);
        active_.insert(h);
    }
    void Remove(CURL* h) {
        curl_multi_remove_handle(multi_, h);
        active_.erase(h);
    }
    std::size_t active() const { return active_.size(); }
    CURLM* get() const { return multi_; }

  private:
    CURLM* multi_;
    std::set<CURL*> active_;
};

std::string Label(const Slot& slot) {
    return slot.job->label;
}

}  // namespace

std::vector<Downloader::Dropped> Downloader::Run(const std::vector<DownloadJob>& jobs) {
    const RetryPolicy& retry = options_.retry;
    Totals totals;
    std::uint64_t bytesTotal = 0;
    std::vector<std::unique_ptr<Slot>> slots;
    for (const auto& job : jobs) {
        auto slot = std::make_unique<Slot>();
        slot->job = &job;
        slot->totals = &totals;
        bytesTotal += job.size;
        slots.push_back(std::move(slot));
    }
    std::vector<Dropped> dropped;
    std::size_t settled = 0;  // fetched or dropped
    std::vector<Slot*> waiting;
    for (auto it = slots.rbegin(); it != slots.rend(); ++it)
        waiting.push_back(it->get());

    Multi multi(options_.parallel);
    const auto started = Clock::now();
    auto lastReport = started;
    auto report = [&](bool always) {
        auto now = Clock::now();
        if (!options_.onProgress || (!always && now - lastReport < std::chrono::milliseconds(100)))
            return;
        lastReport = now;
        double seconds = std::chrono::duration<double>(now - started).count();
        options_.onProgress({totals.filesDone, jobs.size() - dropped.size(), totals.bytesDone,
                             bytesTotal,
                             seconds > 0 ? static_cast<double>(totals.bytesDone) / seconds : 0});
    };

    auto finish = [&](Slot& slot) {
        slot.file->Sync();
        slot.file->Close();
        slot.file.reset();
        std::string got = slot.hash.FinishHex();
        if (got != slot.job->sha256) {
            RemovePart(slot);
            totals.bytesDone -= slot.have;
            if (slot.resumedFrom > 0 && !slot.hashRetried) {
                slot.hashRetried = slot.truncateNext = true;  // the kept prefix may be wrong
                return false;
            }
            throw DownloadError(Label(slot) + ": SHA-256 " + got +
                                " does not match the catalog's " + slot.job->sha256);
        }
        detail::FolderHandle(slot.job->root).Rename(slot.job->partPath, slot.job->donePath);
        ++totals.filesDone;
        ++settled;
        return true;
    };

    // Opens the part file and either completes the slot from it or starts its request.
    auto start = [&](Slot& slot) {
        ++slot.attempt;
        slot.file = DurableFile::OpenForAppend(detail::FolderHandle(slot.job->root),
                                               slot.job->partPath, slot.truncateNext);
        slot.truncateNext = false;
        slot.have = slot.file->Size();
        if (slot.have > slot.job->size) {
            slot.file->Truncate();
            slot.have = 0;
        }
        slot.hash.FinishHex();
        if (slot.have > 0)
            HashPrefix(slot);
        slot.resumedFrom = slot.have;
        totals.bytesDone += slot.have;
        if (slot.have == slot.job->size) {
            if (!finish(slot))
                waiting.push_back(&slot);
            return;
        }
        slot.handle =
            std::make_unique<CurlHandle>(slot.job->url, retry, slot.job->size, options_.caFile);
        CURL* h = slot.handle->get();
        slot.errorBuffer[0] = 0;
        slot.statusKnown = slot.discard = slot.tooLong = slot.rangeMismatch = false;
        slot.status = 0;
        slot.writeError = nullptr;
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, slot.errorBuffer);
        curl_easy_setopt(h, CURLOPT_PRIVATE, &slot);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &slot);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &slot);
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);
        std::string range = std::to_string(slot.have) + "-";
        if (slot.have > 0)
            curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());  // copied by libcurl
        multi.Add(h);
    };

    auto retryLater = [&](Slot& slot, const std::string& reason) {
        if (slot.attempt >= retry.attempts)
            throw DownloadError(Label(slot) + ": giving up after " + std::to_string(slot.attempt) +
                                " attempts: " + reason);
        slot.notBefore = Clock::now() + retry.DelayBefore(slot.attempt + 1);
        waiting.insert(waiting.begin(), &slot);
    };

    auto done = [&](Slot& slot, CURLcode code) {
        multi.Remove(slot.handle->get());
        long status = 0;
        curl_easy_getinfo(slot.handle->get(), CURLINFO_RESPONSE_CODE, &status);
        std::string reason = slot.handle->Describe(code, status, slot.errorBuffer);
        totals.bytesDone -= slot.have;  // re-added from the file at the next start
        if (slot.writeError) {
            try {
                std::rethrow_exception(slot.writeError);
            } catch (const core::Error& e) {
                throw InstallError("cannot stage " + Label(slot) + ": " + e.message());
            }
        }
        if (slot.tooLong) {
            slot.file.reset();
            RemovePart(slot);
            throw DownloadError(Label(slot) + ": the server sends more than the catalog's " +
                                std::to_string(slot.job->size) + " bytes");
        }
        if (slot.rangeMismatch || status == 416) {
            slot.file->Truncate();
            slot.file.reset();
            return retryLater(slot, "the server answered the range request wrongly");
        }
        if (code == CURLE_OK && (status == 200 || status == 206)) {
            if (slot.have != slot.job->size) {
                slot.file.reset();
                RemovePart(slot);
                throw DownloadError(Label(slot) + ": the server sent " + std::to_string(slot.have) +
                                    " bytes, the catalog says " + std::to_string(slot.job->size));
            }
            totals.bytesDone += slot.have;
            if (!finish(slot))
                retryLater(slot, "SHA-256 of the resumed file did not match");
            return;
        }
        slot.file.reset();
        if (!RetryPolicy::IsTransient(code, status))
            throw DownloadError(Label(slot) + ": " + reason);
        retryLater(slot, reason);
    };

    // Every DownloadError leaves the slot's bytes off the done count and its handle out of the
    // multi, so an optional one is dropped by removing its part file.
    auto settle = [&](Slot& slot, auto&& step) {
        try {
            step();
        } catch (const DownloadError& e) {
            if (!slot.job->optional)
                throw;
            slot.file.reset();
            slot.handle.reset();
            RemovePart(slot);
            bytesTotal -= slot.job->size;
            dropped.push_back({static_cast<std::size_t>(slot.job - jobs.data()), e.message()});
            ++settled;
        }
    };

    while (settled < jobs.size()) {
        auto now = Clock::now();
        for (std::size_t i = waiting.size();
             i-- > 0 && multi.active() < std::size_t(options_.parallel);) {
            Slot* slot = waiting[i];
            if (slot->notBefore > now)
                continue;
            waiting.erase(waiting.begin() + static_cast<long>(i));
            settle(*slot, [&] { start(*slot); });
        }
        int running = 0;
        curl_multi_perform(multi.get(), &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Slot* slot = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
            settle(*slot, [&] { done(*slot, message->data.result); });
        }
        report(false);
        if (settled == jobs.size())
            break;
        int timeoutMs = 100;
        if (multi.active() == 0) {
            auto soonest = Clock::time_point::max();
            for (Slot* slot : waiting)
                soonest = std::min(soonest, slot->notBefore);
            auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now());
            timeoutMs = static_cast<int>(std::clamp<long long>(wait.count(), 0, 100));
        }
        if (timeoutMs > 0 || multi.active() > 0)
            curl_multi_poll(multi.get(), nullptr, 0, timeoutMs, nullptr);
    }
    std::set<std::pair<std::string, std::string>> folders;
    for (const auto& job : jobs) {
        auto slash = job.donePath.rfind('/');
        folders.insert({job.root, slash == std::string::npos ? "" : job.donePath.substr(0, slash)});
    }
    for (const auto& [root, folder] : folders)
        detail::FolderHandle(root).Sync(folder);
    report(true);
    return dropped;
}

}  // namespace net
