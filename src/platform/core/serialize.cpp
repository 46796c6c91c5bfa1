#include "platform/core/serialize.h"

#include <cstring>
#include <string_view>

#include "platform/core/object.h"

namespace quen::engine {
namespace {


// Runs `read` with ctx.where one step further in. A failure throws with that place in the message,
// so the old place only needs restoring on success.
template <class F>
void At(LoadContext& ctx, const std::string& step, F&& read) {
  std::string base = ctx.where;
  ctx.where = base + step;
  read();
  ctx.where = std::move(base);
}

float ReadFloat(const rapidjson::Value& v, LoadContext& ctx) {
  float f = 0;
  Json<float>::Read(v, f, ctx);
  return f;
}

std::string KeyList(const char* const* names, int n) {
  std::string known;
  for (int i = 0; i < n; ++i) known += (i ? ", " : "") + Quoted(names[i]);
  return known;
}

float ReadUnitFloat(const rapidjson::Value& v, LoadContext& ctx) {
  if (!v.IsNumber()) ctx.Fail("expected a number from 0 to 1");
  double d = v.GetDouble();
  if (!(d >= 0.0 && d <= 1.0)) ctx.Fail("colour components are numbers from 0 to 1, not " + std::to_string(d));
  return static_cast<float>(d);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void ReadHexColor(std::string_view text, Color& out, LoadContext& ctx) {
  auto bad = [&] { ctx.Fail("expected a colour \"#rrggbb\" or \"#rrggbbaa\", not " + Quoted(text)); };
  if (text.size() != 7 && text.size() != 9) bad();
  if (text[0] != '#') bad();
  float channels[4] = {out.r, out.g, out.b, 1.0f};
  for (size_t i = 1, k = 0; i < text.size(); i += 2, ++k) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) bad();
    channels[k] = static_cast<float>(hi * 16 + lo) / 255.0f;
  }
  out = Color(channels[0], channels[1], channels[2], channels[3]);
}

}  // namespace

std::string JsonPointerStep(std::string_view key) {
  std::string out = "/";
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

bool ReadFloats(const rapidjson::Value& v, float* out, const char* const* names, int n, LoadContext& ctx) {
  if (v.IsArray()) {
    if (v.Size() != static_cast<rapidjson::SizeType>(n))
      ctx.Fail("expected an array of " + std::to_string(n) + " numbers, found " + std::to_string(v.Size()) +
               " elements");
    for (int i = 0; i < n; ++i) {
      At(ctx, "/" + std::to_string(i), [&] {
        out[i] = ReadFloat(v[static_cast<rapidjson::SizeType>(i)], ctx);
      });
    }
    return true;
  }
  if (v.IsObject()) {
    // Keys left out keep their current value, so {"y": 2} moves only y.
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
      std::string_view key(it->name.GetString(), it->name.GetStringLength());
      int index = -1;
      for (int i = 0; i < n; ++i)
        if (key == names[i]) index = i;
      At(ctx, JsonPointerStep(key), [&] {
        if (index < 0) ctx.Fail("unknown key " + Quoted(key) + " (expected " + KeyList(names, n) + ")");
        out[index] = ReadFloat(it->value, ctx);
      });
    }
    return true;
  }
  ctx.Fail("expected an array of " + std::to_string(n) + " numbers or an object with keys " + KeyList(names, n));
}

void Json<Color>::Read(const rapidjson::Value& v, Color& o, LoadContext& ctx) {
  if (v.IsString()) {
    ReadHexColor(std::string_view(v.GetString(), v.GetStringLength()), o, ctx);
    return;
  }
  float channels[4] = {o.r, o.g, o.b, o.a};
  if (v.IsArray()) {
    if (v.Size() != 3 && v.Size() != 4)
      ctx.Fail("expected a colour [r, g, b] or [r, g, b, a], found " + std::to_string(v.Size()) + " elements");
    channels[3] = 1.0f;
    for (rapidjson::SizeType i = 0; i < v.Size(); ++i)
      At(ctx, "/" + std::to_string(i), [&] { channels[i] = ReadUnitFloat(v[i], ctx); });
  } else if (v.IsObject()) {
    static const char* const kNames[] = {"r", "g", "b", "a"};
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
      std::string_view key(it->name.GetString(), it->name.GetStringLength());
      At(ctx, JsonPointerStep(key), [&] {
        int index = -1;
        for (int i = 0; i < 4; ++i)
          if (key == kNames[i]) index = i;
        if (index < 0) ctx.Fail("unknown key " + Quoted(key) + " (expected " + KeyList(kNames, 4) + ")");
        channels[index] = ReadUnitFloat(it->value, ctx);
      });
    }
  } else {
    ctx.Fail("expected a colour: [r, g, b(, a)], {\"r\": .., \"g\": .., \"b\": .., \"a\": ..} or \"#rrggbb(aa)\"");
  }
  o = Color(channels[0], channels[1], channels[2], channels[3]);
}

