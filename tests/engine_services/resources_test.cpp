#include "tests/support/run_fixture.h"
#include "platform/core/resources.h"

#include <gtest/gtest.h>

#include "platform/base/log.h"
#include "tests/support/temp_dir.h"

namespace quen::engine {
namespace {

namespace fs = std::filesystem;

// Paths that must never leave the root, tried against every lookup.
const std::vector<std::string>& RefusedPaths() {
  static const std::vector<std::string> paths{
      "../outside", "ui/../../outside", "..", "ui/..", "/etc/passwd", "ui\\panel", "", std::string("ui\0x", 4),
  };
  return paths;
}

class ResourcesTest : public test::RunFixture {
 protected:
  void SetUp() override {
    test::WriteFile(dir_ / "app" / "Resources" / "ui" / "panel.png", "PNG bytes");
    test::WriteFile(dir_ / "app" / "Resources" / "ui" / "panel.txt", "panel text");
    test::WriteFile(dir_ / "app" / "Resources" / "text" / "hello.txt", "hello");
    test::WriteFile(dir_ / "app" / "Resources" / "text" / "data.json", "{\"a\":1}");
    test::WriteFile(dir_ / "app" / "Resources" / "text" / "blob.bytes", std::string("\0\1\2", 3));
    test::WriteFile(dir_ / "app" / "Resources" / "fx" / "coin.atlas.txt", "atlas");
    test::WriteFile(dir_ / "app" / "Resources" / "Case" / "File.txt", "upper");
    test::WriteFile(dir_ / "app" / "outside.txt", "secret");
    test::WriteFile(dir_ / "app" / "Packed" / "Lua" / "Init.lua.bytes", "packed script");
    fs::create_directories(dir_ / "app" / "Packed" / "Lua" / "folder");
    BuiltinResources::SetRoot(dir_ / "app" / "Resources");
    PackedData::SetRoot(dir_ / "app" / "Packed");
  }
  test::TempDir dir_;
};

TEST_F(ResourcesTest, FindsFilesByPathWithoutExtension) {
  const fs::path root = dir_ / "app" / "Resources";
  const struct {
    const char* path;
    std::vector<std::string> extensions;
    std::optional<fs::path> expected;
  } cases[] = {
      {"ui/panel", {".png"}, root / "ui/panel.png"},
      {"ui/panel", {".txt", ".png"}, root / "ui/panel.txt"},  // the first ending listed wins
      {"ui/panel", {}, root / "ui/panel.png"},                 // any ending: name order
      {"fx/coin.atlas", {}, root / "fx/coin.atlas.txt"},
      {"fx/coin", {}, std::nullopt},
      {"text/data", {".txt"}, std::nullopt},
      {"case/file", {".txt"}, std::nullopt},  // case-sensitive
      {"Case/File", {".txt"}, root / "Case/File.txt"},
      {"./ui/panel", {".png"}, root / "./ui/panel.png"},
      {"missing/thing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(BuiltinResources::FindFile(c.path, c.extensions), c.expected);
  }
  EXPECT_EQ(BuiltinResources::LoadText("text/hello"), "hello");
  EXPECT_EQ(BuiltinResources::LoadText("text/data"), "{\"a\":1}");
  EXPECT_EQ(BuiltinResources::LoadBytes("text/blob"), std::string("\0\1\2", 3));
  EXPECT_EQ(BuiltinResources::LoadText("fx/coin.atlas"), "atlas");
  EXPECT_EQ(BuiltinResources::LoadText("text/missing"), std::nullopt);
  EXPECT_EQ(BuiltinResources::List("text"), (std::vector<std::string>{"text/blob", "text/data", "text/hello"}));
  EXPECT_EQ(BuiltinResources::List("").size(), 6u);
}

TEST_F(ResourcesTest, RefusesPathsThatCouldLeaveTheRoot) {
  log::Capture capture;
  for (const std::string& p : RefusedPaths()) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(RefuseResourcePath(p).has_value());
    EXPECT_EQ(BuiltinResources::FindFile(p, {".txt"}), std::nullopt);
    EXPECT_EQ(BuiltinResources::LoadText(p), std::nullopt);
    EXPECT_EQ(BuiltinResources::Load<std::string>(p), nullptr);
    if (!p.empty()) EXPECT_TRUE(BuiltinResources::List(p).empty());
    EXPECT_FALSE(PackedData::Exists(p));
    EXPECT_EQ(PackedData::ReadFile(p), std::nullopt);
  }
  EXPECT_TRUE(capture.Contains(log::Level::Warning, "../outside"));
  EXPECT_FALSE(RefuseResourcePath("a/..b/c..").has_value()) << "only whole '..' elements are refused";
}

TEST_F(ResourcesTest, TypedLoadersAreCachedPerTypeAndPath) {
  struct Texture {
    std::string bytes;
  };
  struct Template {
    std::string json;
  };
  int textureLoads = 0;
  BuiltinResources::RegisterLoader<Texture>({".png", ".jpg"}, [&](const fs::path& file) {
    ++textureLoads;
    return std::make_shared<Texture>(Texture{test::ReadFile(file)});
  });
  BuiltinResources::RegisterLoader<Template>({".json"}, [](const fs::path& file) -> std::shared_ptr<Template> {
    std::string text = test::ReadFile(file);
    if (text.empty() || text[0] != '{') throw std::runtime_error("not an object at offset 0");
    return std::make_shared<Template>(Template{text});
  });
  EXPECT_TRUE(BuiltinResources::HasLoader<Texture>());
  EXPECT_FALSE(BuiltinResources::HasLoader<int>());

  auto a = BuiltinResources::Load<Texture>("ui/panel");
  auto b = BuiltinResources::Load<Texture>("ui/panel");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->bytes, "PNG bytes");
  EXPECT_EQ(a, b);
  EXPECT_EQ(textureLoads, 1);
  EXPECT_EQ(BuiltinResources::Load<Texture>("text/hello"), nullptr) << "no file with a texture ending";
  EXPECT_EQ(BuiltinResources::Load<Template>("text/data")->json, "{\"a\":1}");

