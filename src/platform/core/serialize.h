// How authored field values are read from the JSON object tree of scenes and templates, and copied
// when a tree is instanced. Field<T>() in a type's declaration uses Json<T> and Copier<T>; a type
// without a Json<T> is script-visible only.
//
// References to objects and components inside the tree are written as {"ref": "relative/path"} or
// {"ref": "relative/path", "component": "Engine.UI.Image"}; "" or "." is the tree's root. They are
// resolved once the whole tree exists, and remapped to the copies when a tree is instanced.
// Asset references are {"resource": "path"} (built-in resources) or {"asset": "name"} (an asset
// archive); their loaders register with AssetResolver.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "platform/core/math_types.h"
#include "platform/core/quaternion.h"
#include "platform/core/type_info.h"

namespace quen::engine {

class GameObject;
class Component;

// A malformed scene or template: the file and the place in it (a JSON pointer such as
// "/objects/0/components/1/color") and what was wrong.
class SceneError : public std::runtime_error {
 public:
  SceneError(const std::string& file, const std::string& where, const std::string& what)
      : std::runtime_error(file + ": " + (where.empty() ? "" : where + ": ") + what), file_(file), where_(where) {}
  const std::string& file() const { return file_; }
  const std::string& where() const { return where_; }

 private:
  std::string file_, where_;
};

// A name as the scene errors quote it: "Name".
inline std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

class LoadContext {
 public:
  LoadContext(std::string file) : file_(std::move(file)) {}
  const std::string& file() const { return file_; }
  // The JSON pointer of the value being read; kept by the loader.
  std::string where;
  [[noreturn]] void Fail(const std::string& what) const { throw SceneError(file_, where, what); }

  // Reference fixups run after the tree is complete.
  struct PendingRef {
    std::string path, component, where;
    std::function<void(Reflected*)> assign;
  };
  void DeferRef(std::string path, std::string component, std::function<void(Reflected*)> assign) {
    refs.push_back({std::move(path), std::move(component), where, std::move(assign)});
  }
  std::vector<PendingRef> refs;

 private:
  std::string file_;
};

class CloneContext {
 public:
  // Originals inside the tree being copied → their copies.
  std::map<const Reflected*, Reflected*> map;
  template <class T>
  T* Remap(T* original) const {
    if (!original) return nullptr;
    auto it = map.find(original);
    return it == map.end() ? original : static_cast<T*>(it->second);
  }
};

template <class T, class Enable = void>
struct Json;  // static void Read(const rapidjson::Value&, T&, LoadContext&)

template <class T, class = void>
struct HasJson : std::false_type {};
template <class T>
struct HasJson<T, std::void_t<decltype(Json<T>::Read(std::declval<const rapidjson::Value&>(), std::declval<T&>(),
                                                      std::declval<LoadContext&>()))>> : std::true_type {};

template <class T, class Enable = void>
struct Copier {
  static void Copy(const T& src, T& dst, CloneContext&) { dst = src; }
};

template <>
struct Json<bool> {
  static void Read(const rapidjson::Value& v, bool& out, LoadContext& ctx) {
    if (!v.IsBool()) ctx.Fail("expected true or false");
    out = v.GetBool();
  }
};

// Whether an integer read from JSON fits T (any integer type, char types included).
template <class T, class I>
constexpr bool FitsInteger(I value) {
  using L = std::numeric_limits<T>;
  if constexpr (std::is_signed_v<I>) {
    if (value < 0) return std::is_signed_v<T> && static_cast<int64_t>(value) >= static_cast<int64_t>(L::min());
  }
  return static_cast<uint64_t>(value) <= static_cast<uint64_t>(L::max());
}

// Integers must fit the field: a value that would wrap is an authoring mistake.
template <class T>
struct Json<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void Read(const rapidjson::Value& v, T& out, LoadContext& ctx) {
    if (v.IsInt64()) {
      int64_t i = v.GetInt64();
      if (!FitsInteger<T>(i)) ctx.Fail("integer " + std::to_string(i) + " is out of range for this field");
      out = static_cast<T>(i);
    } else if (v.IsUint64()) {
      uint64_t u = v.GetUint64();
      if (!FitsInteger<T>(u)) ctx.Fail("integer " + std::to_string(u) + " is out of range for this field");
      out = static_cast<T>(u);
    } else {
      ctx.Fail("expected an integer");
    }
  }
};

// Converting a double beyond a float's range is undefined, so such a number is refused.
template <class T>
struct Json<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static void Read(const rapidjson::Value& v, T& out, LoadContext& ctx) {
    if (!v.IsNumber()) ctx.Fail("expected a number");
    double d = v.GetDouble();
    if (!(std::fabs(d) <= static_cast<double>(std::numeric_limits<T>::max())))
      ctx.Fail("number " + std::to_string(d) + " is out of range for this field");
    out = static_cast<T>(d);
  }
};

template <>
struct Json<std::string> {
  static void Read(const rapidjson::Value& v, std::string& out, LoadContext& ctx) {
    if (v.IsNull()) {
      out.clear();
      return;
    }
    if (!v.IsString()) ctx.Fail("expected a string");
    out.assign(v.GetString(), v.GetStringLength());
  }
};