void ReadObjectRef(const rapidjson::Value& v, LoadContext& ctx, const TypeInfo& expected,
                   std::function<void(Reflected*)> assign) {
  if (v.IsNull()) {
    assign(nullptr);
    return;
  }
  if (!v.IsObject()) ctx.Fail("expected a reference {\"ref\": \"path\"} or null");

  const rapidjson::Value* ref = nullptr;
  const rapidjson::Value* component = nullptr;
  for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
    std::string_view key(it->name.GetString(), it->name.GetStringLength());
    if (key == "ref")
      ref = &it->value;
    else if (key == "component")
      component = &it->value;
    else
      At(ctx, JsonPointerStep(key), [&] { ctx.Fail("unknown key " + Quoted(key) + " in a reference"); });
  }
  if (!ref) ctx.Fail("a reference needs \"ref\": \"relative/path\"");
  if (!ref->IsString()) At(ctx, "/ref", [&] { ctx.Fail("expected the path of an object in the tree"); });

  const bool wants_component = expected.IsA(Component::StaticType());
  const bool wants_object = GameObject::StaticType().IsA(expected);  // GameObject, Object, Reflected
  if (!wants_component && !wants_object)
    ctx.Fail(expected.FullName() + " is not an object or component type, so it cannot be a reference");

  std::string component_name;
  if (component) {
    At(ctx, "/component", [&] {
      if (!component->IsString()) ctx.Fail("expected a component type name");
      component_name.assign(component->GetString(), component->GetStringLength());
      const TypeInfo* type = TypeRegistry::Global().FindAny(component_name);
      if (!type) ctx.Fail("unknown type " + Quoted(component_name));
      if (!type->IsComponent()) ctx.Fail(type->FullName() + " is not a component type");
      if (!type->IsA(expected) && !expected.IsA(*type))
        ctx.Fail("the field holds " + expected.FullName() + ", not " + type->FullName());
      // Naming a base of the field's type still finds only components the field can hold.
      component_name = type->IsA(expected) ? type->FullName() : expected.FullName();
    });
  } else if (wants_component) {
    component_name = expected.FullName();
  }
  ctx.DeferRef(std::string(ref->GetString(), ref->GetStringLength()), std::move(component_name), std::move(assign));
}

// ---------------------------------------------------------------- AssetResolver

namespace {

std::map<const TypeInfo*, AssetResolver::Loader>& Loaders() {
  static std::map<const TypeInfo*, AssetResolver::Loader> loaders;
  return loaders;
}

}  // namespace

void AssetResolver::SetLoader(const TypeInfo& type, Loader loader) {
  if (loader)
    Loaders()[&type] = std::move(loader);
  else
    Loaders().erase(&type);
}

std::shared_ptr<Reflected> AssetResolver::Resolve(const TypeInfo& type, const rapidjson::Value& v, LoadContext& ctx) {
  if (v.IsNull()) return nullptr;
  if (!v.IsObject() || v.MemberCount() != 1 || !v.MemberBegin()->name.IsString())
    ctx.Fail("expected an asset reference {\"resource\": \"path\"} or {\"asset\": \"name\"}, or null");
  const auto& member = *v.MemberBegin();
  std::string kind(member.name.GetString(), member.name.GetStringLength());
  std::shared_ptr<Reflected> made;
  At(ctx, JsonPointerStep(kind), [&] {
    if (kind != "resource" && kind != "asset")
      ctx.Fail("unknown asset reference kind " + Quoted(kind) + " (expected \"resource\" or \"asset\")");
    if (!member.value.IsString() || member.value.GetStringLength() == 0)
      ctx.Fail("expected the " + std::string(kind == "resource" ? "resource path" : "asset name") + " as a string");
    std::string path(member.value.GetString(), member.value.GetStringLength());
    auto it = Loaders().find(&type);
    if (it == Loaders().end()) ctx.Fail("no loader for " + type.FullName() + " assets is registered");
    made = it->second(kind, path);
    if (!made) ctx.Fail(type.FullName() + " " + Quoted(path) + " could not be loaded");
    if (!made->GetType().IsA(type))
      ctx.Fail("the loader for " + type.FullName() + " made a " + made->GetType().FullName());
  });
  return made;
}

}  // namespace quen::engine
