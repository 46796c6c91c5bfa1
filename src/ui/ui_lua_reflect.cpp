#include "platform/lua/class_builder.h"
#include "ui/lua_ui_controller.h"
#include "ui/lua_window_bridge.h"
#include "ui/ui_module.h"
#include "ui/ui_types.h"

namespace quen {

namespace Vornkit {
namespace {

using Vornic::UI::UIArgs;

engine::Object* GetControl2(LuaUIController* c, std::string typeName, std::string uri) {
  return c->GetControl(typeName, uri, nullptr, true);
}
engine::Object* GetControl3(LuaUIController* c, std::string typeName, std::string uri, engine::Transform* t) {
  return c->GetControl(typeName, uri, t, true);
}
engine::Object* GetControl4(LuaUIController* c, std::string typeName, std::string uri, engine::Transform* t, bool log) {
  return c->GetControl(typeName, uri, t, log);
}
void SetOutlet(LuaUIController* c, lua::LuaRef t) { c->SetOutlet(t); }
void SetOutletSlua(LuaUIController* c, lua::LuaRef t) { c->SetOutlet_Slua(t); }
bool IsCached(LuaUIController* c) { return c->IsCachedLuaTable(); }
std::string LuaPath(LuaUIController* c) { return c->UILuaPath(); }
UIArgs LastArgs(LuaUIController* c) { return c->LastOnOpenArgs; }
void OnOpenNoArgs(LuaUIController* c) { c->OnOpen({}); }
void OnOpenArgs(LuaUIController* c, UIArgs args) { c->OnOpen(args); }

}  // namespace

QUEN_DEFINE_TYPE(LuaUIController, "Vornkit.LuaUIController", Vornic::UI::UIController) {
  type.Property<&LastArgs>("LastOnOpenArgs");
  type.Property<&LuaPath>("UILuaPath");
  type.Property<&IsCached>("IsCachedLuaTable");
  type.Method<&LuaUIController::OnInit>("OnInit");
  type.Method<&OnOpenNoArgs>("OnOpen");
  type.Method<&OnOpenArgs>("OnOpen");
  type.Method<&LuaUIController::OnClose>("OnClose");
  type.Method<&LuaUIController::CheckInitScript>("CheckInitScript");
  type.Method<&LuaUIController::ClearLuaTableCache>("ClearLuaTableCache");
  type.Method<&SetOutlet>("SetOutlet");
  type.Method<&SetOutletSlua>("SetOutlet_Slua");
  type.Method<&GetControl2>("GetControl");
  type.Method<&GetControl3>("GetControl");
  type.Method<&GetControl4>("GetControl");
}

void StartLuaWindows() {
  Vornic::UI::RegisterUIBridge(LuaWindowBridge::kTypeName, [] { return std::make_unique<LuaWindowBridge>(); });
  Vornic::UI::RegisterUIBridge("LuaWindowBridge", [] { return std::make_unique<LuaWindowBridge>(); });
}

}  // namespace Vornkit
}  // namespace quen
