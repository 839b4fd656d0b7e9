/*
 * Builds a zip through libzip under a temporary name beside the target, and renames it into place
 * in Commit(). AddBytes() and AddFile() wrap their content as a libzip source for AddSource(),
 * which adds the entry and has SetMethod() fix its compression, time and mode. Content is read and
 * compressed when Commit() closes the archive, so it must stay available until then. A non-null
 * handle_ means the archive is still open; without a successful Commit() the destructor discards
 * it and removes the temporary file.
 */
#include "pipeline/ZipWriter.h"

#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "core/Error.h"
#include "storage/ZipArchive.h"

namespace pipeline {

using storage::ZipError;
namespace {

// Keeps the temporary names of writers in one process apart; the process id does so between
// processes.
std::atomic<unsigned> counter{0};

std::string Quoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(1, '\'').append(text).append(1, '\'');
    return quoted;
}

}  // namespace

ZipWriter::ZipWriter(std::string_view path) : path_(path) {
    // c_str() would end the name at a NUL, and the archive would go to another path.
    if (path_.empty() || path_.find('\0') != std::string::npos)
        throw core::IoError("cannot write " + Quoted(path) + ": not a file name");
    temporary_ = path_ + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int code = 0;
    // ZIP_EXCL makes an existing file an error, so a file that already has this name is not taken
    // over.
    handle_ = zip_open(temporary_.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!handle_) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw core::IoError("cannot write " + Quoted(path_) + ": " + text);
    }
}

ZipWriter::~ZipWriter() {
    if (handle_)
        zip_discard(handle_);
    // Commit() empties temporary_ after the rename, so a finished archive leaves nothing to
    // remove.
    if (!temporary_.empty())
        std::remove(temporary_.c_str());
}

void ZipWriter::SetMethod(std::int64_t index, std::string_view name, Method method) {
    zip_int32_t cm = method == Method::Store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    const auto at = static_cast<zip_uint64_t>(index);
    // One time (1980-01-01, the earliest a zip holds) and one mode for every entry, not the
    // clock's or the source's: the same entries give the same bytes, and a release that
    // changes one asset changes only that asset's bytes, so its patch stays small.
    constexpr zip_uint16_t kDosDate = (1 << 5) | 1;
    // The upper 16 bits hold the Unix mode, here a regular file with rw-r--r--.
    constexpr zip_uint32_t kMode = 0100644u << 16;
    if (zip_set_file_compression(handle_, at, cm, 0) != 0 ||
        zip_file_set_dostime(handle_, at, 0, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(handle_, at, 0, ZIP_OPSYS_UNIX, kMode) != 0)
        throw core::IoError("cannot add " + Quoted(name) + " to " + Quoted(path_) + ": " +
                            zip_strerror(handle_));
}

void ZipWriter::AddSource(std::string_view name, zip_source* source, Method method) {
    zip_int64_t index = zip_file_add(handle_, std::string(name).c_str(), source, ZIP_FL_ENC_UTF_8);
    // libzip owns the source once the entry is added; after a failure it is still the caller's to
    // free.
    if (index < 0) {
        zip_source_free(source);
        throw ZipError("cannot add " + Quoted(name) + " to " + Quoted(path_) + ": " +
                       zip_strerror(handle_));
    }
    SetMethod(index, name, method);
}

void ZipWriter::AddBytes(std::string_view name, std::string bytes, Method method) {
    if (!handle_)
        throw core::IoError("the archive " + Quoted(path_) + " is already written");
    // libzip gets a pointer to these bytes, not a copy, so held_ keeps them until Commit(). held_
    // must not move its strings as it grows, because a short string's bytes can lie inside the
    // string object.
    const std::string& held = held_.emplace_back(std::move(bytes));
    zip_source_t* source = zip_source_buffer(handle_, held.data(), held.size(), 0);
    if (!source)
        throw core::IoError("cannot add " + Quoted(name) + ": " + zip_strerror(handle_));
    AddSource(name, source, method);
}

void ZipWriter::AddFile(std::string_view name, std::string_view sourcePath, Method method) {
    if (!handle_)
        throw core::IoError("the archive " + Quoted(path_) + " is already written");
    // libzip opens the file only at Commit(); a missing file is better reported here.
    if (std::FILE* probe = std::fopen(std::string(sourcePath).c_str(), "rb"))
        std::fclose(probe);
    else
        throw core::IoError("cannot read " + Quoted(sourcePath));
    // fopen() can succeed on a folder, so the probe alone is not enough.
    if (!std::filesystem::is_regular_file(sourcePath))
        throw core::IoError("cannot read " + Quoted(sourcePath) + ": not a file");
    // 0 and -1 take the file from its start to its end.
    zip_source_t* source = zip_source_file(handle_, std::string(sourcePath).c_str(), 0, -1);
    if (!source)
        throw core::IoError("cannot read " + Quoted(sourcePath) + ": " + zip_strerror(handle_));
    AddSource(name, source, method);
}

void ZipWriter::Commit() {
    if (!handle_)
        throw core::IoError("the archive " + Quoted(path_) + " is already written");
    if (zip_get_num_entries(handle_, 0) == 0) {
        // libzip writes no file for an archive without entries; an empty zip is its end
        // record alone.
        zip_discard(handle_);
        handle_ = nullptr;
        // The other 18 bytes are zero: no entries, an empty directory and no comment.
        static constexpr char kEmpty[22] = {'P', 'K', 5, 6};
        std::FILE* file = std::fopen(temporary_.c_str(), "wb");
        bool written = file && std::fwrite(kEmpty, 1, sizeof kEmpty, file) == sizeof kEmpty;
        // Buffered bytes may be written out only by fclose(), so its failure counts as a failed
        // write.
        if (file && std::fclose(file) != 0)
            written = false;
        if (!written)
            throw core::IoError("cannot write " + Quoted(path_));
    } else if (zip_close(handle_) != 0) {
        // A failed zip_close() leaves the archive allocated. Its message is read first, because
        // the discard frees it.
        std::string text = zip_strerror(handle_);
        zip_discard(handle_);
        handle_ = nullptr;
        throw core::IoError("cannot write " + Quoted(path_) + ": " + text);
    }
    // zip_close() has freed the archive, so the destructor must not discard it again.
    handle_ = nullptr;
    std::error_code error;
    // Both names are in the same folder, so the rename replaces an older target in one step.
    std::filesystem::rename(temporary_, path_, error);
    if (error)
        throw core::IoError("cannot write " + Quoted(path_) + ": " + error.message());
    temporary_.clear();
}

}  // namespace pipeline