// Enums: a number, or the name of a value of a declared enum type.
template <class T>
struct Json<T, std::enable_if_t<std::is_enum_v<T>>> {
  static void Read(const rapidjson::Value& v, T& out, LoadContext& ctx) {
    if (v.IsInt64()) {
      // A declared enum takes only its declared values; an undeclared value would be undefined.
      int64_t i = v.GetInt64();
      const TypeInfo* t = TypeRegistry::Global().Find(typeid(T));
      bool known = !t || t->enum_values.empty();
      if (t)
        for (const auto& entry : t->enum_values) known = known || entry.second == i;
      if (!known || !FitsInteger<std::underlying_type_t<T>>(i))
        ctx.Fail("enum value " + std::to_string(i) + " is not a value of " + (t ? t->FullName() : "this enum"));
      out = static_cast<T>(i);
      return;
    }
    if (v.IsString()) {
      if (const TypeInfo* t = TypeRegistry::Global().Find(typeid(T)))
        for (const auto& [name, value] : t->enum_values)
          if (name == v.GetString()) {
            out = static_cast<T>(value);
            return;
          }
      ctx.Fail(std::string("unknown enum value \"") + v.GetString() + "\"");
    }
    ctx.Fail("expected an enum name or number");
  }
};

// One step of a JSON pointer for an object key ("/" + key, with '~' and '/' escaped).
std::string JsonPointerStep(std::string_view key);

// Floats read from [a, b, ...] or {"x": ..}.
bool ReadFloats(const rapidjson::Value& v, float* out, const char* const* names, int n, LoadContext& ctx);

template <>
struct Json<Vector2> {
  static void Read(const rapidjson::Value& v, Vector2& o, LoadContext& ctx) {
    static const char* const n[] = {"x", "y"};
    ReadFloats(v, &o.x, n, 2, ctx);
  }
};
template <>
struct Json<Vector3> {
  static void Read(const rapidjson::Value& v, Vector3& o, LoadContext& ctx) {
    static const char* const n[] = {"x", "y", "z"};
    ReadFloats(v, &o.x, n, 3, ctx);
  }
};
template <>
struct Json<Vector4> {
  static void Read(const rapidjson::Value& v, Vector4& o, LoadContext& ctx) {
    static const char* const n[] = {"x", "y", "z", "w"};
    ReadFloats(v, &o.x, n, 4, ctx);
  }
};
template <>
struct Json<Color> {
  static void Read(const rapidjson::Value& v, Color& o, LoadContext& ctx);  // [r,g,b(,a)], {"r":..}, "#rrggbb(aa)"
};
template <>
struct Json<Rect> {
  static void Read(const rapidjson::Value& v, Rect& o, LoadContext& ctx) {
    static const char* const n[] = {"x", "y", "width", "height"};
    ReadFloats(v, &o.x, n, 4, ctx);
  }
};
// Rotations are authored as Euler angles in degrees.
template <>
struct Json<Quaternion> {
  static void Read(const rapidjson::Value& v, Quaternion& o, LoadContext& ctx) {
    Vector3 e;
    Json<Vector3>::Read(v, e, ctx);
    o = Quaternion::Euler(e);
  }
};

template <class T>
struct Json<std::vector<T>, std::enable_if_t<HasJson<T>::value>> {
  static void Read(const rapidjson::Value& v, std::vector<T>& out, LoadContext& ctx) {
    if (!v.IsArray()) ctx.Fail("expected an array");
    out.clear();
    out.resize(v.Size());
    std::string base = ctx.where;
    for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
      ctx.where = base + "/" + std::to_string(i);
      Json<T>::Read(v[i], out[i], ctx);
    }
    ctx.where = base;
  }
};

template <class T>
struct Copier<std::vector<T>> {
  static void Copy(const std::vector<T>& src, std::vector<T>& dst, CloneContext& ctx) {
    dst.resize(src.size());
    for (size_t i = 0; i < src.size(); ++i) Copier<T>::Copy(src[i], dst[i], ctx);
  }
};

// Object and component references: raw pointers to declared types.
void ReadObjectRef(const rapidjson::Value& v, LoadContext& ctx, const TypeInfo& expected,
                   std::function<void(Reflected*)> assign);

template <class T>
struct Json<T*, std::enable_if_t<std::is_base_of_v<Reflected, T>>> {
  static void Read(const rapidjson::Value& v, T*& out, LoadContext& ctx) {
    out = nullptr;
    ReadObjectRef(v, ctx, T::StaticType(), [&out](Reflected* r) { out = static_cast<T*>(r); });
  }
};

template <class T>
struct Copier<T*, std::enable_if_t<std::is_base_of_v<Reflected, T>>> {
  static void Copy(T* const& src, T*& dst, CloneContext& ctx) { dst = ctx.Remap(src); }
};

// Shared assets (textures, sprites, text assets) referenced by {"resource": ...} or {"asset": ...}.
class AssetResolver {
 public:
  using Loader = std::function<std::shared_ptr<Reflected>(const std::string& kind, const std::string& path)>;
  // Registered by the asset layers; kind is "resource" or "asset".
  static void SetLoader(const TypeInfo& type, Loader loader);
  static std::shared_ptr<Reflected> Resolve(const TypeInfo& type, const rapidjson::Value& v, LoadContext& ctx);
};

template <class T>
struct Json<std::shared_ptr<T>, std::enable_if_t<std::is_base_of_v<Reflected, T>>> {
  static void Read(const rapidjson::Value& v, std::shared_ptr<T>& out, LoadContext& ctx) {
    out = std::static_pointer_cast<T>(AssetResolver::Resolve(T::StaticType(), v, ctx));
  }
};

}  // namespace quen::engine
