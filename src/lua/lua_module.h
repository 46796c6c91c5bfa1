// The Lua module: the one Lua environment of the run, script lookup, execution and the import
// cache that makes every script module a singleton.
//
// Script lookup, for a name already mapped by AssetMapper::getFilePath:
//   1. the downloaded copy   <persistent data folder>/Lua/<name>.lua
//   2. the packed copy       <LuaPath>/<name>.lua<AssetBundleExt> inside the packed application data
// (ahead of both, while SourceFolder is set, a readable copy there).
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
#include "platform/lua/env.h"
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
  // Readable scripts (`quen run --scripts`): while set, a script found in this folder under its
  // logical name, <folder>/<LuaPath>/<name>.lua, runs as it stands (no name map, no descrambling;
  // it must be UTF-8) under its file name, in place of the downloaded and packed copies. Names the
  // folder does not hold are looked up as usual.
  static inline engine::RunLocal<std::string> SourceFolder;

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
  // Puts a script's value in the import cache (a live reload replacing a cached table).
  void PutCache(const std::string& path, lua::LuaValue value) { import_cache_[path] = std::move(value); }

  // Compiles a script as CallScript would run it, without running it: throws what CallScript
  // would for a missing, unreadable or malformed script (a live reload checks before it replaces).
  void CompileScript(const std::string& path);

  // The readable file of a script name (logical or shipped) in SourceFolder, or empty.
  static std::string SourceFile(const std::string& name);
  // A file on disk a script was read from: the (mapped) name it ran under, and how the file looked
  // just before it was read (modification time in nanoseconds, size, inode; all 0 when it could
  // not be looked at).
  struct ScriptFile {
    std::string name;
    int64_t mtime_ns = 0;
    int64_t size = 0;
    uint64_t inode = 0;
  };
  // The files of the run's scripts, by path, as last read.
  const std::map<std::string, ScriptFile>& ScriptFiles() const { return script_files_; }

 private:
  // A script as read and made ready to run: its text, chunk name, the file it came from, and the
  // bytes as read when they were descrambled.
  struct ScriptText {
    std::string text, chunk, file, raw;
  };
  ScriptText ReadScript(const std::string& path);
  static lua::LuaError WithPlainCopyHint(const ScriptText& script, const lua::LuaError& e);

  bool inited_ = false;
  double init_progress_ = 0;
  std::map<std::string, lua::LuaValue, std::less<>> import_cache_;
  std::map<std::string, ScriptFile> script_files_;
  void NoteFile(const std::string& file, const std::string& name);
};


}  // namespace quen::Vornkit
