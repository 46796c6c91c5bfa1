// A clean engine, Lua environment and Lua layer for each test, with its own persistent data folder,
// packed data and built-in resources in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lua/asset_mapper.h"
#include "lua/lua_module.h"
#include "platform/core/application.h"
#include "platform/core/resources.h"
#include "platform/core/world.h"
#include "platform/base/config.h"
#include "platform/lua/env.h"
#include "lua/lua_layer_types.h"
#include "tests/support/lua_eval.h"
#include "tests/support/run_fixture.h"
#include "tests/support/temp_dir.h"

namespace quen::test {

class LuaLayerTest : public RunFixture {
 protected:
  explicit LuaLayerTest(const engine::TypeTable& (*types)() = &Vornkit::LuaLayerTypes) : RunFixture(types) {
    engine::Application::SetPersistentDataPath(dir_ / "data");
    engine::PackedData::SetRoot(dir_ / "packed");
    engine::BuiltinResources::SetRoot(dir_ / "res");
    std::filesystem::create_directories(dir_ / "packed");
    std::filesystem::create_directories(dir_ / "res");
  }

  // A script as shipped: scrambled with the key.
  static std::string Scrambled(const std::string& text) { return AssetMapper::Encrypt(text, AssetMapper::SECRET); }
  void WritePacked(const std::string& name, const std::string& text) {
    WriteFile(dir_ / "packed" / "Lua" / (name + ".lua"), Scrambled(text));
  }
  void WriteDownloaded(const std::string& name, const std::string& text) {
    WriteFile(dir_ / "data" / "Lua" / (name + ".lua"), Scrambled(text));
  }
  // A global of the environment as an integer (0 when it is none).
  static int64_t Global(const char* name) {
    lua_State* L = lua::LuaEnv::Get().L();
    lua_getglobal(L, name);
    int64_t v = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return v;
  }
  // The asset path map as a scene makes it: lists authored first, then created on an active object.
  static AssetMapper* MakeAssetMapper(const std::string& src, const std::string& dst) {
    engine::GameObject* go = engine::GameObject::Create("AssetMapper");
    go->SetActive(false);
    auto* mapper = go->AddComponent<AssetMapper>();
    mapper->srcAsset.text = src;
    mapper->dstAsset.text = dst;
    go->SetActive(true);
    return mapper;
  }
  // Runs Lua and returns the first result as text (tostring).
  static std::string Eval(const std::string& code) { return EvalLua(code); }

  TempDir dir_;
};

}  // namespace quen::test
