// pipeline::ZipWriter: writes one zip archive through a temporary file in the target's folder,
// renamed into place by Commit(), so a failed or abandoned write leaves no partial file.
//
// Owns the temporary file and the libzip handle; the destructor discards both unless Commit()
// succeeded. Entry data given as bytes is kept until Commit(); data given as a file is read
// at Commit(). Every entry gets the same time and mode, so the same entries in the same
// order give the same bytes. One owner, one thread.
//
//   pipeline::ZipWriter zip("out/scenes_core");
//   zip.AddBytes("aotbundle.json", manifest, pipeline::ZipWriter::Method::Deflate);
//   zip.AddFile("content/a.scene", "src/a.scene", pipeline::ZipWriter::Method::Store);
//   zip.Commit();
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>

struct zip;
struct zip_source;

namespace pipeline {

class ZipWriter {
  public:
    enum class Method { Store, Deflate };

    // Throws core::IoError when the temporary file cannot be created.
    explicit ZipWriter(std::string_view path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Throw core::IoError (or ZipError for a duplicate name).
    void AddBytes(std::string_view name, std::string bytes, Method method);
    void AddFile(std::string_view name, std::string_view sourcePath, Method method);
    void Commit();

    // Implementation.
  private:
    // Adds `source` under `name`, freeing it when the archive refuses it.
    void AddSource(std::string_view name, zip_source* source, Method method);
    void SetMethod(std::int64_t index, std::string_view name, Method method);

    std::string path_;
    std::string temporary_;
    zip* handle_ = nullptr;
    std::list<std::string> held_;  // stable addresses for libzip's buffer sources
};

}  // namespace pipeline
