#include "services/logfiles/log_file_mng.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/core/world.h"
#include "platform/web/web_request.h"
#include "platform/zip/zip_writer.h"

namespace quen {
namespace {

namespace fs = std::filesystem;

constexpr int kCompressionLevel = 6;

std::string Join(const std::string& parent, const std::string& name) { return parent.empty() ? name : parent + "/" + name; }

bool ReadNumber(std::string_view& text, int digits_min, int digits_max, int& out) {
  int n = 0, value = 0;
  while (n < static_cast<int>(text.size()) && n < digits_max && std::isdigit(static_cast<unsigned char>(text[n]))) {
    value = value * 10 + (text[n] - '0');
    ++n;
  }
  if (n < digits_min) return false;
  text.remove_prefix(static_cast<size_t>(n));
  out = value;
  return true;
}

bool Take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

bool ValidDay(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Deletes what the age rule says must go, with `now` taken once by the caller.
void ApplyAgeRule(const fs::path& folder, std::time_t now) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    std::string name = it->path().filename().string();
    if (it->is_regular_file(type_ec) && name.size() >= 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
      files.push_back(it->path());
  }
  if (ec) log::Errorf("[LogFileMng] reading {} failed: {}", folder.string(), ec.message());
  for (const fs::path& file : files) {
    std::string name = file.filename().string();
    std::optional<std::time_t> day = ParseLocalDateTime(std::string_view(name).substr(0, name.size() - 4));
    if (day && std::difftime(now, *day) / 86400.0 <= LogFileMng::kMaxAgeDays) continue;
    std::error_code rm;
    fs::remove(file, rm);
    if (rm) log::Errorf("[LogFileMng] cannot delete {}: {}", file.string(), rm.message());
  }
}

class FolderZipper {
 public:
  FolderZipper(engine::ZipWriter& zip, std::time_t now) : zip_(zip), now_(now) {}

  bool AddFolder(const fs::path& folder, const std::string& parent) {
    std::string joined = Join(parent, folder.filename().string());
    std::vector<fs::path> files, folders;
    try {
      std::string error;
      if (!zip_.AddDirectory(joined + "/", now_, &error)) throw std::runtime_error(error);
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_directory()) {
          // A linked folder could lead back up the tree: only real sub-folders are walked.
          if (entry.is_symlink())
            log::Warningf("[LogFileMng] {} is a link to a folder; it is not packed", entry.path().string());
          else
            folders.push_back(entry.path());
        } else {
          files.push_back(entry.path());
        }
      }
      std::sort(files.begin(), files.end());
      std::sort(folders.begin(), folders.end());
      for (const fs::path& file : files) AddFile(file, joined);
    } catch (const std::exception& e) {
      log::Error(std::string("[ZipUtility.ZipDirectory]: ") + e.what());
      return false;
    }
    for (const fs::path& sub : folders)
      if (!AddFolder(sub, joined)) return false;
    return true;
  }

  void AddFile(const fs::path& file, const std::string& parent) {
    std::string entry = parent + "/" + file.filename().string();
    std::string error;
    std::error_code ec;
    // Only plain files are read: a pipe or a device would hold the caller, a dangling link reads
    // nothing.
    if (!fs::is_regular_file(file, ec)) {
      error = fmt::format("{} is not a readable file", file.string());
    } else {
      std::ifstream in(file, std::ios::binary);
      std::ostringstream bytes;
      if (in) bytes << in.rdbuf();
      if (!in || in.bad())
        error = fmt::format("cannot read {}", file.string());
      else if (zip_.AddFile(entry, now_, std::move(bytes).str(), &error))
        return;
    }
    log::Error("[ZipUtility.ZipFile]: " + error);
  }

 private:
  engine::ZipWriter& zip_;
  std::time_t now_;
};

engine::Task Upload(std::string url, fs::path archive) {
  std::ifstream in(archive, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::mt19937_64 random{std::random_device{}()};
  std::string boundary = fmt::format("----QuenLogArchive{:016x}", random());
  std::string body = "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + archive.filename().string() + "\"\r\n";
  body += "Content-Type: application/zip\r\n\r\n";
  body += std::move(bytes).str();
  body += "\r\n--" + boundary + "--\r\n";
  auto request = engine::WebRequest::Post(std::move(url), std::move(body), "multipart/form-data; boundary=" + boundary);
  request->timeout = 120;
  co_await *request;
  if (request->error().empty())
    log::Infof("[LogFileMng] {} was uploaded", archive.filename().string());
  else
    log::Errorf("[LogFileMng] uploading {} failed: {}", archive.filename().string(), request->error());
}

}  // namespace

