#include "platform/lua/env.h"

#include "platform/base/log.h"
#include "platform/lua/common/text_chunks.h"

#include "platform/lua/modules/builtin_modules.h"

namespace quen::lua {

void InstallScriptRoot(lua_State* L);  // bind.cpp

namespace {

int TracebackToTable(lua_State* L) {
  const char* msg = lua_tostring(L, 1);
  if (!msg) {
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
      msg = lua_tostring(L, -1);
    } else {
      msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
  }
  // The message, and the traceback as a second value kept in a table: {message, traceback}.
  lua_createtable(L, 2, 0);
  lua_pushstring(L, msg);
  lua_rawseti(L, -2, 1);
  if (LuaEnv* env = LuaEnv::Find()) {
    std::string traceback = env->TracebackOf(L, L, msg, 1);
    lua_pushlstring(L, traceback.data(), traceback.size());
  } else {
    luaL_traceback(L, L, nullptr, 1);
  }
  lua_rawseti(L, -2, 2);
  return 1;
}

std::string ReadableInRun(std::string text) {
  LuaEnv* env = LuaEnv::Find();
  return env ? env->Readable(std::move(text)) : text;
}

// print(...): Lua's own joining, into the log's print sink, so that what a script prints is in the
// log file too.
int Print(lua_State* L) {
  JoinAsPrint(L);
  size_t len;
  const char* text = lua_tolstring(L, -1, &len);
  log::Print(std::string_view(text, len));
  return 0;
}

}  // namespace

int LuaEnv::TracebackHandler(lua_State* L) { return TracebackToTable(L); }

LuaEnv::LuaEnv() {
  static uint64_t next_serial = 0;
  serial_ = ++next_serial;
  L_ = luaL_newstate();
  luaL_openlibs(L_);
  lua_register(L_, "print", Print);
  RefuseBinaryChunks(L_);
  InstallScriptRoot(L_);
  RegisterBuiltinModules(L_);
  open_.push_back(this);
  // Native failures logged while Lua runs carry the Lua traceback of the run that is current.
  log::SetStackProvider([] {
    LuaEnv* env = Find();
    return env ? env->Traceback() : std::string();
  });
}

LuaEnv::~LuaEnv() {
  std::erase(open_, this);
  lua_close(L_);
}

void LuaEnv::Call(int nargs, int nresults) {
  lua_State* L = L_;
  int fn = lua_gettop(L) - nargs;
  lua_pushcfunction(L, TracebackHandler);
  lua_insert(L, fn);
  int status = lua_pcall(L, nargs, nresults, fn);
  if (status == LUA_OK) {
    lua_remove(L, fn);
    return;
  }
  lua_remove(L, fn);
  ThrowCallError(status);
}

void LuaEnv::ThrowCallError(lua_State* L, int status) {
  std::string message, traceback;
  if (lua_type(L, -1) == LUA_TTABLE) {
    lua_rawgeti(L, -1, 1);
    if (const char* m = lua_tostring(L, -1)) message = m;
    lua_pop(L, 1);
    lua_rawgeti(L, -1, 2);
    if (const char* t = lua_tostring(L, -1)) traceback = t;
    lua_pop(L, 1);
  } else if (const char* m = lua_tostring(L, -1)) {
    message = m;  // memory errors bypass the handler
  }
  lua_pop(L, 1);
  throw LuaError(ReadableInRun(std::move(message)), ReadableInRun(std::move(traceback)), L);
}

void LuaEnv::Load(std::string_view code, const std::string& chunk_name) {
  // Lua shows a file name longer than its limit by its end only ("..." and the last 56 of
  // LUA_IDSIZE - 1 characters); reports put the whole name back.
  constexpr size_t kShown = LUA_IDSIZE - 1;
  if (chunk_name.size() > kShown + 1 && chunk_name[0] == '@')
    shortened_files_.emplace("..." + chunk_name.substr(chunk_name.size() - (kShown - 3)), chunk_name.substr(1));
  int status = luaL_loadbufferx(L_, code.data(), code.size(), chunk_name.c_str(), "t");
  if (status != LUA_OK) {
    std::string message = lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "cannot load chunk";
    lua_pop(L_, 1);
    throw LuaError(Readable(std::move(message)), "");
  }
}

int LuaEnv::Run(std::string_view code, const std::string& chunk_name) {
  int base = lua_gettop(L_);
  Load(code, chunk_name);
  Call(0, LUA_MULTRET);
  return lua_gettop(L_) - base;
}

std::string LuaEnv::Traceback() const {
  lua_Debug ar;
  if (!lua_getstack(L_, 0, &ar)) return {};
  luaL_traceback(L_, L_, nullptr, 0);
  std::string out = lua_tostring(L_, -1);
  lua_pop(L_, 1);
  return out;
}

std::string LuaEnv::TracebackOf(lua_State* L, lua_State* of, std::string_view message, int level) {
  luaL_traceback(L, of, nullptr, level);
  std::string outer = lua_tostring(L, -1);
  lua_pop(L, 1);
  std::optional<Crossing> crossed = std::move(crossing_);
  crossing_.reset();
  // Only the error that crossed, unchanged: a script that caught it and raised another has its own.
  if (!crossed || crossed->message != message || crossed->traceback.empty()) return outer;
  // Taken on the same stack, the inner traceback already holds every outer frame.
  if (crossed->origin == of) return crossed->traceback;
  size_t header_end = outer.find('\n');
  return crossed->traceback + (header_end == std::string::npos ? std::string() : outer.substr(header_end));
}

void LuaEnv::NoteCrossing(const engine::ScriptError& e) {
  auto* lua_error = dynamic_cast<const LuaError*>(&e);
  crossing_ = Crossing{e.message(), e.traceback(), lua_error ? lua_error->origin() : nullptr};
}

void LuaEnv::SetChunkSource(const std::string& chunk_name, std::string source) {
  chunk_sources_[chunk_name] = std::move(source);
}

std::string LuaEnv::Readable(std::string text) const {
  for (const auto& [shown, whole] : shortened_files_)
    for (size_t at = 0; (at = text.find(shown, at)) != std::string::npos; at += whole.size()) text.replace(at, shown.size(), whole);
  if (chunk_sources_.empty()) return text;
  // Lua names a chunk loaded from a string `[string "NAME"]`, followed by ":LINE" where a line is known.
  static constexpr std::string_view kOpen = "[string \"", kClose = "\"]";
  std::string out;
  size_t at = 0;
  for (size_t open; (open = text.find(kOpen, at)) != std::string::npos;) {
    size_t name_at = open + kOpen.size();
    size_t close = text.find(kClose, name_at);
    if (close == std::string::npos) break;
    auto it = chunk_sources_.find(std::string_view(text).substr(name_at, close - name_at));
    size_t after = close + kClose.size();
    if (it == chunk_sources_.end()) {
      out.append(text, at, after - at);
      at = after;
      continue;
    }
    size_t line_end = after;
    if (line_end < text.size() && text[line_end] == ':') {
      size_t digits = line_end + 1;
      while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
      if (digits > line_end + 1) line_end = digits;
    }
    out.append(text, at, open - at);
    out += it->second;
    out.append(text, after, line_end - after);  // ":LINE"
    out += " (" + it->first + ")";
    at = line_end;
  }
  out.append(text, at, std::string::npos);
  return out;
}

int JoinAsPrint(lua_State* L) {
  int n = lua_gettop(L);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int i = 1; i <= n; ++i) {
    luaL_tolstring(L, i, nullptr);
    if (i > 1) luaL_addchar(&b, '\t');
    luaL_addvalue(&b);
  }
  luaL_pushresult(&b);
  return 1;
}

void PushCurrentException(lua_State* L) {
  try {
    throw;
  } catch (const engine::ScriptError& e) {
    if (LuaEnv* env = LuaEnv::Find()) env->NoteCrossing(e);
    lua_pushlstring(L, e.message().data(), e.message().size());
  } catch (const std::exception& e) {
    lua_pushstring(L, e.what());
  } catch (...) {
    lua_pushliteral(L, "unknown native error");
  }
}

}  // namespace quen::lua
