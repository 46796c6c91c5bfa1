// SkeletonCacheManager_quen over real files: downloaded skeletons (atlas text, PNG page, JSON) in
// the download root, built-in ones in the built-in resources, built once and shared; preloads and
// the slow loader over frames; bad files refused with the file named and nothing cached.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "assets/skeleton_cache_manager.h"
#include "download/download_mng.h"
#include "platform/base/log.h"
#include "platform/core/world.h"
#include "platform/graphics/texture.h"
#include "tests/support/lua_layer_fixture.h"

namespace quen::test {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that the bytes arrive unchanged. A file that cannot be opened gives an
// empty string here, not an error.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(QUEN_SOURCE_DIR) + "/tests/spine/fixtures/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// hero.atlas's first page alone (a skeleton here has one page picture), named as the cache names
// the picture: after the skeleton path's last element.
std::string HeroAtlas(const std::string& page = "hero") {
  std::string all = Fixture("hero.atlas");
  // Swaps the page name and keeps the rest of the first page. With "hero.png\nA\nB\n\nnext.png"
  // the first line feed is at 8 and the blank line at 12, so 12 + 1 - 8 = 5 characters,
  // "\nA\nB\n", follow the new name. Without a blank line the count wraps round to a huge number
  // and substr takes everything to the end.
  return page + ".png" + all.substr(all.find('\n'), all.find("\n\n") + 1 - all.find('\n'));
}

std::string Png(int w, int h) {
  engine::Texture2D t(w, h);
  t.FillRect(0, 0, w, h, {0.8f, 0.3f, 0.2f, 1});
  auto png = t.EncodeToPNG();
  return std::string(png.begin(), png.end());
}

class SkeletonCacheTest : public LuaLayerTest {
 protected:
  // The downloaders are created before the cache, and the closing frame lets the new components
  // start before a test asks for anything. Tests put files under root_, the download root, or
  // under dir_ / "res" for built-in ones.
  SkeletonCacheTest() : LuaLayerTest(&DownloadTypes) {
    engine::GameObject::Create("DownloadMng")->AddComponent<DownloadMng_quen>();
    engine::GameObject::Create("DownloadMngForGame")->AddComponent<DownloadMngForGame_quen>();
    cache_ = engine::GameObject::Create("SkeletonCacheManager")->AddComponent<SkeletonCacheManager_quen>();
    cache_->defaultMaterial = std::make_shared<engine::UI::Material>();
    root_ = dir_ / "data" / "Resources";
    engine::World::Get().RunFrame();
  }
  // The three files of a skeleton at `base` (without endings); the picture is named after the
  // path's last element, which must be the atlas page's name.
  void Skeleton(const fs::path& base, const std::string& json, const std::string& atlas) {
    // The endings are joined on as text; the path operator would put a separator before them
    // instead.
    WriteFile(fs::path(base.string() + ".atlas.txt"), atlas);
    WriteFile(fs::path(base.string() + ".png"), Png(128, 64));
    // An empty json leaves the file out, which is how the tests make an incomplete skeleton.
    if (!json.empty()) WriteFile(fs::path(base.string() + ".json"), json);
  }
  // The path is relative to the download root. For "fx/hero" the last element "hero" becomes the
  // page name "hero.png", which matches the picture that Skeleton writes beside it.
  void Downloaded(const std::string& path, std::string json = Fixture("hero.json")) {
    Skeleton(root_ / path, json, HeroAtlas(fs::path(path).filename().string()));
  }
  // The condition is tested before each frame, so nothing runs if it already holds. Reaching the
  // limit is not reported, which is why callers check the condition again afterwards.
  static void FramesUntil(const std::function<bool()>& done, int limit = 200) {
    for (int i = 0; i < limit && !done(); ++i) engine::World::Get().RunFrame();
  }

