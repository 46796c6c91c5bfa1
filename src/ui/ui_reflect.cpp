#include "platform/base/log.h"
#include "platform/core/script_callback.h"
#include "platform/lua/call.h"
#include "platform/lua/class_builder.h"
#include "ui/ui_module.h"

namespace quen::Vornic::UI {
namespace {

// Script forms with the optional arguments left out.
std::shared_ptr<UILoadState> OpenWindow1(UIModule* m, std::string name) { return m->OpenWindow(name); }
std::shared_ptr<UILoadState> OpenWindow2(UIModule* m, std::string name, UIArgs args) { return m->OpenWindow(name, args); }
void ToggleWindow1(UIModule* m, std::string name) { m->ToggleWindow(name); }
void ToggleWindow2(UIModule* m, std::string name, UIArgs args) { m->ToggleWindow(name, args); }
std::shared_ptr<UILoadState> PreLoad2(UIModule* m, std::string name, bool isOnInit) { return m->PreLoadUIWindow(name, isOnInit); }
std::shared_ptr<UILoadState> PreLoad3(UIModule* m, std::string name, bool isOnInit, UIArgs args) {
  return m->PreLoadUIWindow(name, isOnInit, args);
}
std::shared_ptr<UILoadState> Load2(UIModule* m, std::string name, bool open) { return m->LoadWindow(name, open); }
std::shared_ptr<UILoadState> Load3(UIModule* m, std::string name, bool open, UIArgs args) {
  return m->LoadWindow(name, open, args);
}
// The task handle stays native; scripts learn whether a reload was started.
bool Reload2(UIModule* m, std::string name, std::function<void()> cb) {
  auto state = m->_GetUIState(name);
  bool starts = state && state->UIWindow;
  m->ReloadWindow(name, std::move(cb));
  return starts;
}
bool Reload1(UIModule* m, std::string name) { return Reload2(m, std::move(name), {}); }
void Destroy1(UIModule* m, std::string name) { m->DestroyWindow(name); }
void Destroy3(UIModule* m, std::string name, bool now, bool release) { m->DestroyWindow(name, now, release); }
std::shared_ptr<UILoadState> Dynamic2(UIModule* m, std::string t, std::string n) { return m->OpenDynamicWindow(t, n); }
std::shared_ptr<UILoadState> Dynamic3(UIModule* m, std::string t, std::string n, UIArgs args) {
  return m->OpenDynamicWindow(t, n, args);
}
void CallUI2(UIModule* m, std::string name, UICallback cb) { m->CallUI(name, std::move(cb)); }
void CallUI3(UIModule* m, std::string name, UICallback cb, UIArgs args) { m->CallUI(name, std::move(cb), args); }
void CallDynamic2(UIModule* m, std::string name, UICallback cb) { m->CallDynamicUI(name, std::move(cb)); }
void CallDynamic3(UIModule* m, std::string name, UICallback cb, UIArgs args) { m->CallDynamicUI(name, std::move(cb), args); }
void CloseWindow1(UIModule* m, std::string name) { m->CloseWindow(name); }
bool IsOpen1(UIModule* m, std::string name) { return m->IsOpen(name); }
std::shared_ptr<UIModule> GetInstance() { return UIModule::SharedInstance(); }

// Controller forms: scripts pass nil (or nothing) to close their own window.
void CtrlClose0(UIController* c) { c->CloseWindow(); }
void CtrlClose1(UIController* c, std::optional<std::string> name) { c->CloseWindow(name.value_or("")); }
void CtrlOpen1(UIController* c, std::string name) { c->OpenWindow(name); }
void CtrlOpen2(UIController* c, std::string name, UIArgs args) { c->OpenWindow(name, args); }
engine::GameObject* CtrlFind(UIController* c, std::string name) { return c->FindSceneObject(name); }
engine::GameObject* CtrlDFS(engine::Transform* parent, std::string name) { return UIController::DFSFindObject(parent, name); }

// UIController.CallUI(T, callback [, args]): the window module's type-keyed CallUI, with the
// controller class given as its class table (CS.Vornkit.LuaUIController). The callback is of the
// type Action<T, any[]>, so the callback list decides whether a Lua function may be it.
int CallUIByType(lua_State* L) {
  const engine::TypeInfo* type = nullptr;
  if (lua_type(L, 1) == LUA_TTABLE) {
    lua_getfield(L, 1, "__typename");
    if (lua_type(L, -1) == LUA_TSTRING) type = engine::TypeRegistry::Global().FindByFullName(lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  if (!type || !type->IsA(UIController::StaticType())) throw lua::ArgError(L, 1, "window controller class");
  if (lua_type(L, 2) != LUA_TFUNCTION) throw lua::ArgError(L, 2, "function");
  const std::string callbackType = "Action<" + type->FullName() + ", any[]>";
  if (!engine::ScriptCallbackAllowed(callbackType)) throw std::runtime_error(lua::CallbackRefusedText(L, 2, callbackType));
  lua::LuaRef fn = lua::LuaRef::FromStack(L, 2);
  UIArgs args = lua_isnoneornil(L, 3) ? UIArgs{} : lua::Stack<UIArgs>::Check(L, 3);
  UIModule::Instance().CallUI(
      UIModule::WindowNameOf(*type),
      [fn, type](UIController* ui, const UIArgs& a) {
        // The window of that name may be driven by a controller of another class.
        if (ui && !ui->GetType().IsA(*type)) {
          log::Errorf("CallUI: the window {} is driven by {}, not by {}", ui->UIName, ui->GetType().FullName(),
                      type->FullName());
          return;
        }
        lua::CallFunction(fn, ui, a);
      },
      args);
  return 0;
}

}  // namespace

QUEN_DEFINE_TYPE(UIController, "Vornic.UI.UIController", engine::Behaviour) {
  lua::AddNativeStatic(type.info(), "CallUI", &lua::Protected<&CallUIByType>,
                       "fun(T: table, callback: fun(ui: Vornic.UI.UIController, args: any[]), args?: any[])");
  type.Field<&UIController::UITemplateName>("UITemplateName");
  type.Field<&UIController::UIName>("UIName");
  type.Method<&CtrlClose0>("CloseWindow");
  type.Method<&CtrlClose1>("CloseWindow");
  type.Method<&CtrlOpen1>("OpenWindow");
  type.Method<&CtrlOpen2>("OpenWindow");
  type.Method<&CtrlFind>("FindSceneObject");
  type.StaticMethod<&CtrlDFS>("DFSFindObject");
  type.StaticMethod<&UIController::DestroySceneObjectChildren>("DestroySceneObjectChildren");
}

QUEN_DEFINE_TYPE(UIWindowAsset, "Vornic.UI.UIWindowAsset", engine::Behaviour) {
  type.Field<&UIWindowAsset::StringArgument>("StringArgument");
}

QUEN_DEFINE_TYPE(UILoadState, "Vornic.UI.UILoadState", engine::Reflected) {
  type.ScriptField<&UILoadState::TemplateName>("TemplateName");
  type.ScriptField<&UILoadState::InstanceName>("InstanceName");
  type.ScriptField<&UILoadState::UIWindow>("UIWindow");
  type.ScriptField<&UILoadState::IsLoading>("IsLoading");
  type.ScriptField<&UILoadState::IsStaticUI>("IsStaticUI");
  type.ScriptField<&UILoadState::OpenWhenFinish>("OpenWhenFinish");
  type.ScriptField<&UILoadState::OpenArgs>("OpenArgs");
  type.ScriptField<&UILoadState::isOnInit>("isOnInit");
}

QUEN_DEFINE_TYPE(UIModule, "Vornic.UI.UIModule", engine::Reflected) {
  type.StaticProperty<&GetInstance>("Instance");
  type.StaticField<&UIModule::OnInitEvent>("OnInitEvent");
  type.StaticField<&UIModule::OnOpenEvent>("OnOpenEvent");
  type.StaticField<&UIModule::OnCloseEvent>("OnCloseEvent");
  type.Property<&UIModule::LoadingUICount, &UIModule::SetLoadingUICount>("LoadingUICount");
  type.Method<&OpenWindow1>("OpenWindow");
  type.Method<&OpenWindow2>("OpenWindow");
  type.Method<&CloseWindow1>("CloseWindow");
  type.Method<&ToggleWindow1>("ToggleWindow");
  type.Method<&ToggleWindow2>("ToggleWindow");
  type.Method<&PreLoad2>("PreLoadUIWindow");
  type.Method<&PreLoad3>("PreLoadUIWindow");
  type.Method<&Load2>("LoadWindow");
  type.Method<&Load3>("LoadWindow");
  type.Method<&Reload1>("ReloadWindow");
  type.Method<&Reload2>("ReloadWindow");
  type.Method<&Destroy1>("DestroyWindow");
  type.Method<&Destroy3>("DestroyWindow");
  type.Method<&UIModule::DestroyAllWindows>("DestroyAllWindows");
  type.Method<&UIModule::CloseAllWindows>("CloseAllWindows");
  type.Method<&Dynamic2>("OpenDynamicWindow");
  type.Method<&Dynamic3>("OpenDynamicWindow");
  type.Method<&CallUI2>("CallUI");
  type.Method<&CallUI3>("CallUI");
  type.Method<&CallDynamic2>("CallDynamicUI");
  type.Method<&CallDynamic3>("CallDynamicUI");
  type.Method<&IsOpen1>("IsOpen");
  type.Method<&UIModule::IsOtherWindowsOpen>("IsOtherWindowsOpen");
  type.Method<&UIModule::GetOpenedWindow>("GetOpenedWindow");
  type.Method<&UIModule::GetUIBase>("GetUIBase");
  type.Method<&UIModule::IsLoad>("IsLoad");
  type.Method<&UIModule::_GetUIState>("_GetUIState");
  type.Method<&UIModule::SetSpineShader>("SetSpineShader");
  type.Method<&UIModule::SetRichTextShader>("SetRichTextShader");
}

QUEN_DEFINE_TYPE(VnUIModule, "Vornic.UI.VnUIModule", UIModule) {}


}  // namespace quen::Vornic::UI
