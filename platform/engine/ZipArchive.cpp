/*
 * Opens zip archives read-only through libzip and returns whole entries as byte vectors, turning
 * libzip's error codes into exceptions. The three open functions differ in where the bytes come
 * from, but each ends with one object that holds the handle and any memory or outer archive it
 * reads through. They also record how many bytes the archive spans, where that can be learned. A
 * caller goes from a name to an index with Find, then to Read, which uses Stat and that span to
 * judge the declared sizes before it allocates.
 */
#include "engine/ZipArchive.h"

#include <zip.h>

#include <array>
#include <filesystem>

namespace engine {
namespace {

std::string ErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied into a string first: the returned text belongs to the error and goes with
    // zip_error_fini.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

std::string ErrorText(zip_error_t* error) {
    return zip_error_strerror(error);
}

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using FileHandle = std::unique_ptr<zip_file_t, FileCloser>;

struct SourceFreer {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourceHandle = std::unique_ptr<zip_source_t, SourceFreer>;

// Deflate cannot expand data by more than about 1032 to 1.
constexpr std::uint64_t kMaxDeflateRatio = 1100;

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

}  // namespace

void ZipArchive::ZipCloser::operator()(zip* archive) const {
    // Closes without writing anything back; zip_close could fail, and a deleter has no way to
    // report that.
    zip_discard(archive);
}

ZipArchive::ZipArchive(std::string description, std::unique_ptr<zip, ZipCloser> handle)
    : description_(std::move(description)), handle_(std::move(handle)) {}

ZipArchive::~ZipArchive() = default;

std::unique_ptr<ZipArchive> ZipArchive::OpenFile(std::string_view path) {
    // An embedded NUL would cut the path at c_str(): "a.zip", NUL, "b" would open a.zip instead of
    // failing.
    if (path.empty() || path.find('\0') != std::string_view::npos)
        throw core::IoError("cannot open " + Quoted(path) + ": not a file name");
    int code = 0;
    zip_t* handle = zip_open(std::string(path).c_str(), ZIP_RDONLY, &code);
    if (!handle) {
        // Faults in finding, opening or reading the file become IoError; the other codes become
        // ZipError.
        if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN || code == ZIP_ER_READ)
            throw core::IoError("cannot open " + Quoted(path) + ": " + ErrorText(code));
        throw ZipError(Quoted(path) + " is not a readable zip archive: " + ErrorText(code));
    }
    std::unique_ptr<ZipArchive> archive(
        new ZipArchive(std::string(path), std::unique_ptr<zip, ZipCloser>(handle)));
    std::error_code error;
    // The error_code form does not throw. If it fails, dataSize_ keeps its maximum and the check
    // against it in Read rejects nothing.
    std::uint64_t size = std::filesystem::file_size(std::string(path), error);
    if (!error)
        archive->dataSize_ = size;
    return archive;
}

std::unique_ptr<ZipArchive> ZipArchive::OpenBytes(std::vector<std::uint8_t> bytes,
                                                  std::string_view description) {
    std::unique_ptr<ZipArchive> archive(new ZipArchive(std::string(description), nullptr));
    // Moved to their final home before libzip gets the pointer, since the handle reads from this
    // block for as long as it is open.
    archive->bytes_ = std::move(bytes);
    archive->dataSize_ = archive->bytes_.size();
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with bytes_; libzip will not free it.
    SourceHandle source(
        zip_source_buffer_create(archive->bytes_.data(), archive->bytes_.size(), 0, &error));
    if (!source) {
        std::string text = ErrorText(&error);
        zip_error_fini(&error);
        throw ZipError(Quoted(description) + ": " + text);
    }
    // A failed open leaves the source with the caller, and SourceHandle frees it. A successful one
    // takes it over, hence the release() below, without which it would be freed twice.
    zip_t* handle = zip_open_from_source(source.get(), ZIP_RDONLY, &error);
    if (!handle) {
        std::string text = ErrorText(&error);
        zip_error_fini(&error);
        throw ZipError(Quoted(description) + " is not a readable zip archive: " + text);
    }
    source.release();  // the archive owns it now
    zip_error_fini(&error);
    archive->handle_.reset(handle);
    return archive;
}

std::unique_ptr<ZipArchive> ZipArchive::OpenStoredEntry(std::unique_ptr<ZipArchive> outer,
                                                        std::string_view name,
                                                        std::string_view description) {
    // The outer archive must not be null. It was passed by value, so a throw from here on closes
    // it.
    auto index = outer->Find(name);
    if (!index)
        throw core::IoError("cannot open " + Quoted(description) + ": no entry " + Quoted(name) +
                            " in " + Quoted(outer->description()));
    Entry entry = outer->Stat(*index);
    if (entry.encrypted)
        throw ZipError("cannot open " + Quoted(description) + " in place: the entry is encrypted");
    if (!entry.stored)
        throw ZipError("cannot open " + Quoted(description) +
                       " in place: the entry is compressed in " + Quoted(outer->description()) +
                       "; a bundle inside a package must be stored uncompressed");
    zip_t* outerHandle = outer->handle_.get();
    // Offset 0 and length -1 take the whole entry. Nothing is copied out here: the source keeps
    // reading through the outer handle, which therefore has to outlive the new one.
    SourceHandle source(zip_source_zip(outerHandle, outerHandle, *index, 0, 0, -1));
    if (!source)
        throw ZipError("cannot open " + Quoted(description) + ": " + zip_strerror(outerHandle));
    zip_error_t error;
    zip_error_init(&error);
    zip_t* handle = zip_open_from_source(source.get(), ZIP_RDONLY, &error);
    if (!handle) {
        std::string text = ErrorText(&error);
        zip_error_fini(&error);
        throw ZipError(Quoted(description) + " is not a readable zip archive: " + text);
    }
    source.release();
    zip_error_fini(&error);
    std::unique_ptr<ZipArchive> archive(new ZipArchive(std::string(description), nullptr));
    // Moving the unique_ptr leaves the outer ZipArchive where it is, so the libzip handle the
    // source uses stays valid.
    archive->outer_ = std::move(outer);
    archive->dataSize_ = entry.size;
    archive->handle_.reset(handle);
    return archive;
}

std::uint64_t ZipArchive::EntryCount() const {
    zip_int64_t count = zip_get_num_entries(handle_.get(), 0);
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::optional<std::uint64_t> ZipArchive::Find(std::string_view name) const {
    // As in OpenFile, a NUL would cut the text, and the lookup could match a shorter name.
    if (name.find('\0') != std::string_view::npos)
        return std::nullopt;
    zip_int64_t index = zip_name_locate(handle_.get(), std::string(name).c_str(), 0);
    if (index < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(index);
}

ZipArchive::Entry ZipArchive::Stat(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(handle_.get(), index, 0, &st) != 0)
        throw ZipError(Quoted(description_) + ": entry " + std::to_string(index) + ": " +
                       zip_strerror(handle_.get()));
    // libzip marks the fields it filled in st.valid; the rest keep Entry's defaults. With no known
    // method both flags stay false, and Read refuses the entry.
    Entry entry;
    if (st.valid & ZIP_STAT_NAME && st.name)
        entry.name = st.name;
    if (st.valid & ZIP_STAT_SIZE)
        entry.size = st.size;
    if (st.valid & ZIP_STAT_COMP_SIZE)
        entry.compressedSize = st.comp_size;
    if (st.valid & ZIP_STAT_COMP_METHOD) {
        entry.stored = st.comp_method == ZIP_CM_STORE;
        entry.deflated = st.comp_method == ZIP_CM_DEFLATE;
    }
    if (st.valid & ZIP_STAT_ENCRYPTION_METHOD)
        entry.encrypted = st.encryption_method != ZIP_EM_NONE;
    return entry;
}

std::vector<std::uint8_t> ZipArchive::Read(std::uint64_t index, std::uint64_t limit) const {
    Entry entry = Stat(index);
    auto fault = [&](std::string_view what) {
        return ZipError(Quoted(description_) + ": entry " + Quoted(entry.name) + " " +
                        std::string(what));
    };
    if (entry.size > limit)
        throw fault("declares " + std::to_string(entry.size) + " bytes, more than the limit of " +
                    std::to_string(limit));
    if (entry.encrypted)
        throw fault("is encrypted");
    if (!entry.stored && !entry.deflated)
        throw fault("uses an unsupported compression method");
    // A directory may declare any size; allocate only what the entry's data can really give.
    if (entry.compressedSize > dataSize_)
        throw fault("declares " + std::to_string(entry.compressedSize) +
                    " bytes of data, more than the whole archive's " + std::to_string(dataSize_));
    // Storing keeps the bytes unchanged, so the two sizes have to agree.
    if (entry.stored && entry.size != entry.compressedSize)
        throw fault("is stored, yet declares " + std::to_string(entry.size) + " bytes in " +
                    std::to_string(entry.compressedSize));
    // Dividing avoids the overflow that multiplying could cause. With 1000 deflated bytes, 1100000
    // declared gives 1000 and passes; 1101100 gives 1001 and is refused.
    if (entry.deflated && entry.size / kMaxDeflateRatio > entry.compressedSize)
        throw fault("declares " + std::to_string(entry.size) + " bytes, more than its " +
                    std::to_string(entry.compressedSize) + " deflated bytes can hold");
    FileHandle file(zip_fopen_index(handle_.get(), index, 0));
    if (!file)
        throw fault(std::string("cannot be read: ") + zip_strerror(handle_.get()));
    // By now the size is within the caller's limit and plausible for the data the entry claims.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entry.size));
    std::uint64_t done = 0;
    // zip_fread may return less than asked: for 10 bytes it can give 6, then 4. An empty entry
    // skips the loop but still gets the end check below.
    while (done < entry.size) {
        zip_int64_t n = zip_fread(file.get(), bytes.data() + done, entry.size - done);
        if (n < 0)
            throw fault(std::string("is corrupt: ") + zip_file_strerror(file.get()));
        if (n == 0)
            throw fault("is truncated: " + std::to_string(done) + " of " +
                        std::to_string(entry.size) + " bytes");
        done += static_cast<std::uint64_t>(n);
    }
    // Reading past the end is what makes libzip compare the checksum.
    std::array<std::uint8_t, 1> extra{};
    zip_int64_t n = zip_fread(file.get(), extra.data(), extra.size());
    if (n < 0)
        throw fault(std::string("is corrupt: ") + zip_file_strerror(file.get()));
    // The loop took exactly entry.size bytes, so one more means the data runs past what was
    // declared.
    if (n > 0)
        throw fault("is longer than its declared size");
    return bytes;
}

}  // namespace engine
