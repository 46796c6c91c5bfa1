#include "lua/ui_lua_outlet.h"

#include "platform/base/log.h"

namespace quen::Vornic::UI {
namespace {

constexpr std::string_view kEngineNamespace = "Engine";

// The type names of the engine's own types outside its UI namespace ("Engine.RectTransform") get
// a second search by full name; "Engine.UI.*" names do not.
bool WantsFullNameSearch(std::string_view typeName) {
  if (typeName.substr(0, kEngineNamespace.size()) != kEngineNamespace) return false;
  if (typeName.size() <= kEngineNamespace.size() || typeName[kEngineNamespace.size()] != '.') return false;
  std::string_view second = typeName.substr(kEngineNamespace.size() + 1);
  second = second.substr(0, second.find('.'));
  return second.substr(0, 2) != "UI";
}

engine::Component* FindByFullName(engine::GameObject* go, std::string_view typeName) {
  for (const auto& c : go->components())
    if (c && !c->IsDestroyed() && c->GetType().FullName() == typeName) return c.get();
  return nullptr;
}

void LogMissing(const OutletInfo& info, engine::GameObject* go) {
  log::Errorf("Missing Component `{}` at object `{}` which named `{}`", info.ComponentType, go->name(), info.Name);
}

// Steps shared by both fillers: the object itself, or its transform. True when the field was set.
bool FillDirect(lua::LuaRef& table, const OutletInfo& info, engine::GameObject*& go) {
  go = dynamic_cast<engine::GameObject*>(info.Object);
  if (!go || info.ComponentType == engine::GameObject::StaticType().FullName()) {
    table.Set(info.Name.c_str(), info.Object);
    return true;
  }
  if (info.ComponentType == engine::Transform::StaticType().FullName()) {
    table.Set(info.Name.c_str(), go->transform());
    return true;
  }
  return false;
}

void SetComponent(lua::LuaRef& table, const OutletInfo& info, engine::GameObject* go, engine::Component* c) {
  if (c)
    table.Set(info.Name.c_str(), static_cast<engine::Object*>(c));
  else
    LogMissing(info, go);
}

}  // namespace

void FillOutlets(const lua::LuaRef& target, const std::vector<OutletInfo>& infos) {
  if (!target.isTable()) return;
  lua::LuaRef table = target;
  for (const OutletInfo& info : infos) {
    engine::GameObject* go = nullptr;
    if (FillDirect(table, info, go)) continue;
    engine::Component* c = go->GetComponent(std::string_view(info.ComponentType));
    if (!c && WantsFullNameSearch(info.ComponentType)) c = FindByFullName(go, info.ComponentType);
    SetComponent(table, info, go, c);
  }
}

void FillOutletsSlua(const lua::LuaRef& target, const std::vector<OutletInfo>& infos) {
  if (!target.isTable()) return;
  lua::LuaRef table = target;
  for (const OutletInfo& info : infos) {
    engine::GameObject* go = nullptr;
    if (FillDirect(table, info, go)) continue;
    engine::Component* c = nullptr;
    const engine::TypeInfo* byType = nullptr;
    if (info.ComponentType == engine::RectTransform::StaticType().FullName())
      byType = &engine::RectTransform::StaticType();
    else if (const engine::TypeInfo* t = engine::TypeRegistry::Global().FindByFullName(info.ComponentType);
             t && t->Name() == "Canvas")
      byType = t;
    c = byType ? go->GetComponent(*byType) : go->GetComponent(std::string_view(info.ComponentType));
    SetComponent(table, info, go, c);
  }
}

}  // namespace quen::Vornic::UI

namespace quen::engine {

void Json<Vornic::UI::OutletInfo>::Read(const rapidjson::Value& v, Vornic::UI::OutletInfo& out, LoadContext& ctx) {
  if (!v.IsObject()) ctx.Fail("expected an outlet {\"Name\": .., \"ComponentType\": .., \"Object\": ..}");
  std::string base = ctx.where;
  for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
    std::string_view key(it->name.GetString(), it->name.GetStringLength());
    ctx.where = base + JsonPointerStep(key);
    if (key == "Name")
      Json<std::string>::Read(it->value, out.Name, ctx);
    else if (key == "ComponentType")
      Json<std::string>::Read(it->value, out.ComponentType, ctx);
    else if (key == "Object")
      Json<Object*>::Read(it->value, out.Object, ctx);
    else
      ctx.Fail("unknown key \"" + std::string(key) + "\" in an outlet");
  }
  ctx.where = base;
}

void ScriptConvert<Vornic::UI::OutletInfo>::Push(ScriptStack& s, const Vornic::UI::OutletInfo& v) {
  s.NewTable(0, 3);
  int t = s.Top();
  s.PushString(v.Name);
  s.SetField(t, "Name");
  s.PushString(v.ComponentType);
  s.SetField(t, "ComponentType");
  s.PushObject(v.Object);
  s.SetField(t, "Object");
}

}  // namespace quen::engine
