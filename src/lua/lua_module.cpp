#include "lua/lua_module.h"

#include <sys/stat.h>
#include "platform/core/runtime.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "lua/asset_mapper.h"
#include "lua/scramble.h"
#include "platform/core/application.h"
#include "platform/core/resources.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/lua/env.h"

namespace quen::Vornkit {
namespace fs = std::filesystem;

namespace {

// The run's module.
engine::RunLocal<std::shared_ptr<LuaModule>> g_instance;
std::shared_ptr<LuaModule>& InstanceSlot() { return g_instance.get(); }

// A lexically normal path that stays inside `root`, or nothing.
std::optional<fs::path> InsideRoot(const fs::path& root, const std::string& relative) {
  if (relative.find('\0') != std::string::npos) return std::nullopt;
  fs::path rel = fs::path(relative).lexically_normal();
  if (rel.is_absolute() || rel.empty() || *rel.begin() == "..") return std::nullopt;
  return root / rel;
}

// The packed copy's path inside the packed data, normalised; empty when it would leave the packed data.
std::string PackedScriptPath(const std::string& name) {
  auto& config = framework::Config::Global();
  std::string file = config.GetString("Vornkit.Lua", "LuaPath", LuaModule::kDefaultLuaPath) + "/" + name + ".lua" +
                     config.GetString("Vornic", "AssetBundleExt", "");
  fs::path rel = fs::path(file).lexically_normal();
  if (rel.is_absolute() || rel.empty() || *rel.begin() == "..") return {};
  return rel.generic_string();
}

std::string DownloadedScriptFile(const std::string& name) {
  std::string data = engine::Application::persistentDataPath();
  // Lexically inside the persistent data folder, or nothing.
  std::optional<fs::path> p = InsideRoot(data, "Lua/" + name + ".lua");
  return p ? p->generic_string() : std::string();
}

bool IsRegularFile(const std::string& file) {
  std::error_code ec;
  return !file.empty() && fs::is_regular_file(file, ec);
}

std::string ReadWholeFile(const std::string& file, const char* missing = "Not exist PersistentData path: ") {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(missing + file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string LuaPathSetting() {
  return framework::Config::Global().GetString("Vornkit.Lua", "LuaPath", LuaModule::kDefaultLuaPath);
}

// Reports name a renamed script by the file it was made from, the renamed name beside it.
void NameChunk(const std::string& mapped) {
  std::string logical = AssetMapper::getSourcePath(mapped);
  if (logical != mapped) lua::LuaEnv::Get().SetChunkSource(mapped, LuaPathSetting() + "/" + logical + ".lua");
}

// Whether text is Lua as it stands (a plain script where a scrambled one was expected).
bool CompilesAsIs(std::string_view text) {
  lua_State* L = lua::LuaEnv::Get().L();
  bool ok = luaL_loadbufferx(L, text.data(), text.size(), "=check", "t") == LUA_OK;
  lua_pop(L, 1);
  return ok;
}

}  // namespace

std::shared_ptr<LuaModule> LuaModule::Instance() {
  auto& slot = InstanceSlot();
  if (!slot) slot = std::make_shared<LuaModule>();
  return slot;
}

void LuaModule::SetInstance(std::shared_ptr<LuaModule> module) { InstanceSlot() = std::move(module); }

LuaModule::LuaModule() {
  // The environment registers the built-in modules ("pb", "rapidjson") as it is created.
  (void)lua::LuaEnv::Get();
}

lua::LuaRef LuaModule::ENV() const {
  lua_State* L = lua::LuaEnv::Get().L();
  lua_pushglobaltable(L);
  return lua::LuaRef::Pop(L);
}

std::string LuaModule::GetScriptPath(const std::string& path) {
  std::string downloaded = DownloadedScriptFile(path);
  if (IsRegularFile(downloaded)) return downloaded;
  return PackedScriptPath(path);
}

std::string LuaModule::SourceFile(const std::string& name) {
  const std::string& folder = SourceFolder.get();
  if (folder.empty()) return {};
  std::optional<fs::path> file = InsideRoot(folder, LuaPathSetting() + "/" + AssetMapper::getSourcePath(name) + ".lua");
  return file && IsRegularFile(file->string()) ? file->string() : std::string();
}

bool LuaModule::HasScript(const std::string& path) const {
  if (!SourceFile(path).empty()) return true;
  if (IsRegularFile(DownloadedScriptFile(path))) return true;
  std::string packed = PackedScriptPath(path);
  return !packed.empty() && engine::PackedData::Exists(packed);
}

LuaModule::ScriptText LuaModule::ReadScript(const std::string& path) {
  std::string mapped = AssetMapper::getFilePath(path);
  if (std::string source = SourceFile(mapped); !source.empty()) {
    NoteFile(source, mapped);  // looked at before it is read: a write in between is seen as a change
    ScriptText script{ReadWholeFile(source, "Cannot read the Lua script "), "@" + source, source, {}};
    try {
      lua_layer::CheckUtf8(script.text);
    } catch (const lua_layer::ScrambleError& e) {
      throw std::runtime_error("Lua script " + source + " is not UTF-8 text: " + e.what());
    }
    return script;
  }
  if (!HasScript(mapped)) {
    // The mapped name alone says little: say which script it is and both places looked at.
    std::string packed = PackedScriptPath(mapped);
    log::Errorf("Lua script {}{} was looked for as {} in the persistent data folder and as {} in the packed data {} "
                "([Vornkit.Lua] LuaPath = \"{}\"): it is in neither",
                path, mapped == path ? "" : " (shipped as " + mapped + ")", DownloadedScriptFile(mapped),
                packed.empty() ? "(a path outside the packed data)" : packed, engine::PackedData::Root().string(),
                LuaPathSetting());
    AssertFail("Not exist Lua: " + mapped);
  }
  // The resolved file is the downloaded copy exactly when it lies in the persistent data folder.
  std::string file = GetScriptPath(mapped);
  ScriptText script{{}, mapped, file, {}};
  if (file == DownloadedScriptFile(mapped)) {
    NoteFile(file, mapped);
    script.raw = ReadWholeFile(file);
  } else {
    script.file = (engine::PackedData::Root() / file).string();
    NoteFile(script.file, mapped);
    std::optional<std::string> packed = engine::PackedData::ReadFile(file);
    if (!packed) throw std::runtime_error("Not exist packed data path: " + file);
    script.raw = std::move(*packed);
  }
  try {
    script.text = AssetMapper::decrptLuaByte(script.raw);
  } catch (const lua_layer::ScrambleError& e) {
    throw std::runtime_error("Cannot descramble Lua script " + file + ": " + e.what());
  }
  NameChunk(mapped);
  return script;
}

void LuaModule::NoteFile(const std::string& file, const std::string& name) {
  ScriptFile& entry = script_files_[file];
  entry = {name};
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0)
    entry = {name, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
             static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_ino)};
}

lua::LuaValue LuaModule::CallScript(const std::string& path) {
  if (path.empty()) return {};
  ScriptText script = ReadScript(path);
  try {
    return ExecuteScript(script.text, script.chunk);
  } catch (const lua::LuaError& e) {
    throw WithPlainCopyHint(script, e);
  }
}

void LuaModule::CompileScript(const std::string& path) {
  ScriptText script = ReadScript(path);
  std::string_view code = script.text;
  if (code.starts_with("\xEF\xBB\xBF")) code.remove_prefix(3);
  lua::LuaEnv& env = lua::LuaEnv::Get();
  try {
    env.Load(code, script.chunk);
  } catch (const lua::LuaError& e) {
    throw WithPlainCopyHint(script, e);
  }
  lua_pop(env.L(), 1);
}

lua::LuaError LuaModule::WithPlainCopyHint(const ScriptText& script, const lua::LuaError& e) {
  // What a plain copy where a scrambled one belongs looks like once descrambled: say so.
  if (script.raw.empty() || script.raw == script.text || !CompilesAsIs(script.raw)) return e;
  return lua::LuaError(e.message() + " (" + script.file +
                           " is plain Lua: scripts here are descrambled before they run; scramble it with "
                           "`quen scramble`, or run readable scripts with `quen run --scripts`)",
                       e.traceback(), e.origin());
}

bool LuaModule::ExecuteScript(const std::string& scriptBytes, lua::LuaValue& value, const std::string& chunkName) {
  value = ExecuteScript(scriptBytes, chunkName);
  return true;
}

lua::LuaValue LuaModule::ExecuteScript(const std::string& scriptBytes, const std::string& chunkName) {
  std::string_view code = scriptBytes;
  if (code.starts_with("\xEF\xBB\xBF")) code.remove_prefix(3);  // a byte-order mark is not Lua
  lua::LuaEnv& env = lua::LuaEnv::Get();
  lua_State* L = env.L();
  int n = env.Run(code, chunkName);
  if (n == 0) return {};
  if (n == 1) return lua::LuaRef::Pop(L);
  // Several results: the list of them, in order.
  lua_createtable(L, n, 0);
  lua_insert(L, -(n + 1));
  // With results r1..ri still above it, the table sits at -(i + 1); each store pops the top one.
  for (int i = n; i >= 1; --i) lua_rawseti(L, -(i + 1), i);
  return lua::LuaRef::Pop(L);
}

std::string LuaModule::DottedNameToPath(const std::string& name) {
  size_t dots = 0;
  while (dots < name.size() && name[dots] == '.') ++dots;
  std::string path = name.substr(dots);
  for (char& c : path)
    if (c == '.') c = '/';
  std::string prefix;
  for (size_t i = 0; i < dots; ++i) prefix += "../";
  return prefix + path;
}

lua::LuaValue LuaModule::Import(const std::string& name) { return DoImportScript(DottedNameToPath(name)); }

lua::LuaValue LuaModule::DoImportScript(const std::string& path) {
  if (auto it = import_cache_.find(path); it != import_cache_.end()) return it->second;
  lua::LuaValue value = CallScript(path);
  if (CacheMode) import_cache_[path] = value;
  return value;
}

bool LuaModule::TryImport(const std::string& path, lua::LuaValue& value) {
  std::string mapped = AssetMapper::getFilePath(path);
  if (!HasScript(mapped)) {
    log::Errorf("{0} not exist !", mapped);
    value = {};
    return false;
  }
  value = DoImportScript(mapped);
  return true;
}

bool LuaModule::ClearCache(const std::string& path) {
  auto it = import_cache_.find(path);
  if (it == import_cache_.end()) return false;
  import_cache_.erase(it);
  return true;
}

void LuaModule::ClearAllCache() { import_cache_.clear(); }

engine::Task LuaModule::Init() {
  co_await engine::NextFrame{};
  CallScript("Init");
  inited_ = true;
}

}  // namespace quen::Vornkit
