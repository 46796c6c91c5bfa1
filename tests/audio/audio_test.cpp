// Players on the backends that run headless: the null backend's exact state and timing, and the
// capture backend's WAV file, read back sample by sample. Clips are real WAV, MP3 and OGG files
// decoded by SDL_mixer; levels are constant so that a mix is plain arithmetic.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/audio/audio_source.h"
#include "platform/audio/capture/capture_audio.h"
#include "platform/audio/null/null_audio.h"
#include "platform/backends/backends.h"
#include "platform/base/config.h"
#include "platform/core/resources.h"
#include "platform/core/world.h"
#include "tests/support/run_fixture.h"
#include "tests/support/sound_files.h"
#include "tests/support/temp_dir.h"

namespace quen::engine {
namespace {

constexpr int kPerFrame = 735;  // output frames in a frame of 1/60 s at 44100 Hz

// Throwing ends the test with the decoder's own message, so callers can use the clip without a
// null check. The span only views the bytes, which have to stay alive for the length of the call.
std::shared_ptr<AudioClip> Decode(const std::string& bytes, AudioType type) {
  std::string error;
  auto clip = AudioClip::Decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), type, &error);
  if (!clip) throw std::runtime_error(error);
  return clip;
}
std::shared_ptr<AudioClip> LevelClip(double seconds, int16_t level) {
  return Decode(test::WavBytes(test::Level(seconds, level)), AudioType::WAV);
}

class AudioTest : public test::RunFixture {
 protected:
  AudioTest() : RunFixture(&BackendsTypes) {}
  // Call this before the first frame is run: the tests count output frames from the start of the
  // file, so frame 0 has to be the first one after the install. It returns void because
  // ASSERT_TRUE can only be used in such a function.
  void UseCapture() {
    path_ = (run_dir_ / "capture.wav").string();
    auto capture = std::make_shared<CaptureAudioBackend>(path_);
    ASSERT_TRUE(capture->ok()) << capture->error();
    AudioBackend::Install(capture);
  }
  AudioSource* Source(const std::string& name = "Player") {
    return GameObject::Create(name)->AddComponent<AudioSource>();
  }
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) World::Get().RunFrame();
  }
  // The capture's left channel at output frame i.
  test::Pcm Captured() const { return test::ReadWav(path_); }
  // Samples are interleaved, so frame * channels is the index of a frame's first channel, the left
  // one. A frame past the end of the file makes at() throw instead of reading stray memory.
  static int16_t At(const test::Pcm& p, int64_t frame) { return p.samples.at(static_cast<size_t>(frame * p.channels)); }
  // Every frame of [from, to) has this level.
  static void ExpectLevel(const test::Pcm& p, int64_t from, int64_t to, int level, const char* what) {
    // A difference of one step is allowed for rounding in the mix. The first wrong frame ends the
    // check, so a shifted boundary gives one failure rather than thousands. An empty range passes.
    for (int64_t f = from; f < to; ++f)
      if (std::abs(At(p, f) - level) > 1) {
        ADD_FAILURE() << what << ": frame " << f << " holds " << At(p, f) << ", not " << level;
        return;
      }
  }
  std::string path_;
};

TEST_F(AudioTest, MusicReplacesMusicAndALoopKeepsPlaying) {
  UseCapture();
  AudioSource* music = Source("Music");
  music->set_clip(LevelClip(0.1, 4000));  // 4410 frames: six frames of 735
  music->set_loop(true);
  music->Play();
  Frames(30);  // half a second: five times round the loop
  EXPECT_TRUE(music->isPlaying());
  EXPECT_NEAR(music->time(), 0, 1e-6) << "five times round exactly: the sixth pass begins";
  music->set_clip(LevelClip(1, 9000));
  music->set_loop(false);
  music->Play();
  Frames(30);
  EXPECT_EQ(music->voiceCount(), 1) << "the new piece replaced the old";
  // With the 30 before, 70 frames have run since Play: 51450 output frames against the clip's
  // 44100, which leaves 7350 of silence to check at the end.
  Frames(40);  // the one-second piece has ended
  EXPECT_FALSE(music->isPlaying());
  test::Pcm p = Captured();
  // Fatal, since the ranges below are worked out from this length: 30 + 30 + 40 frames of 735 make
  // 73500.
  ASSERT_EQ(p.frames(), 100 * kPerFrame);
  ExpectLevel(p, 0, 30 * kPerFrame, 4000, "the loop, round and round");
  ExpectLevel(p, 30 * kPerFrame, 30 * kPerFrame + 44100, 9000, "the second piece alone");
  ExpectLevel(p, 30 * kPerFrame + 44100, p.frames(), 0, "silence after its end");
}

