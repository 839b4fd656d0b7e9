// The delivery's error kinds. All derive from core::Error (message and stack text).
//
//   NetError        itself: the delivery set up with folders it cannot use
//   CatalogError    a catalog, signature file or root whose signatures do not meet their
//                   role's threshold, or whose text does not fit its format (the old release
//                   and the trusted root stay)
//   DownloadError   a file or catalog that could not be fetched: the server unreachable after
//                   the retries (refused, stalled or past its deadline), a permanent HTTP
//                   status, a redirect from https to http, a size or hash that does not match
//   InstallError    the persistent folder cannot take the release (a full disk, a folder that
//                   cannot be written); nothing of the old release is lost
//   StagedFileError an InstallError: staged files that did not hold what the catalog says
//                   (planted, or changed after the download verified them); they were removed
//                   and nothing moved, so fetching them again lets the install go on
#pragma once

#include <string>
#include <vector>

#include "core/Error.h"

namespace net {

class NetError : public core::Error {
  public:
    using core::Error::Error;
};

class CatalogError : public NetError {
  public:
    using NetError::NetError;
};

class DownloadError : public NetError {
  public:
    using NetError::NetError;
};

class InstallError : public NetError {
  public:
    using NetError::NetError;
};

class StagedFileError : public InstallError {
  public:
    StagedFileError(std::string message, std::vector<std::string> sha256s)
        : InstallError(std::move(message)), sha256s_(std::move(sha256s)) {}
    // The refused files, by the hash they were staged under.
    const std::vector<std::string>& sha256s() const { return sha256s_; }

  private:
    std::vector<std::string> sha256s_;
};

}  // namespace net
