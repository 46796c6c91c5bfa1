// The "protoc" module: .proto text compiled with libprotobuf's own parser, loaded into "pb".
// The module table is itself a compiler instance, so `protoc:load(text)` works as with the
// widely used Lua module of that name; protoc.new() makes more.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "platform/lua/modules/builtin_modules_internal.h"
#include "platform/lua/modules/pb_module.h"

namespace quen::lua::pb {

namespace {

class TextErrors : public gpb::io::ErrorCollector {
 public:
  explicit TextErrors(std::string file) : file_(std::move(file)) {}
  void AddError(int line, gpb::io::ColumnNumber column, const std::string& message) override {
    if (!text.empty()) text += "\n";
    text += file_ + ":" + std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " + message;
  }
  std::string text;

 private:
  std::string file_;
};

class PoolErrors : public gpb::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& filename, const std::string& element, const gpb::Message*, ErrorLocation,
                const std::string& message) override {
    if (!text.empty()) text += "\n";
    text += filename + ": " + (element.empty() ? "" : element + ": ") + message;
  }
  std::string text;
};

std::string AnonymousName(std::string_view text) {
  // Equal texts get equal names, so loading the same schema twice is a no-op.
  uint64_t h = 1469598103934665603ull;
  for (char c : text) {
    h ^= static_cast<uint8_t>(c);
    h *= 1099511628211ull;
  }
  char name[40];
  std::snprintf(name, sizeof name, "input_%016llx.proto", static_cast<unsigned long long>(h));
  return name;
}

gpb::FileDescriptorProto ParseText(std::string_view text, const std::string& name) {
  gpb::io::ArrayInputStream input(text.data(), static_cast<int>(text.size()));
  TextErrors errors(name);
  gpb::io::Tokenizer tokenizer(&input, &errors);
  gpb::compiler::Parser parser;
  parser.RecordErrorsTo(&errors);
  // A schema without a syntax line is proto2, as it always was; libprotobuf would log about it.
  gpb::LogSilencer quiet;
  gpb::FileDescriptorProto file;
  if (!parser.Parse(&tokenizer, &file) || !errors.text.empty()) {
    throw CodecError(errors.text.empty() ? name + ": cannot parse" : errors.text);
  }
  file.set_name(name);
  return file;
}

// An import names a file below one of the include folders; it may not climb out of them.
bool IsSafeImport(const std::string& name) {
  std::filesystem::path p(name);
  if (name.empty() || p.is_absolute()) return false;
  for (const auto& part : p) {
    if (part == "..") return false;
  }
  return true;
}

