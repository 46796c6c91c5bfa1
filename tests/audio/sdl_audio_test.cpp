// Players on the device backend, the one a window run sounds through. SDL_mixer is opened on SDL's
// disk driver, which plays in real time into a raw file instead of a sound card; the test reads
// back what was written. The mixer is process-wide, so this suite has a process of its own.
//
// Timing on a device is the device's, so the checks count samples rather than place them: a clip
// of n frames at a constant level leaves exactly n frames of that level in the file, however the
// mixer's buffers fall.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_mixer.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "platform/audio/audio_source.h"
#include "platform/audio/sdl/sdl_audio.h"
#include "platform/backends/backends.h"
#include "platform/core/world.h"
#include "tests/support/run_fixture.h"
#include "tests/support/sound_files.h"
#include "tests/support/temp_dir.h"

namespace quen::engine {
namespace {

using namespace std::chrono_literals;

class SdlAudioTest : public test::RunFixture {
 protected:
  SdlAudioTest() : RunFixture(&BackendsTypes) {
    auto sdl = std::make_shared<SdlAudioBackend>();
    std::string error;
    EXPECT_TRUE(sdl->Open(&error)) << error;  // finds the mixer open on the disk driver
    AudioBackend::Install(sdl);
  }

  // Before any run makes its backend (the null one would open the mixer on the dummy driver).
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    file_ = (*dir_ / "device.raw").string();
    setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
    std::string error;
    ASSERT_TRUE(OpenSdlMixer("disk", &error)) << error;
    ASSERT_STREQ(SDL_GetCurrentAudioDriver(), "disk");
    ASSERT_EQ(SdlMixerRate(), 44100);
    ASSERT_EQ(SdlMixerChannels(), 2);
  }
  static void TearDownTestSuite() {
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    dir_.reset();
  }

  static std::shared_ptr<AudioClip> LevelClip(double seconds, int16_t level) {
    const std::string bytes = test::WavBytes(test::Level(seconds, level));
    std::string error;
    auto clip = AudioClip::Decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                                  AudioType::WAV, &error);
    EXPECT_TRUE(clip) << error;
    return clip;
  }
  AudioSource* Source() { return GameObject::Create("Player")->AddComponent<AudioSource>(); }

  // Bytes the device has written so far (whole stereo frames).
  static int64_t Written() {
    std::error_code ec;
    return static_cast<int64_t>(std::filesystem::file_size(file_, ec)) / 4 * 4;
  }
  // Waits until the device has written out what it had mixed by now: the mixer's buffer and the
  // file's stdio buffer.
  static void Settle() { std::this_thread::sleep_for(250ms); }
  // How many frames of the file from byte `from` on hold each left-channel level, once settled.
  static std::map<int, int64_t> LevelsSince(int64_t from) {
    Settle();
    std::ifstream in(file_, std::ios::binary);
    in.seekg(from);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<int, int64_t> levels;
    for (size_t at = 0; at + 4 <= b.size(); at += 4) {
      int16_t left;
      std::memcpy(&left, b.data() + at, 2);
      ++levels[left];
    }
    return levels;
  }
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }

  static inline std::unique_ptr<test::TempDir> dir_;
  static inline std::string file_;
};

TEST_F(SdlAudioTest, OneShotsOverlapAtTheirScaleAndEndByThemselves) {
  AudioSource* s = Source();
  auto clip = LevelClip(0.25, 4000);  // 11025 frames
  const int64_t from = Written();
  s->PlayOneShot(clip, 1);
  s->PlayOneShot(clip, 0.5f);
  EXPECT_EQ(s->voiceCount(), 2);
  EXPECT_TRUE(s->isPlaying());
  ASSERT_TRUE(WaitFor([&] { return !s->isPlaying(); })) << "the one-shots end by themselves";
  EXPECT_EQ(s->voiceCount(), 0);
  auto levels = LevelsSince(from);
  // Both voices start in one mixer buffer unless a callback falls between the two calls; either
  // way each voice's frames are all there, alone or summed.
  EXPECT_GT(levels[6000], 10000) << "overlapping: 4000 + 2000";
  EXPECT_EQ(levels[4000] + levels[6000], 11025);
  EXPECT_EQ(levels[2000] + levels[6000], 11025);
}

TEST_F(SdlAudioTest, ALoopKeepsPlayingUntilStopAndPitchShortensIt) {
  AudioSource* s = Source();
  s->set_clip(LevelClip(0.1, 3000));
  s->set_loop(true);
  s->set_volume(0.5f);
  int64_t from = Written();
  s->Play();
  std::this_thread::sleep_for(350ms);
  EXPECT_TRUE(s->isPlaying()) << "three and a half times its length in";
  EXPECT_LT(s->time(), 0.1f);
  s->Stop();
  EXPECT_FALSE(s->isPlaying());
  EXPECT_EQ(s->voiceCount(), 0);
  auto levels = LevelsSince(from);
  EXPECT_GT(levels[1500], 3 * 4410) << "at half volume, round and round";
  EXPECT_EQ(levels.size(), 2u) << "the loop's level and silence, nothing else";
  // After the stop (and what was already mixed), silence.
  Settle();
  from = Written();
  levels = LevelsSince(from);
  EXPECT_GT(levels[0], 0);
  EXPECT_EQ(levels.size(), 1u) << "nothing after the stop";

  // Twice the rate: a second's clip sounds for half a second, its clock on the clip's own time.
  s->set_loop(false);
  s->set_volume(1);
  s->set_pitch(2);
  s->set_clip(LevelClip(1, 5000));
  from = Written();
  s->Play();
  std::this_thread::sleep_for(100ms);
  EXPECT_GT(s->time(), 0.15f);
  ASSERT_TRUE(WaitFor([&] { return !s->isPlaying(); }));
  EXPECT_EQ(LevelsSince(from)[5000], 22050);
}

TEST_F(SdlAudioTest, PauseHoldsTheClipWhereItWas) {
  AudioSource* s = Source();
  s->set_clip(LevelClip(1, 2500));  // 44100 frames
  const int64_t from = Written();
  s->Play();
  std::this_thread::sleep_for(100ms);
  s->Pause();
  EXPECT_FALSE(s->isPlaying());
  EXPECT_TRUE(s->isPaused());
  const float at = s->time();
  EXPECT_GT(at, 0.05f);
  Settle();
  EXPECT_EQ(LevelsSince(Written()).count(2500), 0u) << "paused: silent";
  EXPECT_EQ(s->time(), at) << "the clock stands";
  s->UnPause();
  EXPECT_TRUE(s->isPlaying());
  ASSERT_TRUE(WaitFor([&] { return !s->isPlaying(); })) << "it plays out the rest";
  EXPECT_EQ(LevelsSince(from)[2500], 44100) << "every frame once: none lost or repeated over the pause";
}

}  // namespace
}  // namespace quen::engine
