// The Lua module: the one Lua environment of the run, script lookup, execution and the import
// cache that makes every script module a singleton.
//
// Script lookup, for a name already mapped by AssetMapper::getFilePath:
//   1. the downloaded copy   <persistent data folder>/Lua/<name>.lua
//   2. the packed copy       <LuaPath>/<name>.lua<AssetBundleExt> inside the packed application data
// with the framework settings "Vornkit.Lua"/"LuaPath" (default "Lua") and "Vornic"/"AssetBundleExt"
// (default empty). Names come from scripts, so a name whose file would lie outside the persistent
// data folder or the packed data is treated as missing.
#pragma once

#include <map>
#include "platform/core/runtime.h"
#include <memory>
#include <string>

#include "platform/core/task.h"
#include "platform/core/type_info.h"
#include "platform/framework/app_engine.h"
#include "platform/lua/ref.h"

namespace quen::Vornkit {

class LuaModule : public engine::Reflected, public framework::IVnModule {
  QUEN_REFLECT(LuaModule)
 public:
  static constexpr std::string_view kDefaultLuaPath = "Lua";

  // The module, made with the Lua environment on first use. Scripts may replace it.
  static std::shared_ptr<LuaModule> Instance();
  static void SetInstance(std::shared_ptr<LuaModule> module);
  static inline engine::RunLocal<bool> CacheMode{true};

  LuaModule();

  // The environment's global table (the environment itself is the process's one LuaEnv).
  lua::LuaRef ENV() const;
  bool IsInited() const { return inited_; }
  double InitProgress() const override { return init_progress_; }

  lua::LuaValue CallScript(const std::string& path);
  lua::LuaValue Import(const std::string& name);
  bool TryImport(const std::string& path, lua::LuaValue& value);
  lua::LuaValue DoImportScript(const std::string& path);
  bool HasScript(const std::string& path) const;
  static std::string GetScriptPath(const std::string& path);
  bool ExecuteScript(const std::string& scriptBytes, lua::LuaValue& value, const std::string& chunkName);
  lua::LuaValue ExecuteScript(const std::string& scriptBytes, const std::string& chunkName);
  bool ClearCache(const std::string& path);
  void ClearAllCache();
  engine::Task Init() override;

  // The dotted module name as a script path: "UI.Login" → "UI/Login", "..A.B" → "../../A/B".
  static std::string DottedNameToPath(const std::string& name);

  size_t CacheSize() const { return import_cache_.size(); }


 private:
  bool inited_ = false;
  double init_progress_ = 0;
  std::map<std::string, lua::LuaValue, std::less<>> import_cache_;
};


}  // namespace quen::Vornkit
