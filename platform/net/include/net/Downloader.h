// net::Downloader: fetches a set of files into a staging folder, several at a time on one
// libcurl multi handle, and verifies each before it counts as fetched.
//
// A job's bytes go to "<part>"; a partial file left by a cut connection or a killed process
// is resumed with a Range request (a server that ignores it sends the whole file, which then
// replaces the partial one). Each file is hashed as it arrives, so verifying costs no second
// read; a file whose size or SHA-256 does not match is deleted and refused, and only a
// verified, synced file is renamed to "<done>". Transient failures are retried with the
// policy's backoff (a stall, or a request past the deadline of the file's size, counts as a
// cut); a server sending more than the file's size is cut off at it, and a permanent one (or the
// last retry) stops every transfer and throws, unless the job is optional: that one is dropped
// (its part file removed, its bytes taken off the progress total) and Run goes on. Blocks the
// calling thread; one Run at a time per object.
//
//   net::Downloader downloader({.parallel = 4, .onProgress = print});
//   auto dropped = downloader.Run(jobs);   // throws DownloadError, InstallError (a full disk)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/RetryPolicy.h"

namespace net {

struct DownloadJob {
    std::string url;
    // Relative to `root`.
    std::string partPath;
    std::string donePath;
    std::uint64_t size = 0;
    std::string sha256;
    // Names the file in errors and progress (its persistent path).
    std::string label;
    // The persistent folder: no link below it is followed on the way to the files.
    std::string root;
    // A file the caller can do without (a patch, which the whole file replaces): its failure
    // to fetch is returned, not thrown, and the other transfers go on.
    bool optional = false;
};

struct DownloadProgress {
    std::size_t filesDone = 0;
    std::size_t filesTotal = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    double bytesPerSecond = 0;
};

class Downloader {
  public:
    struct Options {
        int parallel = 4;
        RetryPolicy retry;
        // Called on the Run thread, at most ten times a second and once at the end.
        std::function<void(const DownloadProgress&)> onProgress;
        // PEM certificates that an https server's is checked against; "" for libcurl's own.
        std::string caFile;
    };

    explicit Downloader(Options options) : options_(std::move(options)) {}

    // The indices of the optional jobs that failed, each with its error's message.
    struct Dropped {
        std::size_t index = 0;
        std::string error;
    };
    std::vector<Dropped> Run(const std::vector<DownloadJob>& jobs);

    // Implementation.
  private:
    Options options_;
};

}  // namespace net
