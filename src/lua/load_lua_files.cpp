#include "lua/load_lua_files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "lua/asset_mapper.h"
#include "lua/lua_module.h"
#include "platform/core/application.h"
#include "platform/lua/env.h"

namespace quen {
namespace {

void RunChunk(const std::string& code) {
  lua::LuaEnv& env = lua::LuaEnv::Get();
  int n = env.Run(code, "chunk");
  lua_pop(env.L(), n);
}

void EraseAll(std::string& s, std::string_view what) {
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos)) s.erase(pos, what.size());
}

}  // namespace

void LoadLuaFiles_quen::load(std::string path, bool useDownloadFile) {
  // The module's environment; taking the module makes it on first use.
  (void)Vornkit::LuaModule::Instance();
  // After this no '.' is left, so the path cannot climb out of its root with "..".
  for (char& c : path)
    if (c == '.') c = '/';
  if (useDownloadFile) {
    std::string file = engine::Application::persistentDataPath() + "/Resources/" + path + ".lua.txt";
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("Could not find file '" + file + "'");
    RunChunk(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    return;
  }
  std::string resource = AssetMapper::getFilePath(path + ".lua.txt");
  EraseAll(resource, ".txt");
  std::string text = AssetMapper::decrptLocalLua(resource);
  if (!text.empty()) RunChunk(text);
}

}  // namespace quen