  log::Capture capture;
  test::WriteFile(dir_ / "app" / "Resources" / "bad.json", "[]");
  EXPECT_EQ(BuiltinResources::Load<Template>("bad"), nullptr);
  EXPECT_TRUE(capture.Contains(log::Level::Error, "bad.json"));
  EXPECT_EQ(BuiltinResources::Load<int>("ui/panel"), nullptr);
  EXPECT_TRUE(capture.Contains(log::Level::Error, "ui/panel"));

  // Unused objects can be dropped; held ones stay shared.
  BuiltinResources::UnloadUnused();
  EXPECT_EQ(BuiltinResources::Load<Texture>("ui/panel"), a);
  EXPECT_EQ(textureLoads, 1);
  a.reset();
  b.reset();
  BuiltinResources::UnloadUnused();
  EXPECT_NE(BuiltinResources::Load<Texture>("ui/panel"), nullptr);
  EXPECT_EQ(textureLoads, 2);
}

TEST_F(ResourcesTest, PackedDataReadsFilesByRelativePath) {
  log::Capture capture;
  EXPECT_TRUE(PackedData::Exists("Lua/Init.lua.bytes"));
  EXPECT_EQ(PackedData::ReadFile("Lua/Init.lua.bytes"), "packed script");
  EXPECT_FALSE(PackedData::Exists("Lua/init.lua.bytes"));
  EXPECT_FALSE(PackedData::Exists("Lua/folder")) << "a folder is not a file";
  EXPECT_EQ(PackedData::ReadFile("Lua/folder"), std::nullopt);
  EXPECT_EQ(PackedData::ReadFile("Lua/missing.lua"), std::nullopt);
  EXPECT_FALSE(PackedData::Exists("../outside.txt"));

  PackedData::SetRoot({});
  EXPECT_FALSE(PackedData::Exists("Lua/Init.lua.bytes"));
  EXPECT_TRUE(capture.Contains(log::Level::Warning, "Lua/Init.lua.bytes"));
}

}  // namespace
}  // namespace quen::engine
