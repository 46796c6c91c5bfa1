// SoundManager_quen on the capture backend: built-in sounds through the asset path map, downloaded
// MP3 files through the base downloader's audio loader, and what the two players sounded, read
// back from the captured WAV file.
#include <gtest/gtest.h>

#include "assets/sound_manager.h"
#include "download/download_mng.h"
#include "platform/audio/capture/capture_audio.h"
#include "platform/base/log.h"
#include "platform/core/world.h"
#include "tests/support/lua_layer_fixture.h"
#include "tests/support/sound_files.h"

namespace quen::test {
namespace {

constexpr int kPerFrame = 735;

class SoundManagerTest : public LuaLayerTest {
 protected:
  // The capture backend is installed before the audio sources are created, so that whatever they
  // play goes to the WAV file. Both sources are then handed to the manager, as the tests play
  // through them.
  SoundManagerTest() : LuaLayerTest(&DownloadTypes) {
    capture_ = (dir_ / "capture.wav").string();
    engine::AudioBackend::Install(std::make_shared<engine::CaptureAudioBackend>(capture_));
    engine::GameObject::Create("DownloadMng")->AddComponent<DownloadMng_quen>();
    engine::GameObject::Create("DownloadMngForGame")->AddComponent<DownloadMngForGame_quen>();
    // As the first scene wires it: two players on the manager's object.
    engine::GameObject* go = engine::GameObject::Create("SoundManager");
    auto* bgm = go->AddComponent<engine::AudioSource>();
    auto* fx = go->AddComponent<engine::AudioSource>();
    sound_ = go->AddComponent<SoundManager_quen>();
    sound_->bgmAudioSource = bgm;
    sound_->effectAudioSource = fx;
    // The asset path map renames two MP3 files (the kinds it maps without their ending).
    MakeAssetMapper("Assets/Resources/Sound/win.mp3\nAssets/Resources/Sound/gone.mp3",
                    "Assets/Resources/s/w.mp3\nAssets/Resources/s/g.mp3");
    // The file exists only under its mapped name, "s/w". Nothing is written for "s/g", so
    // "Sound/gone" is a path that maps correctly and still finds no file.
    WriteFile(dir_ / "res/s/w.mp3", Mp3Bytes(Tone(0.2, 500)));
    // Level gives a constant sample value, so a mix can be checked by plain addition. The sounds
    // use different values, 10000, 3000 and 2000, to tell which of them is heard.
    WriteFile(dir_ / "res/Sound/hit.wav", WavBytes(Level(0.5, 10000)));
    WriteFile(dir_ / "res/Sound/loop.wav", WavBytes(Level(0.1, 3000)));
    WriteFile(dir_ / "res/Sound/bgm.wav", WavBytes(Level(2, 2000)));
    Frames(1);  // the downloaders start
  }
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) engine::World::Get().RunFrame();
  }
  // Reads the whole file again on every call, so a result taken before some frames does not
  // include them.
  Pcm Captured() const { return ReadWav(capture_); }
  // Samples of all channels are interleaved, so frame times channels gives the first channel's
  // sample. An index past the end throws and does not read stray memory.
  static int16_t At(const Pcm& p, int64_t frame) { return p.samples.at(static_cast<size_t>(frame * p.channels)); }

  SoundManager_quen* sound_;
  std::string capture_;
};

TEST_F(SoundManagerTest, OneShotEffectsOverlapAtTheirScale) {
  EXPECT_EQ(SoundManager_quen::Instance, sound_);
  // The frames captured so far mark the place where the next sound begins, which lets the test
  // look at its very first sample.
  const int64_t start = Captured().frames();
  sound_->playMusicEffect("Sound/hit", false, 0.5f);
  sound_->playMusicEffect("Sound/hit", false, 0.5f);
  Frames(4);
  Pcm p = Captured();
  // 10000 at half scale is 5000, and two of them overlapping add up to 10000 again. A second call
  // that cut off the first would give 5000.
  EXPECT_EQ(At(p, start), 10000) << "two halves sounding together";
  EXPECT_EQ(sound_->effectAudioSource->voiceCount(), 2);
  EXPECT_FALSE(sound_->effectAudioSource->clip()) << "one-shots leave the player's own clip alone";
}

TEST_F(SoundManagerTest, ALoopingEffectReplacesTheLoopAndStopsWithAnyName) {
  sound_->playMusicEffect("Sound/loop", true, 1);
  sound_->playMusicEffect("Sound/hit", false, 1);
  Frames(30);
  // The loop's clip lasts only 0.1 seconds, so it is still playing because it wraps round. The
  // one-shot started after it did not take its place.
  EXPECT_TRUE(sound_->effectAudioSource->isPlaying());
  EXPECT_TRUE(sound_->effectAudioSource->loop());
  sound_->playMusicEffect("Sound/hit", true, 1);  // a new loop in place of the old
  EXPECT_EQ(sound_->effectAudioSource->clip()->name(), "hit");
  sound_->stopMusicEffect("no such sound");
  EXPECT_FALSE(sound_->effectAudioSource->isPlaying());
  const int64_t stopped = Captured().frames();
  Frames(3);
  Pcm p = Captured();
  // Silence is required from the first sample after the stop, so there is no fade. The assertion
  // ends the test at the first wrong sample instead of reporting thousands.
  for (int64_t f = stopped; f < p.frames(); ++f) ASSERT_EQ(At(p, f), 0) << f;
}

