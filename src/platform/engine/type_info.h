// Reflection: every scene-authored or script-visible native type is declared once. The declaration
// (a ClassBuilder in the type's *_reflect.cpp) fills a TypeInfo, and that one record drives the Lua
// binding, scene and template loading, and instancing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <rapidjson/document.h>

struct lua_State;

namespace quen::engine {

class Reflected;
class Object;
class Component;
class GameObject;
class LoadContext;
class CloneContext;

using LuaCFunction = int (*)(lua_State*);

// A scene-authored field: read from the JSON object tree, and copied when a tree is instanced.
struct FieldInfo {
  std::string name;
  std::function<void(Reflected& target, const rapidjson::Value& value, LoadContext& ctx)> read;
  std::function<void(const Reflected& source, Reflected& target, CloneContext& ctx)> copy;
};

// One overload of a script-visible method.
struct LuaOverload {
  int arity;                  // arguments after self (or all, for static members); -1 = any
  LuaCFunction check;         // nonzero result when the arguments fit; null = always fits
  LuaCFunction call;
};

struct LuaMember {
  std::vector<LuaOverload> overloads;  // methods
  LuaCFunction getter = nullptr;       // fields and properties
  LuaCFunction setter = nullptr;
  bool is_event = false;
};

class TypeInfo {
 public:
  TypeInfo(std::string full_name, std::type_index cpp_type, const TypeInfo* base);

  const std::string& Name() const { return name_; }          // "Image"
  const std::string& FullName() const { return full_name_; } // "Engine.UI.Image"
  const std::string& Namespace() const { return namespace_; }
  const TypeInfo* Base() const { return base_; }
  std::type_index CppType() const { return cpp_type_; }

  bool IsA(const TypeInfo& other) const {
    for (const TypeInfo* t = this; t; t = t->base_)
      if (t == &other) return true;
    return false;
  }

  // Component types: makes a new instance (scene loading, AddComponent by name).
  std::function<std::shared_ptr<Component>()> create_component;
  // Abstract components have no factory.
  bool IsComponent() const;

  // Fields in declaration order, this type's own; AllFields walks the base chain first.
  std::vector<FieldInfo> fields;
  std::vector<const FieldInfo*> AllFields() const;
  const FieldInfo* FindField(std::string_view name) const;

  // Script-visible members. Instance members act on a proxy passed first; static members sit on the
  // class table under CS.
  std::map<std::string, LuaMember, std::less<>> instance_members;
  std::map<std::string, LuaMember, std::less<>> static_members;
  LuaCFunction constructor = nullptr;  // the class called as a function
  bool script_visible = true;
  // For enums: name → value, in declaration order.
  std::vector<std::pair<std::string, int64_t>> enum_values;
  bool is_enum = false;
  bool is_static_class = false;

 private:
  std::string name_, full_name_, namespace_;
  std::type_index cpp_type_;
  const TypeInfo* base_;
};

// All declared types, by C++ type, by short name and by full name.
class TypeRegistry {
 public:
  static TypeRegistry& Global();
  void Add(const TypeInfo* type);
  const TypeInfo* Find(std::type_index t) const;
  // A short name may be ambiguous across namespaces; the first declared wins, as lookups by name
  // in the scripts expect the common case.
  const TypeInfo* FindByName(std::string_view name) const;
  const TypeInfo* FindByFullName(std::string_view full_name) const;
  // Either form.
  const TypeInfo* FindAny(std::string_view name) const;
  const std::vector<const TypeInfo*>& All() const { return all_; }

 private:
  std::map<std::type_index, const TypeInfo*> by_cpp_;
  std::map<std::string, const TypeInfo*, std::less<>> by_name_;
  std::map<std::string, const TypeInfo*, std::less<>> by_full_name_;
  std::vector<const TypeInfo*> all_;
};

// Base of every native type that scripts can hold. Single chain of inheritance down from here, so a
// checked proxy can static_cast to the declared type.
class Reflected : public std::enable_shared_from_this<Reflected> {
 public:
  virtual ~Reflected() = default;
  virtual const TypeInfo& GetType() const = 0;
  static const TypeInfo& StaticType();

  // Destroyed objects stay in memory while something holds them but are detectably gone.
  bool IsDestroyed() const { return destroyed_; }

 protected:
  friend class World;
  bool destroyed_ = false;
};

}  // namespace quen::engine

// Declares the reflection hooks of a class. Its definition is made by QUEN_DEFINE_TYPE in the
// class's *_reflect.cpp.
#define QUEN_REFLECT(Class)                                            \
 public:                                                               \
  static const ::quen::engine::TypeInfo& StaticType();                 \
  const ::quen::engine::TypeInfo& GetType() const override { return StaticType(); }
