// Writing zip archives: the zip writer a run uses comes from its zip backend, chosen with the
// other backends from the framework settings ([Engine] Zip, in platform/backends).
//
//   auto zip = ZipBackend::Current().NewWriter();
//   if (!zip->Open(file, &error)) ...            // a new file, replacing one of that name
//   zip->SetLevel(6);
//   zip->AddDirectory("Log/", now, &error);
//   zip->AddFile("Log/2024-05-01.txt", now, bytes, &error);
//   zip->Close(&error);                           // everything added so far is in the archive
//
// Entry names are taken as given ('/' separated, UTF-8); the caller decides them.
#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quen::engine {

class ZipWriter {
 public:
  virtual ~ZipWriter() = default;
  virtual bool Open(const std::filesystem::path& file, std::string* error) = 0;
  // Deflate level for the entries added after it (0 stores them, 9 packs hardest).
  virtual void SetLevel(int level) = 0;
  // A directory entry; `name` ends with '/'.
  virtual bool AddDirectory(std::string_view name, std::time_t modified, std::string* error) = 0;
  virtual bool AddFile(std::string_view name, std::time_t modified, std::string bytes, std::string* error) = 0;
  // Writes the archive out and closes it. A writer dropped open is closed the same way.
  virtual bool Close(std::string* error) = 0;
};

class ZipBackend {
 public:
  virtual ~ZipBackend() = default;
  virtual std::string_view name() const = 0;
  virtual std::unique_ptr<ZipWriter> NewWriter() = 0;

  // The current run's backend; a logic error when the run chose none.
  static ZipBackend& Current();
  static ZipBackend* Find();
  static void Install(std::shared_ptr<ZipBackend> backend);
};

}  // namespace quen::engine
