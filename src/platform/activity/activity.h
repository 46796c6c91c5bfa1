// The app's own activity class "MainActivity", as a Linux desktop has it:
//   "savePng" (full path, file name)  copies a saved capture into the user's pictures folder (the
//                                     folder `xdg-user-dir PICTURES` names; when there is none,
//                                     the capture stays where it is, in the data folder)
//   "requestPermission" ()            true: a desktop asks no permission to keep pictures
// The activity of the current run; tests may replace the pictures folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quen::platform {

class MainActivity {
 public:
  static MainActivity& Current();

  // Throws std::runtime_error (naming the files) when the copy fails.
  void savePng(const std::string& fullPath, const std::string& fileName);
  bool requestPermission() { return true; }

  // The user's pictures folder, or nothing (then captures stay in the data folder).
  std::optional<std::filesystem::path> PicturesFolder();
  // Replaces how the pictures folder is found (tests); empty restores xdg-user-dir.
  std::function<std::optional<std::filesystem::path>()> picturesFolder;
};

// Runs `xdg-user-dir NAME` (an argument vector, never a shell) and returns the folder it prints,
// or nothing when it is missing, fails, or names only the home folder (no such folder set up).
std::optional<std::filesystem::path> XdgUserDir(const std::string& name);

}  // namespace quen::platform
