// Fonts through SDL2_ttf, the built-in Arial, and fonts as built-in resources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/backends/backends.h"
#include "tests/support/run_fixture.h"
#include "platform/graphics/font.h"
#include "platform/core/resources.h"
#include "platform/base/log.h"

using namespace quen::engine;
namespace fs = std::filesystem;

class Font_ : public quen::test::RunFixture {
 protected:
  Font_() : RunFixture(&BackendsTypes) {}
};

TEST_F(Font_, BuiltinArialIsLiberationSans) {
  auto arial = Font::GetBuiltin("Arial.ttf");
  ASSERT_TRUE(arial) << "needs the Debian package fonts-liberation2";
  EXPECT_EQ(arial->familyName(), "Liberation Sans");
  EXPECT_EQ(arial->name(), "Arial");
  EXPECT_TRUE(arial->HasCharacter('A'));
  EXPECT_TRUE(arial->HasCharacter(0x20AC));  // €
  Vector2 one = arial->MeasureText("Spin", 20), two = arial->MeasureText("Spin Spin", 20);
  EXPECT_GT(one.x, 0);
  EXPECT_GT(two.x, one.x);
  EXPECT_GT(arial->MeasureText("Spin", 40).y, one.y) << "a larger size is taller";
  EXPECT_EQ(Font::GetBuiltin("Arial.ttf"), arial) << "one object per built-in font";
  EXPECT_EQ(Font::GetBuiltin("Comic.ttf"), nullptr);
}

TEST_F(Font_, BadBytesAndResources) {
  quen::log::Capture capture;
  std::string error;
  EXPECT_EQ(Font::FromBytes({'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'}, "junk", &error), nullptr);
  EXPECT_NE(error.find("junk"), std::string::npos);

  fs::path root = fs::temp_directory_path() / ("quen-font-" + std::to_string(::getpid()));
  fs::create_directories(root / "Fonts");
  auto arial = Font::GetBuiltin("Arial.ttf");
  ASSERT_TRUE(arial);
  std::ofstream(root / "Fonts" / "Main.ttf", std::ios::binary)
      .write(reinterpret_cast<const char*>(arial->bytes().data()), static_cast<std::streamsize>(arial->bytes().size()));
  std::ofstream(root / "Fonts" / "Broken.ttf") << "garbage";
  BuiltinResources::SetRoot(root);
  auto main = BuiltinResources::Load<Font>("Fonts/Main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->familyName(), "Liberation Sans");
  EXPECT_EQ(BuiltinResources::Load<Font>("Fonts/Broken"), nullptr);
  EXPECT_TRUE(capture.Contains(quen::log::Level::Error, "Broken"));
  fs::remove_all(root);
}
