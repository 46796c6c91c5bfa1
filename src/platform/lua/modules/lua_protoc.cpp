// The "protoc" module: .proto text compiled with libprotobuf's own parser, loaded into "pb".
// The module table is itself a compiler instance, so `protoc:load(text)` works as with the
// widely used Lua module of that name; protoc.new() makes more. An instance's fields:
//
//   paths            include folders, searched in order (addpath appends)
//   include_imports  imported files are loaded too (their types registered), and compile()
//                    puts them in its output; off, imports are only there for the importer
//   loaded           file name -> FileDescriptorProto table of each file the instance parsed;
//                    imports are found here as well
//   proto3_optional  proto3 `optional` fields are accepted (the default)
//   unknown_import   for an import found nowhere: true (an empty file), a Lua pattern the name
//                    must match for that, or function(self, name) returning the file's
//                    FileDescriptorProto table
//   unknown_type     for a type found nowhere: true (an empty message), a Lua pattern, or
//                    function(self, name) returning the type's full name and "message" or "enum"
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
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

constexpr const char* kFileDescriptorProto = "google.protobuf.FileDescriptorProto";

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

void RejectProto3Optional(const std::string& file, const std::string& scope,
                          const google::protobuf::RepeatedPtrField<gpb::DescriptorProto>& messages) {
  for (const auto& m : messages) {
    std::string full = scope.empty() ? m.name() : scope + "." + m.name();
    for (const auto& f : m.field()) {
      if (f.proto3_optional()) throw CodecError(file + ": field '" + full + "." + f.name() + "': proto3 disallow 'optional' label");
    }
    RejectProto3Optional(file, full, m.nested_type());
  }
}

gpb::FileDescriptorProto ParseText(std::string_view text, const std::string& name, bool proto3_optional) {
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
  if (!proto3_optional && file.syntax() == "proto3") RejectProto3Optional(name, file.package(), file.message_type());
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

std::string ErrorText(lua_State* L) {
  const char* s = lua_tostring(L, -1);
  std::string text = s ? s : "error object is not a string";
  lua_pop(L, 1);
  return text;
}

// Where an instance's settings sit on the Lua stack during one call. They are all read before
// any C++ object exists, so that a metamethod raising an error on the instance table cannot
// jump over destructors; afterwards only raw accesses and protected calls reach Lua.
struct Settings {
  int self = 0;
  int paths = 0;            // a table, or 0
  bool include_imports = false;
  bool proto3_optional = true;
  int unknown_import = 0;   // the hook value, or 0 when none
  int unknown_type = 0;
  int loaded = 0;           // a table
  int descriptors = 0;      // the private state that knows descriptor.proto
};

int Field(lua_State* L, int self, const char* name) {
  lua_getfield(L, self, name);
  return lua_gettop(L);
}

bool Truthy(lua_State* L, int self, const char* name, bool fallback) {
  lua_getfield(L, self, name);
  bool on = lua_isnil(L, -1) ? fallback : lua_toboolean(L, -1);
  lua_pop(L, 1);
  return on;
}

Settings ReadSettings(lua_State* L, int self, int descriptors) {
  Settings s;
  s.self = self;
  s.descriptors = descriptors;
  s.paths = Field(L, self, "paths");
  if (!lua_istable(L, s.paths)) s.paths = 0;
  s.include_imports = Truthy(L, self, "include_imports", false);
  s.proto3_optional = Truthy(L, self, "proto3_optional", true);
  s.unknown_import = Field(L, self, "unknown_import");
  // The older name of the same hook.
  if (lua_isnil(L, s.unknown_import)) s.unknown_import = Field(L, self, "unknown_module");
  if (lua_isnil(L, s.unknown_import)) s.unknown_import = 0;
  s.unknown_type = Field(L, self, "unknown_type");
  if (lua_isnil(L, s.unknown_type)) s.unknown_type = 0;
  s.loaded = Field(L, self, "loaded");
  if (!lua_istable(L, s.loaded)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, self, "loaded");
    s.loaded = lua_gettop(L);
  }
  return s;
}

// Gathers a file and the closure of its imports, dependencies first.
class Compiler {
 public:
  Compiler(lua_State* L, const Settings& settings, const Schema& state) : L(L), s_(settings), state_(state) {
    if (s_.paths) {
      auto n = static_cast<lua_Integer>(lua_rawlen(L, s_.paths));
      for (lua_Integer i = 1; i <= n; ++i) {
        if (lua_rawgeti(L, s_.paths, i) == LUA_TSTRING) paths_.emplace_back(lua_tostring(L, -1));
        lua_pop(L, 1);
      }
    }
    if (paths_.empty()) paths_.push_back(".");
  }

