#include <gtest/gtest.h>
#include <zip.h>

#include "platform/archive/archive_types.h"
#include "tests/support/run_fixture.h"
#include "platform/archive/asset_archive.h"
#include "platform/core/scene_loader.h"
#include "platform/core/world.h"
#include "platform/base/log.h"
#include "tests/support/temp_dir.h"

namespace quen::engine {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr const char* kManifest = R"({"format": "quen.archive", "version": 1, "scene": false})";
constexpr const char* kPanel = R"({"format": "quen.tree", "version": 1, "root": {"name": "Panel",
    "children": [{"name": "Title"}]}})";

// A zip with exactly these entries, names as given (our packer would refuse some of them).
std::string Zip(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::filesystem::path file = dir / "raw.zip";
  std::filesystem::remove(file);
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, content] : entries) {
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0) << name;
  }
  EXPECT_EQ(zip_close(z), 0);
  return ReadFile(file);
}

class ArchiveTest : public test::RunFixture {
 protected:
  ArchiveTest() : RunFixture(&ArchiveTypes) {}
  void SetUp() override {
    WriteFile(dir_ / "src" / "UI" / "Panel.prefab", kPanel);
    WriteFile(dir_ / "src" / "Text" / "Hello.TXT", "hello");
    WriteFile(dir_ / "src" / "data.json", "{}");
    PackFolder(dir_ / "src", dir_ / "out.zip", false);
  }
  TempDir dir_;
};

TEST_F(ArchiveTest, PackedFolderOpensFromFileAndMemoryWithLowerCaseNames) {
  auto fromFile = AssetArchive::LoadFromFile(dir_ / "out.zip");
  auto fromMemory = AssetArchive::LoadFromMemory(ReadFile(dir_ / "out.zip"), "memory");
  for (const auto& archive : {fromFile, fromMemory}) {
    EXPECT_EQ(archive->GetAllAssetNames(), (std::vector<std::string>{"data.json", "text/hello.txt", "ui/panel.prefab"}));
    EXPECT_FALSE(archive->isStreamedSceneAssetBundle());
    for (const char* name : {"ui/panel.prefab", "ui/panel", "panel", "PANEL", "UI/Panel.prefab"}) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(archive->Contains(name));
    }
    EXPECT_FALSE(archive->Contains("nothing"));
  }
  EXPECT_EQ(fromMemory->name(), "memory");
}

TEST_F(ArchiveTest, AssetsLoadOnceAtOnceOrAcrossFramesAndAll) {
  auto archive = AssetArchive::LoadFromFile(dir_ / "out.zip");
  auto prefab = std::dynamic_pointer_cast<PrefabAsset>(archive->LoadAsset("panel"));
  ASSERT_NE(prefab, nullptr);
  EXPECT_EQ(prefab->name(), "panel");
  GameObject* copy = prefab->Instantiate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->name(), "Panel");
  EXPECT_NE(copy->transform()->Find("Title"), nullptr);
  EXPECT_EQ(archive->LoadAsset("ui/panel.prefab"), prefab);  // decoded once, then shared

  auto request = archive->LoadAssetAsync("hello");
  EXPECT_FALSE(request->isDone);
  World::Get().RunFrame();
  ASSERT_TRUE(request->isDone);
  auto text = std::dynamic_pointer_cast<TextAsset>(request->asset);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "hello");

  EXPECT_EQ(archive->LoadAllAssets().size(), 3u);
  EXPECT_EQ(archive->LoadAsset("missing"), nullptr);
}

TEST_F(ArchiveTest, UnloadWithAndWithoutTheLoadedObjects) {
  for (bool all : {false, true}) {
    SCOPED_TRACE(all ? "with objects" : "without objects");
    auto archive = AssetArchive::LoadFromFile(dir_ / "out.zip");
    auto text = archive->LoadAsset("hello");
    archive->Unload(all);
    EXPECT_TRUE(archive->unloaded());
    EXPECT_EQ(text->IsDestroyed(), all);
    EXPECT_EQ(std::static_pointer_cast<TextAsset>(text)->text(), "hello");  // memory stays while held
    EXPECT_EQ(archive->LoadAsset("hello"), nullptr);
    EXPECT_TRUE(archive->GetAllAssetNames().empty());
  }
}