bool ReadFile(const std::filesystem::path& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Gathers a file and the closure of its imports, dependencies first.
class Compiler {
 public:
  Compiler(std::vector<std::string> paths, const Schema& loaded) : paths_(std::move(paths)), loaded_(loaded) {
    if (paths_.empty()) paths_.push_back(".");
  }

  void Add(gpb::FileDescriptorProto file) {
    in_progress_.insert(file.name());
    for (const std::string& dep : file.dependency()) Require(dep, file.name());
    in_progress_.erase(file.name());
    done_.insert(file.name());
    ordered_.push_back(std::move(file));
  }

  // Reads a file named by the script: as given, or below an include folder.
  gpb::FileDescriptorProto ParseFile(const std::string& name) {
    std::string text;
    if (!ReadFile(name, &text)) {
      bool found = false;
      for (const std::string& dir : paths_) {
        if (ReadFile(std::filesystem::path(dir) / name, &text)) {
          found = true;
          break;
        }
      }
      if (!found) throw CodecError("cannot open " + name);
    }
    return ParseText(text, name);
  }

  // Every gathered file, checked by building all of them into a scratch pool.
  void Check() const {
    gpb::DescriptorPool pool;
    for (const auto& f : ordered_) {
      PoolErrors errors;
      if (!pool.BuildFileCollectingErrors(f, &errors)) throw CodecError(errors.text);
    }
  }

  const std::vector<gpb::FileDescriptorProto>& Files() const { return ordered_; }
  // The gathered files that the pb state does not have yet (the main file always).
  std::vector<gpb::FileDescriptorProto> NewFiles() const {
    std::vector<gpb::FileDescriptorProto> out;
    for (size_t i = 0; i < ordered_.size(); ++i) {
      if (i + 1 == ordered_.size() || !from_state_.count(ordered_[i].name())) out.push_back(ordered_[i]);
    }
    return out;
  }

 private:
  void Require(const std::string& dep, const std::string& from) {
    if (done_.count(dep)) return;
    if (in_progress_.count(dep)) throw CodecError(from + ": import cycle through \"" + dep + "\"");
    if (const gpb::FileDescriptorProto* f = loaded_.LoadedFile(dep)) {
      from_state_.insert(dep);
      Add(*f);
      return;
    }
    if (const gpb::FileDescriptor* builtin = gpb::DescriptorPool::generated_pool()->FindFileByName(dep)) {
      gpb::FileDescriptorProto proto;
      builtin->CopyTo(&proto);
      Add(std::move(proto));
      return;
    }
    if (!IsSafeImport(dep)) throw CodecError(from + ": import \"" + dep + "\" leaves the include path");
    for (const std::string& dir : paths_) {
      std::string text;
      if (ReadFile(std::filesystem::path(dir) / dep, &text)) {
        Add(ParseText(text, dep));
        return;
      }
    }
    std::string searched;
    for (const std::string& dir : paths_) searched += (searched.empty() ? "" : ", ") + dir;
    throw CodecError(from + ": cannot find import \"" + dep + "\" (searched " + searched + ")");
  }

  std::vector<std::string> paths_;
  const Schema& loaded_;
  std::set<std::string> done_, in_progress_, from_state_;
  std::vector<gpb::FileDescriptorProto> ordered_;
};

std::vector<std::string> Paths(lua_State* L, int self) {
  std::vector<std::string> paths;
  if (lua_getfield(L, self, "paths") == LUA_TTABLE) {
    lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, -1));
    for (lua_Integer i = 1; i <= n; ++i) {
      if (lua_rawgeti(L, -1, i) == LUA_TSTRING) paths.emplace_back(lua_tostring(L, -1));
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  return paths;
}

bool IncludeImports(lua_State* L, int self) {
  lua_getfield(L, self, "include_imports");
  bool on = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return on;
}

enum class Source { Text, File };

// Runs the compiler over argument 2 (text or file name) of a method call on `self` (argument 1).
template <class Then>
int WithCompiled(lua_State* L, Source source, Then then) {
  luaL_checktype(L, 1, LUA_TTABLE);
  size_t len;
  const char* arg = luaL_checklstring(L, 2, &len);
  const char* given_name = luaL_optstring(L, 3, nullptr);
  State* st = CurrentState(L);
  return Guarded(L, [&] {
    Compiler compiler(Paths(L, 1), st->schema);
    if (source == Source::File) {
      compiler.Add(compiler.ParseFile(arg));
    } else {
      std::string_view text(arg, len);
      compiler.Add(ParseText(text, given_name ? given_name : AnonymousName(text)));
    }
    compiler.Check();
    return then(compiler, st);
  });
}

int LoadWith(lua_State* L, Source source) {
  return WithCompiled(L, source, [L](Compiler& c, State* st) {
    CheckNotBusy(st, "protoc");
    LoadResult r = st->schema.LoadFiles(c.NewFiles());
    if (!r.ok) throw CodecError("protoc: " + r.error);
    lua_pushboolean(L, 1);
    return 1;
  });
}

std::string Serialize(lua_State* L, const Compiler& c) {
  gpb::FileDescriptorSet set;
  bool all = IncludeImports(L, 1);
  const auto& files = c.Files();
  for (size_t i = all ? 0 : files.size() - 1; i < files.size(); ++i) *set.add_file() = files[i];
  return set.SerializeAsString();
}

int CompileWith(lua_State* L, Source source) {
  return WithCompiled(L, source, [L](Compiler& c, State*) {
    std::string bytes = Serialize(L, c);
    lua_pushlstring(L, bytes.data(), bytes.size());
    return 1;
  });
}

// The FileDescriptorProto of the main file as a Lua table, decoded by the private state held
// in upvalue 1 (it knows descriptor.proto).
int ParseWith(lua_State* L, Source source) {
  return WithCompiled(L, source, [L](Compiler& c, State*) {
    std::string bytes = c.Files().back().SerializeAsString();
    DecodeToTable(L, lua_upvalueindex(1), "google.protobuf.FileDescriptorProto", bytes);
    return 1;
  });
}

int Load(lua_State* L) { return LoadWith(L, Source::Text); }
int LoadFile(lua_State* L) { return LoadWith(L, Source::File); }
int Compile(lua_State* L) { return CompileWith(L, Source::Text); }
int CompileFile(lua_State* L) { return CompileWith(L, Source::File); }
int Parse(lua_State* L) { return ParseWith(L, Source::Text); }
int ParseFile(lua_State* L) { return ParseWith(L, Source::File); }

int AddPath(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkstring(L, 2);
  if (lua_getfield(L, 1, "paths") != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, 1, "paths");
  }
  lua_pushvalue(L, 2);
  lua_rawseti(L, -2, static_cast<lua_Integer>(lua_rawlen(L, -2)) + 1);
  return 0;
}

void SetInstanceFields(lua_State* L, int t) {
  lua_newtable(L);
  lua_setfield(L, t, "paths");
  lua_pushboolean(L, 0);
  lua_setfield(L, t, "include_imports");
}

// protoc.new(): a compiler with its own include path, falling back to the module for methods.
int New(lua_State* L) {
  lua_newtable(L);
  SetInstanceFields(L, lua_gettop(L));
  lua_newtable(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  return 1;
}

}  // namespace

int OpenProtoc(lua_State* L) {
  lua_newtable(L);
  int module = lua_gettop(L);
  SetInstanceFields(L, module);

  // A private state that knows descriptor.proto, for parse().
  NewState(L);
  int parse_state = lua_gettop(L);
  {
    gpb::FileDescriptorProto proto;
    gpb::FileDescriptorProto::descriptor()->file()->CopyTo(&proto);
    std::vector<gpb::FileDescriptorProto> files{proto};
    static_cast<State*>(lua_touserdata(L, parse_state))->schema.LoadFiles(std::move(files));
  }
  static const luaL_Reg kMethods[] = {
      {"load", Load},         {"loadfile", LoadFile}, {"compile", Compile}, {"compilefile", CompileFile},
      {"addpath", AddPath},   {nullptr, nullptr},
  };
  lua_pushvalue(L, module);
  luaL_setfuncs(L, kMethods, 0);
  lua_pop(L, 1);
  lua_pushvalue(L, parse_state);
  lua_pushcclosure(L, Parse, 1);
  lua_setfield(L, module, "parse");
  lua_pushvalue(L, parse_state);
  lua_pushcclosure(L, ParseFile, 1);
  lua_setfield(L, module, "parsefile");
  lua_pop(L, 1);  // parse_state, held by the closures
  lua_pushvalue(L, module);
  lua_pushcclosure(L, New, 1);
  lua_setfield(L, module, "new");
  return 1;
}

}  // namespace quen::lua::pb
