// The demo's windows as `quen run` draws them headless, compared with golden pictures; and the
// screenshot options of `quen exec`.
#include "tests/support/render_support.h"
#include "tests/support/quen_process.h"

namespace quen::test {
namespace {

namespace fs = std::filesystem;

using quen::test::Result;

CapturedFrame Load(const fs::path& file) {
  std::string error;
  auto t = Texture2D::Decode(ReadBytes(file), TextureFormat::RGBA32, &error);
  if (!t) throw std::runtime_error(file.string() + ": " + error);
  return {t->width(), t->height(), 4, t->pixels()};
}

TEST_F(RenderTest, TheDemoWindowsAsDrawn) {
  fs::path shots = run_dir_ / "shots";
  Result r = RunQuen("run --app " + std::string(QUEN_BINARY_DIR) + "/apps/demo --frames 600 --data " +
                     (run_dir_ / "data").string() + " --screenshot-dir " + shots.string() + " --screenshot " +
                     (shots / "last.png").string());
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* line : {"screenshot of window LoginScene_quen: ", "screenshot of window Lobby: ", "screenshot of the last frame: "})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
  ExpectGolden(Load(shots / "LoginScene_quen.png"), "demo_login");
  ExpectGolden(Load(shots / "Lobby.png"), "demo_lobby_offline");
}

// The first scene's splash as designed, then replaced from the settings store on a later start.
TEST_F(RenderTest, TheDemoSplashAsDesignedAndReplaced) {
  std::string app = std::string(QUEN_BINARY_DIR) + "/apps/demo", data = (run_dir_ / "data").string();
  fs::path first = run_dir_ / "splash.png", later = run_dir_ / "replaced.png";
  Result r = RunQuen("run --app " + app + " --frames 2 --data " + data + " --screenshot " + first.string());
  ASSERT_EQ(r.status, 0) << r.output;
  ExpectGolden(Load(first), "demo_splash");

  // What the scripts would have stored and downloaded by then.
  auto picture = PatternTexture(400, 200, 20), logo = PatternTexture(120, 60, 10);
  ASSERT_TRUE(WriteFileAtomically(data + "/Resources/splash/new.png", picture->EncodeToPNG(), nullptr));
  ASSERT_TRUE(WriteFileAtomically(data + "/Resources/splash/logo.png", logo->EncodeToPNG(), nullptr));
  fs::path keys = run_dir_ / "keys.lua";
  std::ofstream(keys) << "local p = CS.Engine.PlayerPrefs p.SetInt('AppOpendCount', 1) "
                         "p.SetString('WebLoadingImgNewPath', 'splash/new') p.SetString('WebLoadingLogoNewPath', 'splash/logo') "
                         "p.SetInt('WebLoadingLogoPosX', -300) p.SetInt('WebLoadingLogoPosY', 250)";
  ASSERT_EQ(RunQuen("exec " + keys.string() + " --frames 1 --data " + data).status, 0);
  r = RunQuen("run --app " + app + " --frames 2 --data " + data + " --screenshot " + later.string());
  ASSERT_EQ(r.status, 0) << r.output;
  ExpectGolden(Load(later), "demo_splash_replaced");
}

TEST_F(RenderTest, ExecWritesTheNthFrameAndReportsAnUnwritableFile) {
  fs::path script = run_dir_ / "grow.lua";
  std::ofstream(script) << R"(
    local go = CS.Engine.GameObject("Canvas")
    go:AddComponent(CS.Engine.RectTransform)
    go:AddComponent(CS.Engine.Canvas)
    local bar = CS.Engine.GameObject("Bar")
    bar:AddComponent(CS.Engine.RectTransform)
    bar.transform:SetParent(go.transform)
    local image = bar:AddComponent(CS.Engine.UI.Image)
    image.color = CS.Engine.Color(0, 1, 0, 1)
    CS.Engine.Coroutine.Start(function()
      while true do
        bar.transform.sizeDelta = CS.Engine.Vector2(10 * CS.Engine.Time.frameCount, 10)
        coroutine.yield()
      end
    end))";
  fs::path shot = run_dir_ / "third.png";
  std::string common = " --data " + (run_dir_ / "data").string() + " --set Engine.Width=200 --set Engine.Height=50";
  Result r = RunQuen("exec " + script.string() + " --frames 3 --screenshot " + shot.string() + common);
  ASSERT_EQ(r.status, 0) << r.output;
  CapturedFrame frame = Load(shot);
  EXPECT_EQ(frame.width, 200);
  // The third frame's bar is 30 wide around the middle: x 85..114.
  EXPECT_EQ(PixelAt(frame, 100, 25)[1], 255);
  EXPECT_EQ(PixelAt(frame, 112, 25)[1], 255);
  EXPECT_EQ(PixelAt(frame, 118, 25)[1], 0);

  std::ofstream(run_dir_ / "file") << "x";
  Result bad = RunQuen("exec " + script.string() + " --frames 1 --screenshot " + (run_dir_ / "file" / "x.png").string() + common);
  EXPECT_EQ(bad.status, 1) << bad.output;
  EXPECT_NE(bad.output.find("file/x.png"), std::string::npos) << bad.output;
  Result null = RunQuen("exec " + script.string() + " --frames 1 --screenshot " + shot.string() + common + " --set Engine.Video=null");
  EXPECT_EQ(null.status, 1) << null.output;
  EXPECT_NE(null.output.find("draws no frames"), std::string::npos) << null.output;
}

}  // namespace
}  // namespace quen::test
