// Outlets: named objects and components of a window (or of any scripted view) handed to its Lua
// table as fields. A record names the Lua field, the full type name wanted and the object authored
// in the template:
//
//   {"type": "Vornkit.UILuaOutlet", "fields": {"OutletInfos": [
//       {"Name": "title", "ComponentType": "Engine.UI.Text", "Object": {"ref": "Panel/Title"}},
//       {"Name": "panel", "ComponentType": "Engine.GameObject", "Object": {"ref": "Panel"}}]}}
#pragma once

#include <string>
#include <vector>

#include "platform/core/object.h"
#include "platform/core/serialize.h"
#include "platform/lua/ref.h"
#include "platform/lua/stack.h"

namespace quen::Vornic::UI {

struct OutletInfo {
  std::string Name;
  std::string ComponentType;
  // A scene object, or directly any engine object (a component, an asset).
  engine::Object* Object = nullptr;
};

class UILuaOutlet : public engine::Behaviour {
  QUEN_REFLECT(UILuaOutlet)
 public:
  bool FillByObjectName = true;  // an authoring aid only
  std::vector<OutletInfo> OutletInfos;
};

class UILuaOutletCollection : public engine::Behaviour {
  QUEN_REFLECT(UILuaOutletCollection)
 public:
  std::vector<UILuaOutlet*> UILuaOutlets;  // entries may be null
};

// Fills one field of `table` per record, in order: the object itself when it is not a scene object
// or the record asks for the scene-object type; the transform for the transform type; otherwise the
// object's component by type name. A missing component is logged and its field left unset; the
// other records are still filled.
void FillOutlets(const lua::LuaRef& table, const std::vector<OutletInfo>& infos);

// The older filler: the transform types and the rectangle-transform and canvas type names by their
// types, any other name by name alone.
void FillOutletsSlua(const lua::LuaRef& table, const std::vector<OutletInfo>& infos);


}  // namespace quen::Vornic::UI

namespace quen::engine {

template <>
struct Json<Vornic::UI::OutletInfo> {
  static void Read(const rapidjson::Value& v, Vornic::UI::OutletInfo& out, LoadContext& ctx);
};
template <>
struct Copier<Vornic::UI::OutletInfo> {
  static void Copy(const Vornic::UI::OutletInfo& src, Vornic::UI::OutletInfo& dst, CloneContext& ctx) {
    dst = src;
    dst.Object = ctx.Remap(src.Object);
  }
};

// Scripts read a record as a table {Name = .., ComponentType = .., Object = ..}.
template <>
struct ScriptConvert<Vornic::UI::OutletInfo> {
  static void Push(ScriptStack& s, const Vornic::UI::OutletInfo& v);
  static std::string Name() { return "Vornic.UI.OutletInfo"; }
};

}  // namespace quen::engine