TEST_F(AudioTest, EffectsOverlapAtTheirVolumeScale) {
  UseCapture();
  AudioSource* effects = Source("Effects");
  effects->set_volume(0.8f);
  auto hit = LevelClip(0.5, 10000);
  effects->PlayOneShot(hit, 0.5f);
  Frames(10);
  effects->PlayOneShot(hit, 0.5f);  // on top of the first
  EXPECT_EQ(effects->voiceCount(), 2);
  // The first voice ends at output frame 22050, and the second, begun at 7350, at 29400. The 50
  // frames run in all reach 36750, so both have ended with silence to spare.
  Frames(40);
  EXPECT_FALSE(effects->isPlaying());
  test::Pcm p = Captured();
  // The player's volume and the one-shot's own scale multiply: 10000 * 0.8 * 0.5 = 4000, and 8000
  // where the two voices overlap.
  const int one = 10000 * 0.8 * 0.5;
  ExpectLevel(p, 0, 10 * kPerFrame, one, "the first alone");
  ExpectLevel(p, 10 * kPerFrame, 22050, 2 * one, "both at once");
  ExpectLevel(p, 22050, 10 * kPerFrame + 22050, one, "the second alone");
  ExpectLevel(p, 10 * kPerFrame + 22050, p.frames(), 0, "both over");
}

TEST_F(AudioTest, StopAndPauseAreExactToTheFrame) {
  UseCapture();
  AudioSource* s = Source();
  auto clip = LevelClip(2, 7000);
  s->set_clip(clip);
  s->Play();
  Frames(12);
  EXPECT_NEAR(s->time(), 12.0 * kPerFrame / 44100, 1e-6);
  s->Pause();
  EXPECT_FALSE(s->isPlaying());
  EXPECT_TRUE(s->isPaused());
  // The world goes on while the player is paused, so these six frames appear in the capture as
  // 4410 frames of silence, though the player's time stays at 0.2 s.
  Frames(6);
  EXPECT_NEAR(s->time(), 12.0 * kPerFrame / 44100, 1e-6) << "a paused player holds its place";
  s->UnPause();
  Frames(6);
  EXPECT_NEAR(s->time(), 18.0 * kPerFrame / 44100, 1e-6);
  // The one-shot sounds beside the clip already playing instead of replacing it, so the levels add
  // up to 14000, still within 16 bits.
  s->PlayOneShot(clip, 1);
  Frames(2);
  s->Stop();  // both voices, at once
  EXPECT_FALSE(s->isPlaying());
  EXPECT_EQ(s->voiceCount(), 0);
  Frames(10);
  test::Pcm p = Captured();
  ExpectLevel(p, 0, 12 * kPerFrame, 7000, "playing");
  ExpectLevel(p, 12 * kPerFrame, 18 * kPerFrame, 0, "paused");
  ExpectLevel(p, 18 * kPerFrame, 24 * kPerFrame, 7000, "playing on");
  ExpectLevel(p, 24 * kPerFrame, 26 * kPerFrame, 14000, "with the one-shot");
  ExpectLevel(p, 26 * kPerFrame, p.frames(), 0, "silence after the stop");
}

TEST_F(AudioTest, MuteVolumePitchAndDisablingFollowAtOnce) {
  UseCapture();
  AudioSource* s = Source();
  s->set_clip(LevelClip(1, 6000));
  s->set_loop(true);
  s->Play();
  Frames(2);
  s->set_mute(true);
  Frames(2);
  s->set_mute(false);
  s->set_volume(0.5f);
  Frames(2);
  s->set_pitch(2);  // twice as fast: the half second left goes in a quarter
  Frames(2);
  // Time is counted in the clip's own seconds: six frames at normal pitch, the two muted ones
  // included, plus two at double pitch that count as four. That is 10 * 735 / 44100, about 0.167
  // s.
  EXPECT_NEAR(s->time(), (6.0 + 4.0) * kPerFrame / 44100, 1e-5);
  s->gameObject()->SetActive(false);  // a disabled player falls silent
  EXPECT_FALSE(s->isPlaying());
  Frames(2);
  test::Pcm p = Captured();
  ExpectLevel(p, 0, 2 * kPerFrame, 6000, "full");
  ExpectLevel(p, 2 * kPerFrame, 4 * kPerFrame, 0, "muted");
  // A constant level reads the same at any speed, so the frames before and after the pitch change
  // form one range.
  ExpectLevel(p, 4 * kPerFrame, 8 * kPerFrame, 3000, "half, at either pitch");
  ExpectLevel(p, 8 * kPerFrame, 10 * kPerFrame, 0, "disabled");
}