  void AddMain(gpb::FileDescriptorProto file) {
    main_ = file.name();
    parsed_.insert(file.name());
    Add(std::move(file));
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
    return ParseText(text, name, s_.proto3_optional);
  }

  // Gives the types no file defines to the unknown_type hook, then checks every gathered file
  // by building all of them into a scratch pool.
  void Finish() {
    if (s_.unknown_type) ResolveUnknownTypes();
    gpb::DescriptorPool pool;
    for (const auto& f : ordered_) {
      PoolErrors errors;
      if (!pool.BuildFileCollectingErrors(f, &errors)) throw CodecError(errors.text);
    }
  }

  const std::vector<gpb::FileDescriptorProto>& Files() const { return ordered_; }
  const gpb::FileDescriptorProto& Main() const { return ordered_.back(); }

  // What a load puts into the state, with whether each file's types get registered: the main
  // file and the types made up for unknown_type always; imports when include_imports is set.
  void ForLoad(std::vector<gpb::FileDescriptorProto>* files, std::vector<bool>* registered) const {
    for (const auto& f : ordered_) {
      bool own = f.name() == main_ || synthetic_.count(f.name());
      if (!own && from_state_.count(f.name()) && !s_.include_imports) continue;
      files->push_back(f);
      registered->push_back(own || s_.include_imports);
    }
  }

  // What compile() writes: every gathered file with include_imports, else the main file and the
  // made-up types it refers to.
  gpb::FileDescriptorSet ForCompile() const {
    gpb::FileDescriptorSet set;
    for (const auto& f : ordered_) {
      if (s_.include_imports || f.name() == main_ || synthetic_.count(f.name())) *set.add_file() = f;
    }
    return set;
  }

  // Puts the FileDescriptorProto table of each file parsed in this call into `loaded`.
  void Remember() {
    for (const auto& f : ordered_) {
      if (!parsed_.count(f.name())) continue;
      std::string bytes = f.SerializeAsString();
      DecodeToTable(L, s_.descriptors, kFileDescriptorProto, bytes);
      lua_pushlstring(L, f.name().data(), f.name().size());
      lua_insert(L, -2);
      lua_rawset(L, s_.loaded);
    }
  }

 private:
  void Add(gpb::FileDescriptorProto file) {
    in_progress_.insert(file.name());
    for (const std::string& dep : file.dependency()) Require(dep, file.name());
    in_progress_.erase(file.name());
    done_.insert(file.name());
    ordered_.push_back(std::move(file));
  }