TEST_F(ArchiveTest, SceneFlagAndCacheByAddressAndVersion) {
  PackFolder(dir_ / "src", dir_ / "scene.zip", true);
  auto scene = AssetArchive::LoadFromFile(dir_ / "scene.zip");
  EXPECT_TRUE(scene->isStreamedSceneAssetBundle());

  ArchiveCache::Put("http://127.0.0.1/a", 1, scene);
  EXPECT_EQ(ArchiveCache::Find("http://127.0.0.1/a", 1), scene);
  EXPECT_EQ(ArchiveCache::Find("http://127.0.0.1/a", 2), nullptr);
  scene->Unload(false);
  EXPECT_EQ(ArchiveCache::Find("http://127.0.0.1/a", 1), nullptr);  // an unloaded archive leaves
  ArchiveCache::Put("http://127.0.0.1/b", 1, AssetArchive::LoadFromFile(dir_ / "out.zip"));
  ArchiveCache::Put("http://127.0.0.1/b", 2, AssetArchive::LoadFromFile(dir_ / "out.zip"));
  EXPECT_TRUE(ArchiveCache::Remove("http://127.0.0.1/b"));
  EXPECT_EQ(ArchiveCache::Size(), 0u);
}

TEST_F(ArchiveTest, BadArchivesAreRefusedWithTheReason) {
  std::string good = ReadFile(dir_ / "out.zip");
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "no quen-archive.json"},
      {"garbage", "PK\x03\x04 not really a zip", "not a readable zip archive"},
      {"truncated", good.substr(0, good.size() / 2), "not a readable zip archive"},
      {"no manifest", Zip(dir_, {{"a.txt", "a"}}), "no quen-archive.json"},
      {"bad manifest", Zip(dir_, {{"quen-archive.json", "{\"format\": \"other\"}"}}), "\"format\" must be \"quen.archive\""},
      {"climbing entry", Zip(dir_, {{"quen-archive.json", kManifest}, {"ui/../../evil.txt", "x"}}), "ui/../../evil.txt"},
      {"absolute entry", Zip(dir_, {{"quen-archive.json", kManifest}, {"/etc/passwd", "x"}}), "/etc/passwd"},
      {"backslash entry", Zip(dir_, {{"quen-archive.json", kManifest}, {"..\\evil.txt", "x"}}), "is refused"},
      {"duplicate by case", Zip(dir_, {{"quen-archive.json", kManifest}, {"A.txt", "1"}, {"a.txt", "2"}}), "appears twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      AssetArchive::LoadFromMemory(c.bytes, "bad.zip");
      ADD_FAILURE() << "opened";
    } catch (const ArchiveError& e) {
      EXPECT_NE(std::string(e.what()).find("asset archive bad.zip: "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST_F(ArchiveTest, DamagedEntriesAndBrokenTemplatesLoadAsNothingWithAnError) {
  std::string stored = Zip(dir_, {{"quen-archive.json", kManifest},
                                  {"note.txt", std::string(4000, 'n')},
                                  {"broken.prefab", R"({"format": "quen.tree", "version": 1, "root": {"name": "R",
                                      "components": [{"type": "Engine.Transform"}],
                                      "children": [{"name": "C"}]}, "extra": {"ref": "Nowhere"}})"}});
  // Damage the compressed bytes of the text entry: the CRC check fails when it is read.
  size_t at = stored.find("note.txt");
  ASSERT_NE(at, std::string::npos);
  stored[at + 8 + 10] ^= 0x5a;
  auto archive = AssetArchive::LoadFromMemory(stored, "damaged.zip");
  log::Capture capture;
  EXPECT_EQ(archive->LoadAsset("note"), nullptr);
  EXPECT_TRUE(capture.Contains(log::Level::Error, "damaged.zip"));
  EXPECT_TRUE(capture.Contains(log::Level::Error, "note.txt"));
  EXPECT_EQ(archive->LoadAsset("broken"), nullptr);
  EXPECT_TRUE(capture.Contains(log::Level::Error, "broken.prefab"));
}

TEST_F(ArchiveTest, PackCommand) {
  EXPECT_EQ(PackCommand({}), 2);
  EXPECT_EQ(PackCommand({(dir_ / "src").string(), (dir_ / "cmd.zip").string(), "--scene"}), 0);
  EXPECT_TRUE(AssetArchive::LoadFromFile(dir_ / "cmd.zip")->isStreamedSceneAssetBundle());
  WriteFile(dir_ / "src" / "text" / "HELLO.txt", "clash");
  EXPECT_EQ(PackCommand({(dir_ / "src").string(), (dir_ / "clash.zip").string()}), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "clash.zip"));
  EXPECT_EQ(PackCommand({(dir_ / "none").string(), (dir_ / "x.zip").string()}), 2);  // a bad argument
}

}  // namespace
}  // namespace quen::engine
