// The framework setting, and nothing else, picks a run's audio backend.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/analytics/analytics.h"
#include "platform/audio/audio_backend.h"
#include "platform/facebook/facebook_sdk.h"
#include "platform/zip/zip_writer.h"
#include "platform/backends/backends.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/core/runtime.h"
#include "tests/support/temp_dir.h"

namespace quen::engine {
namespace {

// A second of 8 kHz mono silence as a WAV file.
std::vector<uint8_t> Wav() {
  const uint32_t frames = 8000, bytes = frames * 2;
  std::string w = "RIFF";
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w += static_cast<char>(v >> (8 * i)); };
  auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) w += static_cast<char>(v >> (8 * i)); };
  u32(36 + bytes);
  w += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
  w += "data";
  u32(bytes);
  w.append(bytes, '\0');
  return {w.begin(), w.end()};
}

TEST(Backends, TheSettingPicksTheAudioBackend) {
  const char* env_before = std::getenv("SDL_AUDIODRIVER");
  struct Case {
    const char* setting;  // null: not set
    const char* backend;
    bool error_logged;
  };
  for (const Case& c : {Case{nullptr, "null", false}, Case{"null", "null", false}, Case{"speakers", "null", true}}) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    Runtime run;
    Runtime::Scope scope(run);
    if (c.setting) framework::Config::Global().Set("Engine", "Audio", c.setting);
    log::Capture capture;
    DeclareTypes(BackendsTypes());
    EXPECT_EQ(AudioBackend::Current().name(), c.backend);
    bool error_logged = false;
    for (const auto& line : capture.Lines()) error_logged |= line.level == log::Level::Error;
    EXPECT_EQ(error_logged, c.error_logged);
    std::string error;
    auto clip = AudioClip::Decode(Wav(), AudioType::WAV, &error);
    ASSERT_TRUE(clip) << error;
    EXPECT_NEAR(clip->length(), 1.0, 0.01);
    EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy") << "no device was opened";
  }
  EXPECT_EQ(std::getenv("SDL_AUDIODRIVER"), env_before) << "the environment is left alone";
}

TEST(Backends, TheSettingsPickTheServiceBackends) {
  struct Case {
    const char* section_key;  // "Engine.<Key>"; null: nothing set
    const char* value;
    const char* facebook;
    const char* analytics;
    bool error_logged;
  };
  for (const Case& c : {Case{nullptr, nullptr, "null", "file", false}, Case{"Facebook", "graph", "graph", "file", false},
                        Case{"Facebook", "myspace", "null", "file", true}, Case{"Analytics", "http", "null", "http", false},
                        Case{"Analytics", "carrier-pigeon", "null", "file", true}, Case{"Zip", "7z", "null", "file", true}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    Runtime run;
    Runtime::Scope scope(run);
    if (c.section_key) framework::Config::Global().Set("Engine", c.section_key, c.value);
    log::Capture capture;
    DeclareTypes(BackendsTypes());
    EXPECT_EQ(facebook::Sdk::Current().name(), c.facebook);
    EXPECT_EQ(analytics::Sink::Current().name(), c.analytics);
    EXPECT_EQ(ZipBackend::Current().name(), "libzip");
    bool error_logged = false;
    for (const auto& line : capture.Lines()) error_logged |= line.level == log::Level::Error;
    EXPECT_EQ(error_logged, c.error_logged);
  }
}

TEST(Backends, TheCaptureBackendWritesWhereTheSettingSays) {
  test::TempDir dir;
  struct Case {
    std::string file;  // empty: not set
    std::filesystem::path expected;
  };
  for (const Case& c : {Case{"", dir / "data/AudioCapture.wav"}, Case{"sub/run.wav", dir / "data/sub/run.wav"},
                        Case{(dir / "abs.wav").string(), dir / "abs.wav"}}) {
    SCOPED_TRACE(c.file);
    {
      Runtime run;
      Runtime::Scope scope(run);
      Application::SetPersistentDataPath(dir / "data");
      framework::Config::Global().Set("Engine", "Audio", "capture");
      if (!c.file.empty()) framework::Config::Global().Set("Engine", "AudioCapture", c.file);
      DeclareTypes(BackendsTypes());
      EXPECT_EQ(AudioBackend::Current().name(), "capture");
      AudioBackend::Current().Advance(0.5);
    }
    EXPECT_EQ(std::filesystem::file_size(c.expected), 44u + 22050u * 4) << "half a second of stereo silence";
  }
}

TEST(Backends, ARunWithoutTheTableHasNoAudioBackend) {
  Runtime run;
  Runtime::Scope scope(run);
  EXPECT_EQ(AudioBackend::Find(), nullptr);
  EXPECT_THROW(AudioBackend::Current(), std::logic_error);
}

}  // namespace
}  // namespace quen::engine
