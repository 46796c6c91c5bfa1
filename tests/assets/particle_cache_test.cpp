// ParticleCacheManager_quen: effect templates from the built-in resources, loaded once and copied
// for every request; paths through the asset path map; missing and malformed templates.
#include <gtest/gtest.h>

#include "assets/assets_types.h"
#include "assets/particle_cache_manager.h"
#include "platform/base/log.h"
#include "platform/core/resources.h"
#include "platform/ui/particle_system.h"
#include "tests/support/lua_layer_fixture.h"

namespace quen::test {
namespace {

// The position 12, 34 is away from the origin so that a copy which lost its fields would be
// noticed.
const std::string kSparkle = R"({"format": "quen.tree", "version": 1, "root": {"name": "Sparkle", "components": [
  {"type": "RectTransform", "fields": {"anchoredPosition": [12, 34]}},
  {"type": "Engine.ParticleSystem", "fields": {"rateOverTime": 0, "bursts": [{"count": 20}], "randomSeed": 5}}]}})";

class ParticleCacheTest : public LuaLayerTest {
 protected:
  ParticleCacheTest() : LuaLayerTest(&Vornic::AssetsTypes) {
    cache_ = engine::GameObject::Create("ParticleCacheManager")->AddComponent<ParticleCacheManager_quen>();
    // The test's res folder stands behind the built-in resources: the request "Effects/sparkle"
    // resolves to this file, with the ending added by the loader.
    WriteFile(dir_ / "res/Effects/sparkle.prefab", kSparkle);
  }
  ParticleCacheManager_quen* cache_;
};

TEST_F(ParticleCacheTest, ATemplateIsLoadedOnceAndCopiedPerRequest) {
  EXPECT_EQ(ParticleCacheManager_quen::getInstance(), cache_);
  engine::GameObject* a = cache_->NewParticle("Effects/sparkle");
  engine::GameObject* b = cache_->NewParticle("Effects/sparkle");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->name(), "Sparkle");
  EXPECT_EQ(a->transform()->parent(), nullptr);
  EXPECT_EQ(dynamic_cast<engine::RectTransform*>(a->transform())->anchoredPosition, (engine::Vector2{12, 34}));
  ASSERT_TRUE(a->GetComponent<engine::ParticleSystem>());
  EXPECT_TRUE(a->GetComponent<engine::ParticleSystem>()->isPlaying());
  // Two copies were made, yet there is one entry, because the dictionary holds templates and not
  // the objects made from them.
  EXPECT_EQ(cache_->m_pParticleDic.size(), 1u);
  // The manager keeps its template: with the file and the resources' own copy gone, it still makes one.
  std::filesystem::remove(dir_ / "res/Effects/sparkle.prefab");
  engine::BuiltinResources::UnloadUnused();
  EXPECT_TRUE(cache_->NewParticle("Effects/sparkle"));
  // Cleared, it loads again; copies already made stay.
  cache_->clearCache();
  // With the manager's template gone, this drops the resources' copy too. The null that follows
  // therefore proves that the deleted file was looked for again.
  engine::BuiltinResources::UnloadUnused();
  EXPECT_EQ(cache_->NewParticle("Effects/sparkle"), nullptr);
  EXPECT_FALSE(a->IsDestroyed());
  WriteFile(dir_ / "res/Effects/sparkle.prefab", kSparkle);
  // The failed request just before must not be remembered: once the file is back, the same path
  // works.
  EXPECT_TRUE(cache_->NewParticle("Effects/sparkle"));
}

TEST_F(ParticleCacheTest, MissingAndMalformedTemplatesGiveNothing) {
  log::Capture logged;
  EXPECT_EQ(cache_->NewParticle("Effects/none"), nullptr);
  // The second request repeats the miss, to show that a failure neither adds a dictionary entry
  // nor changes the answer.
  EXPECT_EQ(cache_->NewParticle("Effects/none"), nullptr);
  EXPECT_TRUE(cache_->m_pParticleDic.empty());
  // A missing template is an ordinary miss, so nothing may be logged at error level. The malformed
  // one below is logged with its place in the JSON.
  for (const auto& line : logged.Lines()) EXPECT_NE(line.level, log::Level::Error) << line.text;
  WriteFile(dir_ / "res/Effects/huge.prefab", R"({"format": "quen.tree", "version": 1, "root": {"name": "Huge", "components": [
    {"type": "Engine.ParticleSystem", "fields": {"maxParticles": 99999999}}]}})");
  // A particle count out of range refuses the whole template; it is not cut down to a limit.
  EXPECT_EQ(cache_->NewParticle("Effects/huge"), nullptr);
  EXPECT_TRUE(logged.Contains("huge.prefab")) << "the file and the place are logged";
  EXPECT_TRUE(logged.Contains("/root/components/0/fields/maxParticles"));
}

TEST_F(ParticleCacheTest, PathsGoThroughTheAssetPathMap) {
  MakeAssetMapper("Assets/Resources/Fx/win.prefab", "Assets/Resources/Effects/sparkle.prefab");
  // No file exists at "Fx/win", so getting an object at all proves that the map was applied before
  // loading.
  EXPECT_TRUE(cache_->NewParticle("Fx/win"));
  EXPECT_EQ(cache_->m_pParticleDic.count("Effects/sparkle"), 1u) << "kept under the mapped path";
  EXPECT_EQ(Eval("return CS.ParticleCacheManager_quen.getInstance():NewParticle('Fx/win').name"), "Sparkle");
}

}  // namespace
}  // namespace quen::test