std::optional<std::time_t> ParseLocalDateTime(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::string_view rest = text;
  int first = 0;
  if (!ReadNumber(rest, 1, 4, first)) return std::nullopt;
  if (text.size() - rest.size() == 4) {  // year first: y-M-d, y/M/d, y.M.d
    year = first;
    char sep = rest.empty() ? 0 : rest.front();
    if (sep != '-' && sep != '/' && sep != '.') return std::nullopt;
    rest.remove_prefix(1);
    if (!ReadNumber(rest, 1, 2, month) || !Take(rest, sep) || !ReadNumber(rest, 1, 2, day)) return std::nullopt;
  } else {  // month first, as the usual locale writes it: M/d/yyyy
    month = first;
    if (!Take(rest, '/') || !ReadNumber(rest, 1, 2, day) || !Take(rest, '/') || !ReadNumber(rest, 4, 4, year))
      return std::nullopt;
  }
  if (!rest.empty()) {
    if (!Take(rest, ' ') && !Take(rest, 'T')) return std::nullopt;
    if (!ReadNumber(rest, 1, 2, hour) || !Take(rest, ':') || !ReadNumber(rest, 2, 2, minute)) return std::nullopt;
    if (Take(rest, ':') && !ReadNumber(rest, 2, 2, second)) return std::nullopt;
    if (Take(rest, '.')) {
      int fraction = 0;
      if (!ReadNumber(rest, 1, 7, fraction)) return std::nullopt;
    }
    if (!rest.empty() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  if (!ValidDay(year, month, day)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

fs::path LogFileMng::LogFolder() { return engine::Application::PersistentDataFolder() / "Log"; }

fs::path LogFileMng::ArchiveFolder() {
  return fmt::format("{0}/LogZip", engine::Application::PersistentDataFolder().string());
}

void LogFileMng::DeleteOldLogFile() {
  std::error_code ec;
  fs::path folder = LogFolder();
  if (!fs::is_directory(folder, ec)) return;
  ApplyAgeRule(folder, std::time(nullptr));
}

void LogFileMng::UploadLogFiles(const std::string& fileName) {
  if (!PackLogFolder(fileName)) return;
  std::string url = framework::Config::Global().GetString("LogFileMng", "UploadUrl");
  if (!url.empty()) engine::World::Get().tasks().Start(Upload(url, ArchiveFolder() / fileName));
}

bool LogFileMng::PackLogFolder(const std::string& fileName) {
  if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    log::Errorf("[LogFileMng] \"{}\" is not a plain file name (no folders, no \"..\"): no archive is made", fileName);
    return false;
  }
  std::error_code ec;
  fs::path folder = LogFolder();
  if (!fs::is_directory(folder, ec)) return false;
  DeleteOldLogFile();

  fs::path archives = ArchiveFolder();
  fs::create_directories(archives, ec);
  if (ec || !fs::is_directory(archives)) {
    log::Errorf("[LogFileMng] cannot make the archive folder {}: {}", archives.string(),
                ec ? ec.message() : "a file of that name is in the way");
    return false;
  }
  for (fs::directory_iterator it(archives, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec, rm;
    if (!it->is_directory(type_ec)) fs::remove(it->path(), rm);
    if (rm) log::Errorf("[LogFileMng] cannot delete {}: {}", it->path().string(), rm.message());
  }

  fs::path target = archives / fileName;
  std::unique_ptr<engine::ZipWriter> zip = engine::ZipBackend::Current().NewWriter();
  std::string error;
  if (!zip->Open(target, &error)) {
    log::Errorf("[LogFileMng] cannot make the archive {}: {}", target.string(), error);
    return false;
  }
  zip->SetLevel(kCompressionLevel);
  FolderZipper(*zip, std::time(nullptr)).AddFolder(folder, "");
  // Finished and closed whatever happened: it holds everything added before a failure.
  if (!zip->Close(&error)) {
    log::Errorf("[LogFileMng] the archive {} could not be written: {}", target.string(), error);
    return false;
  }
  return true;
}

}  // namespace quen
