// The folder of daily log files: files older than three days are removed, and the rest can be
// packed into one zip archive to hand on (to support, say). The shell's own log fills the folder
// (platform/base/log: "<persistent data folder>/Log/yyyy-MM-dd.txt").
//
// Locations under the persistent data folder P: the log folder P/Log; the archive folder
// P/LogZip, which holds at most the archive made last. An archive name is a plain file name: one
// with a folder in it, "." or ".." is refused, so the archive never lands outside P/LogZip.
//
// Beyond packing: with [LogFileMng] UploadUrl set (it is not by default), the finished archive is
// posted there as multipart/form-data (field "file"), in later frames; the outcome is logged.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/object.h"
#include "platform/core/runtime.h"

namespace quen {

class LogFileMng : public engine::Behaviour {
  QUEN_REFLECT(LogFileMng)
 public:
  void Awake() override { s_instance = weak_from_this(); }

  // Accepts a line and does nothing with it: the shell's log writes the files.
  static void WriteLog(const std::string& str) {}
  // The age rule: every "<date>.txt" file directly in the log folder whose date is more than
  // three days before now, or whose name is not a date, is deleted; other files stay.
  static void DeleteOldLogFile();
  // The age rule, then the log folder packed into P/LogZip/<fileName> (deflate level 6), after
  // every other file in P/LogZip is deleted. Nothing happens without a log folder.
  static void UploadLogFiles(const std::string& fileName);

  // The same, telling whether an archive was made (logged errors say why not).
  static bool PackLogFolder(const std::string& fileName);
  static std::filesystem::path LogFolder();
  static std::filesystem::path ArchiveFolder();

  static constexpr double kMaxAgeDays = 3.0;

 private:
  static inline engine::RunLocal<std::weak_ptr<engine::Reflected>> s_instance;
};

// A date and time as the platform's general parser reads one: "2024-05-01", "2024/05/01",
// "5/1/2024", with an optional time "13:45", "13:45:10" (after a blank or "T"); a day without a
// time is its midnight; local time. Nothing for a text that is not a valid date.
std::optional<std::time_t> ParseLocalDateTime(std::string_view text);

}  // namespace quen