TEST_F(AudioTest, TheNullBackendKeepsTheSameTimeWithoutSound) {
  ASSERT_EQ(AudioBackend::Current().name(), "null");
  AudioSource* s = Source();
  s->set_clip(LevelClip(0.25, 100));  // 11025 frames: 15 frames of 735
  s->Play();
  Frames(14);
  EXPECT_TRUE(s->isPlaying());
  Frames(1);
  EXPECT_FALSE(s->isPlaying()) << "ended on the frame its last sample was due";
  // The clip's own voice has ended by now, so the count of two below comes from the one-shots
  // alone.
  s->PlayOneShot(s->clip(), 1);
  s->PlayOneShot(s->clip(), 1);
  EXPECT_EQ(s->voiceCount(), 2);
  Frames(15);
  EXPECT_EQ(s->voiceCount(), 0);
}

TEST_F(AudioTest, RealFilesDecodeAndDamagedOnesAreRefused) {
  test::Pcm tone = test::Tone(0.5, 440);
  struct Case {
    const char* name;
    std::string bytes;
    AudioType type;
  };
  std::string mp3 = test::Mp3Bytes(tone), ogg = test::OggBytes(tone);
  const Case good[] = {{"WAV", test::WavBytes(tone), AudioType::WAV},
                       {"MP3", mp3, AudioType::MPEG},
                       {"OGG", ogg, AudioType::OGGVORBIS}};
  for (const Case& c : good) {
    SCOPED_TRACE(c.name);
    auto clip = Decode(c.bytes, c.type);
    EXPECT_NEAR(clip->length(), 0.5, 0.1) << "encoders pad a little";
    EXPECT_EQ(clip->frequency(), 44100);
  }
  // Damaged: noise under the right name, a header and nothing after it, garbage in the middle.
  std::string noise(6000, '\x5A');
  std::string torn_ogg = ogg.substr(0, 60), torn_mp3 = "ID3\x04" + std::string(20, '\0');
  std::string scrambled_ogg = ogg;
  // The first 200 bytes stay intact, so the data still begins as an OGG file and the damage lies
  // further in. XOR with a nonzero value changes every byte it touches.
  for (size_t i = 200; i < scrambled_ogg.size(); i += 7) scrambled_ogg[i] = static_cast<char>(scrambled_ogg[i] ^ 0x5C);
  const Case bad[] = {{"noise as MP3", noise, AudioType::MPEG}, {"noise as OGG", noise, AudioType::OGGVORBIS},
                      {"a torn OGG", torn_ogg, AudioType::OGGVORBIS}, {"a bare ID3 tag", torn_mp3, AudioType::MPEG},
                      {"a scrambled OGG", scrambled_ogg, AudioType::OGGVORBIS}};
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    std::string error;
    // Called directly rather than through the helper above, which would throw on a refusal, and
    // here a refusal is an acceptable result.
    auto clip = AudioClip::Decode(std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.type, &error);
    if (clip) {
      // A decoder may keep what it could read before the damage; it never invents more.
      EXPECT_LE(clip->length(), 0.6);
    } else {
      // A refusal has to come with a reason for the caller to show.
      EXPECT_NE(error, "");
    }
  }
}

TEST_F(AudioTest, BuiltInSoundsLoadByPathAndPlayOnAwake) {
  test::WriteFile(run_dir_ / "res/Sound/bgm.mp3", test::Mp3Bytes(test::Tone(0.3, 220)));
  test::WriteFile(run_dir_ / "res/Sound/click.ogg", test::OggBytes(test::Tone(0.1, 880)));
  test::WriteFile(run_dir_ / "res/Sound/bad.wav", "RIFF and nothing more");
  // The root has to be set before the loads, whose paths are relative to it and leave out the
  // extension: "Sound/bgm" finds Sound/bgm.mp3, and the clip is named after the last part.
  BuiltinResources::SetRoot(run_dir_ / "res");
  auto bgm = BuiltinResources::Load<AudioClip>("Sound/bgm");
  ASSERT_TRUE(bgm);
  EXPECT_EQ(bgm->name(), "bgm");
  ASSERT_TRUE(BuiltinResources::Load<AudioClip>("Sound/click"));
  EXPECT_FALSE(BuiltinResources::Load<AudioClip>("Sound/bad")) << "refused and logged";
  GameObject* go = GameObject::Create("Auto");
  // The object is inactive while the player is added and given its clip. Activating it afterwards
  // is what starts the sound; if it were active from the start, the player would wake with no clip
  // to play.
  go->SetActive(false);
  auto* s = go->AddComponent<AudioSource>();
  s->clip_ = bgm;
  go->SetActive(true);
  EXPECT_TRUE(s->isPlaying()) << "playOnAwake";
}

}  // namespace
}  // namespace quen::engine
