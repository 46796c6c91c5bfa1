// ScreenShotManager: timestamped captures, their names, the activity and the completion event.
#include <gtest/gtest.h>

#include <fstream>

#include "app/script_utils.h"
#include "platform/activity/activity.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/core/world.h"
#include "platform/graphics/texture.h"
#include "platform/lua/env.h"
#include "platform/ui/ui_components.h"
#include "services/screen_shot_manager.h"
#include "services/services_types.h"
#include "tests/support/run_fixture.h"

namespace quen {
namespace {

namespace fs = std::filesystem;

TEST(ScreenShotNames, DayHourMinuteSecondWithoutLeadingZeros) {
  auto name = [](int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return ScreenShotManager::FileNameFor(t);
  };
  EXPECT_EQ(name(5, 9, 7, 3), "screenshot5973.png");
  EXPECT_EQ(name(1, 11, 1, 1), "screenshot11111.png");
  EXPECT_EQ(name(11, 1, 1, 1), "screenshot11111.png") << "different times, the same name";
  EXPECT_EQ(name(31, 23, 59, 59), "screenshot31235959.png");
}

class ScreenShots : public test::RunFixture {
 protected:
  ScreenShots() : RunFixture(&ServicesTypes) {
    engine::Screen::SetSize(64, 48);
    auto* canvas = engine::GameObject::Create("Canvas");
    canvas->AddComponent<engine::RectTransform>();
    canvas->AddComponent<engine::UI::Canvas>();
    auto* image = engine::GameObject::Create("Red", canvas);
    image->AddComponent<engine::RectTransform>()->sizeDelta = {20, 20};
    image->AddComponent<engine::UI::Image>()->color = {1, 0, 0, 1};
    bridge_ = engine::GameObject::Create("NativeToLua")->AddComponent<NativeToLua>();
    manager_ = engine::GameObject::Create("ScreenShot")->AddComponent<ScreenShotManager>();
    pictures_ = run_dir_ / "Pictures";
    platform::MainActivity::Current().picturesFolder = [this] { return std::optional<fs::path>(pictures_); };
    engine::World::Get().RunFrame();
  }
  std::vector<fs::path> Captures() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(engine::Application::PersistentDataFolder()))
      if (e.path().filename().string().rfind("screenshot", 0) == 0) out.push_back(e.path());
    return out;
  }
  NativeToLua* bridge_;
  ScreenShotManager* manager_;
  fs::path pictures_;
};

TEST_F(ScreenShots, ATimestampedCaptureIsWrittenHandedOnAndAnnounced) {
  EXPECT_EQ(ScreenShotManager::Instance, manager_);
  log::Capture capture;
  manager_->getScreenShot2();
  manager_->getScreenShot2();  // within the same second: the same file, replaced
  EXPECT_EQ(bridge_->GetEventName(), "") << "the capture waits for the end of the frame";
  engine::World::Get().RunFrame();
  auto files = Captures();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(capture.Contains("路径：" + files[0].string()));
  EXPECT_EQ(bridge_->GetEventName(), "srceenshotCompleted");
  std::ifstream in(files[0], std::ios::binary);
  std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(png[25], 2) << "PNG colour type 2: RGB without alpha";
  engine::Texture2D picture;
  ASSERT_TRUE(picture.LoadImage(png));
  EXPECT_EQ(picture.width(), 64);
  EXPECT_EQ(picture.GetPixel(32, 24), engine::Color(1, 0, 0, 1));
  EXPECT_EQ(picture.GetPixel(2, 2), engine::Color(0, 0, 0, 1));
  EXPECT_TRUE(fs::exists(pictures_ / files[0].filename())) << "savePng copied it into the pictures folder";
  EXPECT_TRUE(manager_->requestPermission());
}

TEST_F(ScreenShots, AFailedActivityCallOrWriteEndsWithoutTheEvent) {
  std::ofstream(run_dir_ / "blocker") << "a file where the folder should be";
  pictures_ = run_dir_ / "blocker" / "Pictures";
  log::Capture capture;
  manager_->getScreenShot2();
  engine::World::Get().RunFrame();
  EXPECT_EQ(Captures().size(), 1u) << "the capture itself was written";
  EXPECT_EQ(bridge_->GetEventName(), "");
  EXPECT_TRUE(capture.Contains(log::Level::Error, "savePng"));

  engine::Application::SetPersistentDataPath(run_dir_ / "blocker" / "data");
  manager_->getScreenShot2();
  engine::World::Get().RunFrame();
  EXPECT_EQ(bridge_->GetEventName(), "");
  EXPECT_TRUE(capture.Contains(log::Level::Error, (run_dir_ / "blocker" / "data").string()));
}

TEST_F(ScreenShots, ThePlainCaptureAndTheTaskScriptsRun) {
  manager_->getScreenShot();
  engine::World::Get().RunFrame();
  EXPECT_TRUE(fs::exists(engine::Application::PersistentDataFolder() / "screencapture.png"));
  EXPECT_EQ(bridge_->GetEventName(), "") << "no event for the plain capture";
  lua::LuaEnv::Get().Run(
      "local m = CS.ScreenShotManager.Instance task = m:getTexture2d() started = task.started m:StartCoroutine(task)", "test");
  engine::World::Get().RunFrame();
  EXPECT_EQ(bridge_->GetEventName(), "srceenshotCompleted");
}

}  // namespace
}  // namespace quen