  void Require(const std::string& dep, const std::string& from) {
    if (done_.count(dep)) return;
    if (in_progress_.count(dep)) throw CodecError(from + ": import cycle through \"" + dep + "\"");
    if (const gpb::FileDescriptorProto* f = state_.LoadedFile(dep)) {
      from_state_.insert(dep);
      Add(*f);
      return;
    }
    if (FromLoaded(dep)) return;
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
        parsed_.insert(dep);
        Add(ParseText(text, dep, s_.proto3_optional));
        return;
      }
    }
    if (FromHook(dep)) return;
    std::string searched;
    for (const std::string& dir : paths_) searched += (searched.empty() ? "" : ", ") + dir;
    throw CodecError(from + ": cannot find import \"" + dep + "\" (searched " + searched + ")");
  }

  // A FileDescriptorProto table (from `loaded`, or a hook's answer) at the top of the stack,
  // as the file `name`; popped.
  gpb::FileDescriptorProto FromTable(const std::string& name) {
    std::string bytes;
    try {
      bytes = EncodeTable(L, s_.descriptors, kFileDescriptorProto, -1);
    } catch (const CodecError& e) {
      throw CodecError("FileDescriptorProto for \"" + name + "\": " + e.what());
    }
    lua_pop(L, 1);
    gpb::FileDescriptorProto proto;
    if (!proto.ParseFromString(bytes)) throw CodecError("FileDescriptorProto for \"" + name + "\" does not parse");
    proto.set_name(name);  // the importer names it so, whatever the table says
    return proto;
  }

  bool FromLoaded(const std::string& dep) {
    lua_pushlstring(L, dep.data(), dep.size());
    if (lua_rawget(L, s_.loaded) != LUA_TTABLE) {
      lua_pop(L, 1);
      return false;
    }
    Add(FromTable(dep));
    return true;
  }

  // Whether a hook set to a pattern accepts `name` (string.find, as the module documents).
  bool Matches(int pattern, const std::string& name) {
    lua_pushliteral(L, LUA_LOADED_TABLE);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushliteral(L, "string");
    if (!lua_istable(L, -2) || lua_rawget(L, -2) != LUA_TTABLE) throw CodecError("protoc: the string library is not loaded");
    lua_pushliteral(L, "find");
    if (lua_rawget(L, -2) != LUA_TFUNCTION) throw CodecError("protoc: string.find is missing");
    lua_pushlstring(L, name.data(), name.size());
    lua_pushvalue(L, pattern);
    if (lua_pcall(L, 2, 1, 0) != LUA_OK) throw CodecError("protoc: bad pattern: " + ErrorText(L));
    bool found = !lua_isnil(L, -1);
    lua_pop(L, 3);
    return found;
  }

  // Calls hook(self, name) for `results` results.
  void Call(int hook, const std::string& name, int results, const char* which) {
    lua_pushvalue(L, hook);
    lua_pushvalue(L, s_.self);
    lua_pushlstring(L, name.data(), name.size());
    if (lua_pcall(L, 2, results, 0) != LUA_OK) throw CodecError(std::string("protoc: ") + which + " failed: " + ErrorText(L));
  }

  bool FromHook(const std::string& dep) {
    int hook = s_.unknown_import;
    if (!hook) return false;
    gpb::FileDescriptorProto proto;
    switch (lua_type(L, hook)) {
      case LUA_TBOOLEAN:
        if (!lua_toboolean(L, hook)) return false;
        proto.set_name(dep);
        break;
      case LUA_TSTRING:
        if (!Matches(hook, dep)) return false;
        proto.set_name(dep);
        break;
      case LUA_TFUNCTION:
        Call(hook, dep, 1, "unknown_import");
        if (!lua_istable(L, -1)) {
          lua_pop(L, 1);
          return false;
        }
        proto = FromTable(dep);
        parsed_.insert(dep);
        break;
      default: return false;
    }
    Add(std::move(proto));
    return true;
  }

  // Field protos whose type no file defines: built with placeholders for what is missing, the
  // fields that got one are given to the hook.
  void ResolveUnknownTypes() {
    gpb::DescriptorPool pool;
    pool.AllowUnknownDependencies();
    std::vector<const gpb::FileDescriptor*> built;
    for (const auto& f : ordered_) {
      PoolErrors errors;
      const gpb::FileDescriptor* file = pool.BuildFileCollectingErrors(f, &errors);
      if (!file) return;  // Finish reports the error with the strict build
      built.push_back(file);
    }
    std::vector<gpb::FileDescriptorProto> made;  // empty messages for `true` and patterns
    std::vector<std::string> wanted;             // files defining types a hook named
    for (size_t i = 0; i < ordered_.size(); ++i) {
      if (!parsed_.count(ordered_[i].name())) continue;
      for (int m = 0; m < built[i]->message_type_count(); ++m) {
        Resolve(pool, built[i]->message_type(m), ordered_[i].mutable_message_type(m), &ordered_[i], &made, &wanted);
      }
    }
    for (auto& m : made) {
      done_.insert(m.name());
      ordered_.push_back(std::move(m));
    }
    for (const std::string& dep : wanted) Require(dep, main_);
    SortByDependencies();
  }

  // Files before the files that import them; the order among the rest stays.
  void SortByDependencies() {
    std::map<std::string, gpb::FileDescriptorProto*> by_name;
    for (auto& f : ordered_) by_name[f.name()] = &f;
    std::vector<gpb::FileDescriptorProto> sorted;
    std::set<std::string> placed;
    std::function<void(gpb::FileDescriptorProto&)> place = [&](gpb::FileDescriptorProto& f) {
      if (!placed.insert(f.name()).second) return;
      for (const std::string& dep : f.dependency()) {
        auto it = by_name.find(dep);
        if (it != by_name.end()) place(*it->second);
      }
      sorted.push_back(f);
    };
    for (auto& f : ordered_) place(f);
    ordered_ = std::move(sorted);
  }

  void Resolve(const gpb::DescriptorPool& pool, const gpb::Descriptor* d, gpb::DescriptorProto* proto,
               gpb::FileDescriptorProto* file, std::vector<gpb::FileDescriptorProto>* made, std::vector<std::string>* wanted) {
    for (int i = 0; i < d->nested_type_count(); ++i) Resolve(pool, d->nested_type(i), proto->mutable_nested_type(i), file, made, wanted);
    for (int i = 0; i < d->field_count(); ++i) {
      const gpb::FieldDescriptor* fd = d->field(i);
      bool unknown = (fd->message_type() && fd->message_type()->is_placeholder()) ||
                     (fd->enum_type() && fd->enum_type()->is_placeholder());
      if (!unknown) continue;
      gpb::FieldDescriptorProto& field = *proto->mutable_field(i);
      std::string written = field.type_name();
      // A relative name is made up in the file's package.
      std::string placeholder = !written.empty() && written[0] == '.' ? written.substr(1)
                                : file->package().empty()          ? written
                                                                    : file->package() + "." + written;
      int hook = s_.unknown_type;
      std::string full;
      bool is_enum = false;
      if (lua_type(L, hook) == LUA_TFUNCTION) {
        Call(hook, written, 2, "unknown_type");
        if (lua_type(L, -2) != LUA_TSTRING) {
          lua_pop(L, 2);
          throw CodecError(file->name() + ": unknown type '" + written + "' for field '" + fd->full_name() + "'");
        }
        full = lua_tostring(L, -2);
        is_enum = lua_type(L, -1) == LUA_TSTRING && std::string_view(lua_tostring(L, -1)) == "enum";
        lua_pop(L, 2);
        if (full.empty() || full[0] != '.') full = "." + full;
        // The file that defines it must be imported; the strict build reports a name defined nowhere.
        const gpb::FileDescriptor* home = state_.Pool().FindFileContainingSymbol(full.substr(1));
        if (!home || home->is_placeholder()) home = pool.FindFileContainingSymbol(full.substr(1));
        if (home && !home->is_placeholder() && home->name() != file->name() &&
            std::find(file->dependency().begin(), file->dependency().end(), home->name()) == file->dependency().end()) {
          file->add_dependency(home->name());
          wanted->push_back(home->name());
        }
      } else if ((lua_type(L, hook) == LUA_TBOOLEAN && lua_toboolean(L, hook)) ||
                 (lua_type(L, hook) == LUA_TSTRING && Matches(hook, written))) {
        full = "." + placeholder;
        std::string file_name = "unknown_type/" + placeholder + ".proto";
        bool have = std::find_if(made->begin(), made->end(), [&](const auto& m) { return m.name() == file_name; }) != made->end();
        if (!have) {
          gpb::FileDescriptorProto m;
          m.set_name(file_name);
          size_t dot = placeholder.rfind('.');
          if (dot != std::string::npos) m.set_package(placeholder.substr(0, dot));
          m.add_message_type()->set_name(dot == std::string::npos ? placeholder : placeholder.substr(dot + 1));
          made->push_back(std::move(m));
          synthetic_.insert(file_name);
        }
        if (std::find(file->dependency().begin(), file->dependency().end(), file_name) == file->dependency().end()) {
          file->add_dependency(file_name);
        }
      } else {
        throw CodecError(file->name() + ": unknown type '" + written + "' for field '" + fd->full_name() + "'");
      }
      field.set_type_name(full);
      field.set_type(is_enum ? gpb::FieldDescriptorProto::TYPE_ENUM : gpb::FieldDescriptorProto::TYPE_MESSAGE);
    }
  }

  lua_State* L;
  Settings s_;
  const Schema& state_;
  std::vector<std::string> paths_;
  std::string main_;
  std::set<std::string> done_, in_progress_, from_state_, parsed_, synthetic_;
  std::vector<gpb::FileDescriptorProto> ordered_;
};

