// ScreenShotManager: captures of the game screen as PNG files for the scripts.
//
// A timestamped capture waits for the end of the frame (the frame is drawn then), reads the
// screen as 24-bit RGB, writes it as "screenshot{day}{hour}{minute}{second}.png" (local time, plain
// numbers: the 5th at 09:07:03 gives screenshot5973.png) into the persistent data folder,
// replacing a file of that name, hands it to the activity's "savePng", and dispatches
// "srceenshotCompleted" to the scripts. A failed write or activity call ends it before the event.
#pragma once

#include <ctime>
#include <string>

#include "platform/core/object.h"
#include "platform/core/runtime.h"

namespace quen {

class ScreenShotManager : public engine::Behaviour {
  QUEN_REFLECT(ScreenShotManager)
 public:
  static constexpr const char* kCompletedEvent = "srceenshotCompleted";
  static constexpr const char* kPlainFile = "screencapture.png";

  // The one created last.
  static inline engine::RunLocal<ScreenShotManager*> Instance{nullptr};
  void Awake() override;
  void OnDestroy() override;

  // Captures into "screencapture.png" at the end of the frame; no event.
  void getScreenShot();
  void getScreenShot2();
  // The timestamped capture, not started.
  engine::Task getTexture2d();
  bool requestPermission();

  // "screenshot{0}{1}{2}{3}.png" of a local time.
  static std::string FileNameFor(const std::tm& local);
  // Writes and logs; false (logged) when the frame cannot be read or the file written.
  static bool SavePng(const std::string& fullPath);

 private:
  engine::Task PlainCapture();
  engine::Task TimestampedCapture();
};

}  // namespace quen