TEST_F(SoundManagerTest, BackgroundMusicReplacesPausesAndStops) {
  sound_->playMusicBackground("Sound/loop", true);
  Frames(2);
  sound_->playMusicBackground("Sound/bgm", false);
  EXPECT_TRUE(sound_->isBackgroundMusicPlaying());
  EXPECT_EQ(sound_->bgmAudioSource->voiceCount(), 1);
  const int64_t second = Captured().frames();
  Frames(2);
  // The old loop has the value 3000 and the new piece 2000; if both still sounded, this sample
  // would be 5000.
  EXPECT_EQ(At(Captured(), second), 2000) << "only the new piece";
  sound_->pauseMusicBackground();
  EXPECT_FALSE(sound_->isBackgroundMusicPlaying());
  // The player is resumed directly, without the manager, whose answer has to follow the player's
  // real state.
  sound_->bgmAudioSource->UnPause();
  EXPECT_TRUE(sound_->isBackgroundMusicPlaying());
  sound_->stopMusicBackground();
  EXPECT_FALSE(sound_->isBackgroundMusicPlaying());
}

TEST_F(SoundManagerTest, BuiltInSoundsAreFoundAndMissedUnderTheirMappedPaths) {
  log::Capture logged;
  sound_->playMusicEffect("Sound/gone", false, 1);
  sound_->preloadEffect("Sound/gone");
  sound_->playMusicBackground("Sound/gone", true);
  // The messages carry the mapped name "s/g", not the "Sound/gone" that the caller passed.
  EXPECT_TRUE(logged.Contains("playMusicEffect: audioClip is null! name = s/g"));
  EXPECT_TRUE(logged.Contains("preloadEffect: audioClip is null! name = s/g"));
  EXPECT_EQ(logged.Count("audioClip is null"), 2u) << "missing music is not logged";
  EXPECT_FALSE(sound_->isBackgroundMusicPlaying());
  // Empties the capture so that the next check sees only lines from the sound that does exist.
  logged.Clear();
  sound_->preloadEffect("Sound/win");
  sound_->playMusicBackground("Sound/win", false);
  EXPECT_FALSE(logged.Contains("audioClip is null"));
  ASSERT_TRUE(sound_->isBackgroundMusicPlaying());
  EXPECT_EQ(sound_->bgmAudioSource->clip()->name(), "w") << "found under s/w";
}

TEST_F(SoundManagerTest, DownloadedMusicStartsOnceReadFromTheGameFolder) {
  // The game downloader's root is the data folder; its content sits under "/Resources/".
  WriteFile(dir_ / "data/Resources/bgm.mp3", Mp3Bytes(Tone(1.5, 330, 0.4)));
  sound_->playMusicBackgroundFromDownloadPath("bgm", true, true);
  EXPECT_FALSE(sound_->isBackgroundMusicPlaying()) << "the call returns before the file is read";
  // The file is read over later frames, so the test waits, but for at most 30 of them, and a load
  // that never ends fails the assertion instead of hanging.
  for (int i = 0; i < 30 && !sound_->isBackgroundMusicPlaying(); ++i) Frames(1);
  ASSERT_TRUE(sound_->isBackgroundMusicPlaying());
  EXPECT_TRUE(sound_->bgmAudioSource->loop());
  // MP3 encoding pads the sound at its ends, so the length is compared with a tolerance of 0.1
  // seconds.
  EXPECT_NEAR(sound_->bgmAudioSource->clip()->length(), 1.5, 0.1);
  Frames(120);  // past its length: the loop goes on
  EXPECT_TRUE(sound_->isBackgroundMusicPlaying());
}

TEST_F(SoundManagerTest, DownloadedEffectsAndMissingFiles) {
  WriteFile(dir_ / "data/Resources/coin.mp3", Mp3Bytes(Tone(0.3, 660)));
  // This file is present but holds one repeated byte, so it fails at decoding, whereas "missing"
  // fails at opening.
  WriteFile(dir_ / "data/Resources/broken.mp3", std::string(5000, '\x33'));
  log::Capture logged;
  sound_->playMusicEffectFromDownloadPath("coin", false, 1, false);
  sound_->playMusicEffectFromDownloadPath("missing", false, 1, false);
  // Asked for as a loop, because a loop would become the player's clip; the empty clip checked
  // below then shows that it never got that far.
  sound_->playMusicEffectFromDownloadPath("broken", true, 1, false);
  // A preload only reads the sound, so it must not add a second voice to the coin's.
  sound_->preloadEffectFromDownloadPath("coin", false);
  for (int i = 0; i < 30 && sound_->effectAudioSource->voiceCount() == 0; ++i) Frames(1);
  // Three more frames give a wrongly started sound time to show up in the voice count.
  Frames(3);
  EXPECT_EQ(sound_->effectAudioSource->voiceCount(), 1) << "the coin, once; the missing and broken files play nothing";
  EXPECT_FALSE(sound_->effectAudioSource->clip()) << "the broken loop never became the player's clip";
  EXPECT_TRUE(logged.Contains((dir_ / "data/Resources/missing.mp3").string())) << "the downloader's line names the file";
  EXPECT_FALSE(logged.Contains("audioClip is null")) << "a file that cannot be read reaches no play";
}

}  // namespace
}  // namespace quen::test