enum class Source { Text, File };

// Runs the compiler over argument 2 (text or file name) of a method call on `self` (argument 1);
// upvalue 1 is the private state that knows descriptor.proto.
template <class Then>
int WithCompiled(lua_State* L, Source source, Then then) {
  luaL_checktype(L, 1, LUA_TTABLE);
  size_t len;
  const char* arg = luaL_checklstring(L, 2, &len);
  const char* given_name = luaL_optstring(L, 3, nullptr);
  State* st = CurrentState(L);
  Settings settings = ReadSettings(L, 1, lua_upvalueindex(1));
  lua_pushvalue(L, lua_upvalueindex(1));
  settings.descriptors = lua_gettop(L);
  return Guarded(L, [&] {
    Compiler compiler(L, settings, st->schema);
    if (source == Source::File) {
      compiler.AddMain(compiler.ParseFile(arg));
    } else {
      std::string_view text(arg, len);
      compiler.AddMain(ParseText(text, given_name ? given_name : AnonymousName(text), settings.proto3_optional));
    }
    compiler.Finish();
    int results = then(compiler, st);
    int top = lua_gettop(L);
    compiler.Remember();
    lua_settop(L, top);
    return results;
  });
}

int LoadWith(lua_State* L, Source source) {
  return WithCompiled(L, source, [L](Compiler& c, State* st) {
    CheckNotBusy(st, "protoc");
    std::vector<gpb::FileDescriptorProto> files;
    std::vector<bool> registered;
    c.ForLoad(&files, &registered);
    LoadResult r = st->schema.LoadFiles(std::move(files), std::move(registered));
    if (!r.ok) throw CodecError("protoc: " + r.error);
    lua_pushboolean(L, 1);
    return 1;
  });
}

