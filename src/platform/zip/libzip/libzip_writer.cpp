#include "platform/zip/libzip/libzip_writer.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace quen::engine {
namespace {

std::string ArchiveError(zip_t* za) {
  zip_error_t* e = zip_get_error(za);
  return e ? zip_error_strerror(e) : "unknown zip error";
}

class LibzipWriter final : public ZipWriter {
 public:
  ~LibzipWriter() override {
    std::string ignored;
    Close(&ignored);
  }

  bool Open(const std::filesystem::path& file, std::string* error) override {
    if (za_) {
      *error = "the archive is open already";
      return false;
    }
    int code = 0;
    za_ = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za_) {
      zip_error_t e;
      zip_error_init_with_code(&e, code);
      *error = std::string(file.string()) + ": " + zip_error_strerror(&e);
      zip_error_fini(&e);
      return false;
    }
    return true;
  }

  void SetLevel(int level) override { level_ = level < 0 ? 0 : level > 9 ? 9 : level; }

  bool AddDirectory(std::string_view name, std::time_t modified, std::string* error) override {
    if (!CheckOpen(error)) return false;
    std::string dir(name);
    zip_int64_t index = zip_dir_add(za_, dir.c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      *error = dir + ": " + ArchiveError(za_);
      return false;
    }
    zip_file_set_mtime(za_, static_cast<zip_uint64_t>(index), modified, 0);
    return true;
  }

  bool AddFile(std::string_view name, std::time_t modified, std::string bytes, std::string* error) override {
    if (!CheckOpen(error)) return false;
    // libzip reads the data when the archive is written out: it gets a copy of its own to free.
    void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (!copy) {
      *error = std::string(name) + ": out of memory";
      return false;
    }
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    zip_source_t* source = zip_source_buffer(za_, copy, bytes.size(), 1);
    if (!source) {
      std::free(copy);
      *error = std::string(name) + ": " + ArchiveError(za_);
      return false;
    }
    std::string entry(name);
    zip_int64_t index = zip_file_add(za_, entry.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      *error = entry + ": " + ArchiveError(za_);
      return false;
    }
    auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(za_, at, level_ == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level_));
    zip_file_set_mtime(za_, at, modified, 0);
    return true;
  }

  bool Close(std::string* error) override {
    if (!za_) return true;
    zip_t* za = za_;
    za_ = nullptr;
    if (zip_close(za) == 0) return true;
    *error = ArchiveError(za);
    zip_discard(za);
    return false;
  }

 private:
  bool CheckOpen(std::string* error) {
    if (za_) return true;
    *error = "the archive is not open";
    return false;
  }
  zip_t* za_ = nullptr;
  int level_ = 6;
};

}  // namespace

std::unique_ptr<ZipWriter> LibzipBackend::NewWriter() { return std::make_unique<LibzipWriter>(); }

}  // namespace quen::engine
