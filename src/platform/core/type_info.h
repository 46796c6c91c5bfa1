// Reflection: every scene-authored or script-visible native type is declared once. The declaration
// (a TypeBuilder in the type's *_reflect.cpp) fills a TypeInfo, and that one record drives the
// script binding, scene and template loading, instancing and the generated script reference.
// Nothing here knows which script engine runs: members are thunks over a ScriptStack.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <rapidjson/document.h>

namespace quen::engine {

class Reflected;
class TypeInfo;
class Object;
class Component;
class GameObject;
class LoadContext;
class CloneContext;
class ScriptStack;

// A member's adapter: reads its arguments from the stack (self, already checked, is given),
// calls the member and pushes the results; returns how many.
using ScriptThunk = int (*)(Reflected* self, ScriptStack& stack);
// Whether the arguments from `first` on fit an overload.
using ScriptFits = bool (*)(ScriptStack& stack, int first);
// A type's name as the script reference shows it; made on demand, once every type is declared.
using ScriptTypeName = std::string (*)();

// A scene-authored field: read from the JSON object tree, and copied when a tree is instanced.
struct FieldInfo {
  std::string name;
  std::function<void(Reflected& target, const rapidjson::Value& value, LoadContext& ctx)> read;
  std::function<void(const Reflected& source, Reflected& target, CloneContext& ctx)> copy;
};

// One overload of a script-visible method or constructor.
struct ScriptOverload {
  int arity = 0;                       // arguments after self (or all, for static members); -1 = any
  ScriptFits fits = nullptr;           // null: always fits
  ScriptThunk call = nullptr;
  const TypeInfo* self_type = nullptr; // what `self` must be; null for static members
  std::vector<ScriptTypeName> params;  // for the script reference
  std::vector<bool> out_params;        // which of them come back as extra results
  ScriptTypeName result = nullptr;     // null: no result
  // Per parameter: the callback-list name of a callback type (script_callback.h), null otherwise.
  std::vector<ScriptTypeName> callbacks;
};

enum class ScriptMemberKind : uint8_t { Method, Field, Property, Event };

struct ScriptMember {
  ScriptMemberKind kind = ScriptMemberKind::Method;
  std::vector<ScriptOverload> overloads;  // methods and events
  ScriptThunk getter = nullptr;           // fields and properties; the value is at index 3 for a setter
  ScriptThunk setter = nullptr;
  const TypeInfo* self_type = nullptr;    // of the accessors; null for static ones
  ScriptTypeName value_type = nullptr;
  ScriptTypeName callback_type = nullptr;  // fields and properties of a callback type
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

  // Script-visible members. Instance members act on an object passed first; static members sit on
  // the class table.
  std::map<std::string, ScriptMember, std::less<>> instance_members;
  std::map<std::string, ScriptMember, std::less<>> static_members;
  std::vector<ScriptOverload> constructors;  // the class called as a function; arguments from 2
  bool script_visible = true;
  // For enums: name → value, in declaration order.
  std::vector<std::pair<std::string, int64_t>> enum_values;
  bool is_enum = false;
  bool is_static_class = false;
  // For small value types: the float fields, in memory order.
  std::vector<std::string> value_fields;
  bool IsValueType() const { return !value_fields.empty(); }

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
