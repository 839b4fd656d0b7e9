/*
 * Writes a bundle as a zip of assets under a content prefix, plus a manifest that lists them.
 * AddBytes() and AddFile() both pass through Declare(), which checks the path and records it
 * before the zip gets the content, so a refused path adds nothing to the zip. Commit() comes last:
 * it adds the manifest and finishes the zip.
 */
#include "pipeline/BundleWriter.h"

namespace pipeline {

using storage::AssetTypeFromPath;
using storage::BundleManifest;
namespace {

std::string CheckedName(std::string_view name) {
    if (!BundleManifest::IsPlainName(name))
        throw core::FormatError("the bundle name '" + std::string(name) +
                                "' is not a plain name (no '/', '\\', '..' or NUL, at most 255 "
                                "bytes)");
    return std::string(name);
}

}  // namespace

BundleWriter::BundleWriter(std::string_view path, std::string_view name, bool compress)
    : manifest_{CheckedName(name), {}},
      zip_(path),
      method_(compress ? ZipWriter::Method::Deflate : ZipWriter::Method::Store) {}

void BundleWriter::Declare(std::string_view assetPath) {
    if (std::string fault = BundleManifest::PathFault(assetPath); !fault.empty())
        throw core::FormatError("'" + std::string(assetPath) + "' is " + fault);
    if (manifest_.assets.size() >= BundleManifest::kMaxAssets)
        throw core::FormatError("a bundle holds at most 65536 assets");
    // insert() tells through `second` whether the path is new, so the check and the recording are
    // one step.
    if (!paths_.insert(std::string(assetPath)).second)
        throw core::FormatError("asset '" + std::string(assetPath) + "' is added twice");
    manifest_.Add(assetPath, AssetTypeFromPath(assetPath));
}

void BundleWriter::AddBytes(std::string_view assetPath, std::string bytes) {
    Declare(assetPath);
    zip_.AddBytes(std::string(BundleManifest::kContentPrefix) + std::string(assetPath),
                  std::move(bytes), method_);
}

// The source file is read at Commit(), so it must stay in place and unchanged until then.
void BundleWriter::AddFile(std::string_view assetPath, std::string_view sourcePath) {
    Declare(assetPath);
    zip_.AddFile(std::string(BundleManifest::kContentPrefix) + std::string(assetPath), sourcePath,
                 method_);
}

void BundleWriter::Commit() {
    // The manifest is complete only now. It is deflated even when the assets are merely stored.
    zip_.AddBytes(BundleManifest::kEntry, manifest_.ToJson(), ZipWriter::Method::Deflate);
    zip_.Commit();
}

}  // namespace pipeline