  SkeletonCacheManager_quen* cache_;
  fs::path root_;
};

TEST_F(SkeletonCacheTest, ADownloadedSkeletonIsBuiltOnceAndShared) {
  EXPECT_EQ(SkeletonCacheManager_quen::getInstance(), cache_);
  Downloaded("fx/hero");
  spine::SkeletonGraphic* a = cache_->NewSkeletonAnimationWithDataFromNet("fx/hero", true, false);
  spine::SkeletonGraphic* b = cache_->NewSkeletonAnimationWithDataFromNet("fx/hero", false, false);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  // The two calls differ in their second argument and still share the data, so that argument is
  // not part of the cache key.
  EXPECT_EQ(a->skeletonDataAsset, b->skeletonDataAsset) << "one data object for both";
  EXPECT_EQ(cache_->m_pSkeletonDataDic.size(), 1u);
  EXPECT_TRUE(cache_->hasCache("fx/hero"));
  // The object as every skeleton view is made.
  EXPECT_EQ(a->gameObject()->name(), "spine");
  EXPECT_EQ(a->gameObject()->transform()->parent(), nullptr);
  auto* cr = a->gameObject()->GetComponent<engine::UI::CanvasRenderer>();
  ASSERT_TRUE(cr);
  EXPECT_FALSE(cr->cullTransparentMesh);
  EXPECT_FALSE(a->raycastTarget);
  EXPECT_EQ(a->material, cache_->defaultMaterial);
  EXPECT_EQ(a->timeScale, 1);
  EXPECT_TRUE(a->IsValid());
  EXPECT_FLOAT_EQ(a->skeletonDataAsset->scale(), 0.01f);
  EXPECT_EQ(a->skeletonDataAsset->atlasAsset()->PageTexture(0)->name(), "hero");
  EXPECT_EQ(a->skeletonDataAsset->atlasAsset()->material()->shader, engine::UI::Shader::Find("Spine/Skeleton"));
  // The game form reads under the game downloader's root + "/Resources/", which is the base root.
  Downloaded("games/slot7/hero");
  EXPECT_TRUE(cache_->loadDownloadSpineData("games/slot7/hero", true));
}

TEST_F(SkeletonCacheTest, BuiltInSkeletonsComeFromTheResources) {
  // These files lie under res and not under the download root, so only the built-in route can find
  // them.
  Skeleton(dir_ / "res/Spine/hero", Fixture("hero.json"), HeroAtlas("hero"));
  spine::SkeletonGraphic* g = cache_->NewSkeletonAnimationWithData("Spine/hero", false);
  ASSERT_TRUE(g);
  EXPECT_TRUE(cache_->hasCache("Spine/hero"));
  EXPECT_EQ(cache_->NewSkeletonAnimationWithData("Spine/hero", false)->skeletonDataAsset, g->skeletonDataAsset);
  // A missing skeleton throws instead of returning null, and the path must not stay behind as an
  // empty entry.
  EXPECT_THROW(cache_->NewSkeletonAnimationWithData("Spine/none", false), std::runtime_error);
  EXPECT_FALSE(cache_->hasCache("Spine/none"));
}

TEST_F(SkeletonCacheTest, BadFilesAreRefusedNamingTheFileAndNothingIsCached) {
  std::string wrong_version = Fixture("hero.json");
  // Both version texts have six characters, so the rest of the JSON keeps its place. If the
  // fixture no longer held "4.1.24", find would give npos and replace would throw.
  wrong_version.replace(wrong_version.find("4.1.24"), 6, "3.5.51");
  // The bone "arm" names a parent that is not in the list. It is the second bone, index 1, hence
  // "/bones/1/parent" in the expected error.
  std::string orphan = R"({"skeleton": {"spine": "4.1.0"}, "bones": [{"name": "root"}, {"name": "arm", "parent": "torso"}]})";
  std::string bad_mesh = Fixture("hero.json");
  // The searched text is 33 characters long and is replaced by one of equal length. The last index
  // becomes 9, a vertex the mesh does not have.
  bad_mesh.replace(bad_mesh.find("\"triangles\": [ 0, 1, 2, 2, 3, 0 ]"), 33, "\"triangles\": [ 0, 1, 2, 2, 3, 9 ]");
  struct Case {
    const char* path;
    std::string json, atlas;
    const char* says;  // part of the error
  };
  // Each atlas names the page after its path's last element, so a row fails only for its own
  // reason; "otherpage" breaks that rule on purpose. For "../../escape" the files really are
  // written, two levels above the root, so the refusal is due to the path and not to missing
  // files.
  const Case cases[] = {
      {"v35", wrong_version, HeroAtlas("v35"), "3.5.51"},
      {"orphan", orphan, HeroAtlas("orphan"), "/bones/1/parent"},
      {"badmesh", bad_mesh, HeroAtlas("badmesh"), "triangles"},
      {"otherpage", Fixture("hero.json"), "other.png\nsize: 128, 64\nbody\nbounds: 0, 0, 32, 64\n", "other.png"},
      {"nojson", "", HeroAtlas("nojson"), "nojson.json"},
      {"../../escape", Fixture("hero.json"), HeroAtlas("escape"), "escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Skeleton(root_ / c.path, c.json, c.atlas);
    try {
      cache_->loadDownloadSpineData(c.path, false);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    // Checked after every refusal: a load that fails part of the way must not leave a half-built
    // entry under its path.
    EXPECT_FALSE(cache_->hasCache(c.path));
  }
  EXPECT_TRUE(cache_->m_pSkeletonDataDic.empty());
  // A picture that is not one.
  Downloaded("notpng");
  // Only the picture is overwritten. Atlas and JSON stay good, so the error can come from nothing
  // but the PNG.
  WriteFile(root_ / "notpng.png", "GIF89a, or so it says");
  EXPECT_THROW(cache_->loadDownloadSpineData("notpng", false), std::runtime_error);
}

TEST_F(SkeletonCacheTest, APreloadCountsDownOverEveryPath) {
  Downloaded("cached");
  Downloaded("fresh");
  Downloaded("halfway", "");  // no JSON
  cache_->loadDownloadSpineData("cached", false);
  // Keeps the shared data object, so that the check at the end can tell an untouched entry from
  // one that was rebuilt.
  auto before = cache_->m_pSkeletonDataDic.at("cached");
  log::Capture logged;
  cache_->preloadDownloadSpineData({"cached", "halfway", "fresh"});
  // Three paths were given; "cached" is dealt with inside the call, which leaves "halfway" and
  // "fresh" for later frames.
  EXPECT_EQ(cache_->getLoadingDataCount(), 2) << "no first wait: the cached path is counted at once";
  FramesUntil([&] { return cache_->getLoadingDataCount() == 0; });
  EXPECT_EQ(cache_->getLoadingDataCount(), 0);
  // A failed path must still be counted down, or the wait above would never see zero. "halfway"
  // adds no entry, so the two are "cached" and "fresh".
  EXPECT_EQ(cache_->m_pSkeletonDataDic.size(), 2u) << "one new entry";
  EXPECT_TRUE(cache_->hasCache("fresh"));
  EXPECT_EQ(cache_->m_pSkeletonDataDic.at("cached"), before) << "a cached path is passed over";
  size_t warnings = 0;
  // The comparison adds 1 for each warning line. Exactly one is expected, for the JSON that
  // "halfway" lacks.
  for (const auto& l : logged.Lines()) warnings += l.level == log::Level::Warning;
  EXPECT_EQ(warnings, 1u);
  EXPECT_TRUE(logged.Contains((root_ / "halfway.json").string()));
}

TEST_F(SkeletonCacheTest, TheSlowLoaderTakesItsQueueInOrderAndDropsWhatIsCached) {
  Downloaded("one");
  Downloaded("two");
  cache_->slowLoadDownloadSpineData({"one"});
  EXPECT_TRUE(cache_->isSlowLoading);
  cache_->slowLoadDownloadSpineData({"one", "two"});  // "one" again: queued twice
  // No frame has run, so the "one" from the first call is still waiting. Only cached paths are
  // dropped when queueing, and "one" is not cached yet, so it stands there twice.
  EXPECT_EQ(cache_->slowLoadPaths, (std::vector<std::string>{"one", "one", "two"}));
  FramesUntil([&] { return !cache_->isSlowLoading; });
  EXPECT_FALSE(cache_->isSlowLoading);
  // The doubled "one" does not stall the queue: it is used up along with the others.
  EXPECT_TRUE(cache_->slowLoadPaths.empty());
  EXPECT_TRUE(cache_->hasCache("one") && cache_->hasCache("two"));
  cache_->slowLoadDownloadSpineData({"one"});  // cached: nothing to queue
  EXPECT_TRUE(cache_->slowLoadPaths.empty());
}

TEST_F(SkeletonCacheTest, ClearingKeepsOnlyWhatHoldsTheText) {
  for (const char* p : {"slot7/win", "slot7/lose", "lobby/coin"}) {
    Downloaded(p);
    cache_->loadDownloadSpineData(p, false);
  }
  // The text selects what to keep, not what to remove: both "slot7" skeletons stay and
  // "lobby/coin" goes.
  cache_->clearCache("slot7");
  EXPECT_TRUE(cache_->hasCache("slot7/win") && cache_->hasCache("slot7/lose"));
  EXPECT_FALSE(cache_->hasCache("lobby/coin"));
  cache_->clearCache("");
  EXPECT_TRUE(cache_->m_pSkeletonDataDic.empty());
}

TEST_F(SkeletonCacheTest, ScriptsMakeAndDriveSkeletons) {
  Downloaded("hero");
  // Runs the same cache from Lua, covering event subscription, a returned track entry and a
  // property write. The three results are joined into one string so that a single comparison
  // checks them.
  EXPECT_EQ(Eval(R"(
    local cache = CS.SkeletonCacheManager_quen.getInstance()
    local g = cache:NewSkeletonAnimationWithDataFromNet("hero", false, false)
    local seen = {}
    g.AnimationState:Event("+", function(entry, e) seen[#seen + 1] = entry.AnimationName .. ":" .. e.Name end)
    local entry = g.AnimationState:SetAnimation(0, "walk", true)
    g.timeScale = 2
    return tostring(cache:hasCache("hero")) .. " " .. entry.AnimationName .. " " .. tostring(entry.Loop)
  )"), "true walk true");
  // The C++ exception has to reach the script as an ordinary Lua error that pcall can catch. The
  // true given to find turns patterns off, so the dots in the file name match only dots.
  EXPECT_EQ(Eval(R"(
    local ok, err = pcall(function()
      CS.SkeletonCacheManager_quen.getInstance():NewSkeletonAnimationWithDataFromNet("missing", false, false)
    end)
    return tostring(ok) .. " " .. tostring(err:find("missing.atlas.txt", 1, true) ~= nil)
  )"), "false true");
}

}  // namespace
}  // namespace quen::test