int CompileWith(lua_State* L, Source source) {
  return WithCompiled(L, source, [L](Compiler& c, State*) {
    std::string bytes = c.ForCompile().SerializeAsString();
    lua_pushlstring(L, bytes.data(), bytes.size());
    return 1;
  });
}

// The FileDescriptorProto of the main file as a Lua table.
int ParseWith(lua_State* L, Source source) {
  return WithCompiled(L, source, [L](Compiler& c, State*) {
    std::string bytes = c.Main().SerializeAsString();
    DecodeToTable(L, lua_upvalueindex(1), kFileDescriptorProto, bytes);
    return 1;
  });
}

int ProtocLoad(lua_State* L) { return LoadWith(L, Source::Text); }
int ProtocLoadFile(lua_State* L) { return LoadWith(L, Source::File); }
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

// descriptor.proto, as libprotobuf itself was built with it.
gpb::FileDescriptorProto DescriptorProto() {
  gpb::FileDescriptorProto proto;
  gpb::FileDescriptorProto::descriptor()->file()->CopyTo(&proto);
  return proto;
}

// protoc.reload(): the descriptor types (.google.protobuf.FileDescriptorSet and the rest) into
// the current pb state, as after `require "protoc"`; needed again after pb.state(nil) or pb.clear().
int Reload(lua_State* L) {
  State* st = CurrentState(L);
  return Guarded(L, [&] {
    CheckNotBusy(st, "protoc.reload");
    LoadResult r = st->schema.LoadFiles({DescriptorProto()});
    if (!r.ok) throw CodecError("protoc.reload: " + r.error);
    lua_pushboolean(L, 1);
    return 1;
  });
}

void SetInstanceFields(lua_State* L, int t) {
  lua_newtable(L);
  lua_setfield(L, t, "paths");
  lua_newtable(L);
  lua_setfield(L, t, "loaded");
  lua_pushboolean(L, 0);
  lua_setfield(L, t, "include_imports");
  lua_pushboolean(L, 1);
  lua_setfield(L, t, "proto3_optional");
}

// protoc.new(): a compiler with its own include path and files, falling back to the module for
// methods.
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

  // A private state that knows descriptor.proto, for the tables of parse() and `loaded`; scripts
  // clearing or swapping the pb state do not reach it.
  NewState(L);
  int descriptors = lua_gettop(L);
  static_cast<State*>(lua_touserdata(L, descriptors))->schema.LoadFiles({DescriptorProto()});
  static const luaL_Reg kMethods[] = {
      {"load", ProtocLoad}, {"loadfile", ProtocLoadFile}, {"compile", Compile},     {"compilefile", CompileFile},
      {"parse", Parse},     {"parsefile", ParseFile}, {nullptr, nullptr},
  };
  lua_pushvalue(L, module);
  lua_pushvalue(L, descriptors);
  luaL_setfuncs(L, kMethods, 1);
  lua_pop(L, 1);
  lua_pop(L, 1);  // the private state, held by the closures
  lua_pushcfunction(L, AddPath);
  lua_setfield(L, module, "addpath");
  lua_pushcfunction(L, Reload);
  lua_setfield(L, module, "reload");
  lua_pushvalue(L, module);
  lua_pushcclosure(L, New, 1);
  lua_setfield(L, module, "new");

  // As the public module does, requiring it makes the descriptor types known to pb.
  lua_pushcfunction(L, Reload);
  lua_call(L, 0, 0);
  return 1;
}

}  // namespace quen::lua::pb
