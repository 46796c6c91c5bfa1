// What scripts see of the script utilities.
#include "app/script_utils.h"
#include "platform/web/web_request.h"
#include "platform/lua/class_builder.h"
#include "platform/lua/coroutine.h"

namespace quen {
namespace {

NativeToLua* NativeInstance() { return NativeToLua::getInstance(); }
UpdateObject_quen* UpdateInstance() { return UpdateObject_quen::getInstance(); }
::Vornic::VnAsyncManager* AsyncInstance() { return ::Vornic::VnAsyncManager::Instance(); }

// runner:YieldAndCallback(to_yield, callback): to_yield is a running task, a web request, a number
// of seconds, or nil for one frame.
int YieldAndCallback(lua_State* L) {
  TaskRunner_quen* self = lua::CheckObject<TaskRunner_quen>(L, 1, false);
  std::function<void()> callback = lua::Read<std::function<void()>>(L, 3);
  if (lua_type(L, 2) == LUA_TNUMBER) {
    double seconds = lua_tonumber(L, 2);
    self->YieldAndCallback(
        [](double s) -> engine::Task { co_await engine::WaitForSeconds{s}; }(seconds), std::move(callback));
  } else if (lua::Stack<std::shared_ptr<lua::TaskProxy>>::Is(L, 2) && !lua_isnil(L, 2)) {
    auto task = lua::Read<std::shared_ptr<lua::TaskProxy>>(L, 2);
    self->YieldUntil([task] { return !task->running(); }, std::move(callback));
  } else if (lua::Stack<std::shared_ptr<engine::WebRequest>>::Is(L, 2) && !lua_isnil(L, 2)) {
    auto request = lua::Read<std::shared_ptr<engine::WebRequest>>(L, 2);
    request->Send();
    self->YieldUntil([request] { return request->isDone(); }, std::move(callback));
  } else {
    self->YieldAndCallback(engine::Task{}, std::move(callback));
  }
  return 0;
}

template <class T>
int MakeI18N(lua_State* L) {
  // Argument 1 is the class table: I18N(origin) or I18N(translated, origin).
  std::shared_ptr<T> made;
  if (lua_gettop(L) >= 3)
    made = std::make_shared<T>(lua::Read<std::string>(L, 2), lua::Read<std::string>(L, 3));
  else
    made = std::make_shared<T>(lua::Read<std::string>(L, 2));
  lua::Push(L, made);
  return 1;
}

}  // namespace

QUEN_DEFINE_TAG_TYPE(GameUtil_quen, "GameUtil_quen") {
  type.StaticClass();
  type.StaticMethod<&GameUtil_quen::GetDeviceId>("GetDeviceId");
  type.StaticMethod<&GameUtil_quen::GetPlatform>("GetPlatform");
  type.StaticMethod<&GameUtil_quen::IsEditor>("IsEditor");
  type.StaticMethod<&GameUtil_quen::IsDebugBuild>("IsDebugBuild");
  type.StaticMethod<&GameUtil_quen::GetVersion>("GetVersion");
  type.StaticMethod<&GameUtil_quen::GetAppId>("GetAppId");
  type.StaticMethod<&GameUtil_quen::GetLocalPath>("GetLocalPath");
  type.StaticMethod<&GameUtil_quen::OpenURL>("OpenURL");
  type.StaticMethod<&GameUtil_quen::MailToUs>("MailToUs");
  type.StaticMethod<&GameUtil_quen::CheckIsQuen>("CheckIsQuen");
  type.StaticMethod<&GameUtil_quen::Vibrate>("Vibrate");
  type.StaticMethod<&GameUtil_quen::Copy>("Copy");
  type.StaticMethod<&GameUtil_quen::requestTrackingAuthorizationiOS>("requestTrackingAuthorizationiOS");
  type.StaticMethod<&GameUtil_quen::buglySetUserId>("buglySetUserId");
  type.StaticMethod<&GameUtil_quen::OpenLogPrint>("OpenLogPrint");
  type.StaticMethod<&GameUtil_quen::getTextureFormat>("getTextureFormat");
  type.StaticMethod<&GameUtil_quen::SendAFEvent>("SendAFEvent");
  type.StaticMethod<&GameUtil_quen::SendAFLevelEvent>("SendAFLevelEvent");
  type.StaticMethod<&GameUtil_quen::SendAFLevelNumber>("SendAFLevelEvent");
  type.StaticMethod<&GameUtil_quen::DeleteDownloadGameRes>("DeleteDownloadGameRes");
  type.StaticMethod<&GameUtil_quen::DeletePromotionCache>("DeletePromotionCache");
  type.StaticMethod<&GameUtil_quen::DeleteEventCache>("DeleteEventCache");
  type.StaticMethod<&GameUtil_quen::DeleteSlotSkinCache>("DeleteSlotSkinCache");
}

QUEN_DEFINE_TYPE(NativeToLua, "NativeToLua", engine::Behaviour) {
  type.StaticMethod<&NativeInstance>("getInstance");
  type.Event<&NativeToLua::UEvent>("UEvent");
  type.ScriptField<&NativeToLua::eventName>("eventName");
  type.Method<&NativeToLua::dispatchMessage>("dispatchMessage");
  type.Method<&NativeToLua::GetEventName>("GetEventName");
}

QUEN_DEFINE_TYPE(UpdateObject_quen, "UpdateObject_quen", engine::Behaviour) {
  type.StaticMethod<&UpdateInstance>("getInstance");
  type.Event<&UpdateObject_quen::UpdateEvent>("UpdateEvent");
}

QUEN_DEFINE_TYPE(TaskRunner_quen, "TaskRunner_quen", engine::Behaviour) {
  lua::AddNativeMethod(type.info(), "YieldAndCallback", &lua::Protected<&YieldAndCallback>);
}

QUEN_DEFINE_TAG_TYPE(TemplateLoader_quen, "TemplateLoader_quen") {
  type.StaticClass();
  type.StaticMethod<&TemplateLoader_quen::load>("load");
}

QUEN_DEFINE_TYPE(LoadingImage_quen, "LoadingImage_quen", engine::Behaviour) {
  type.Field<&LoadingImage_quen::LoadingIcon>("LoadingIcon");
}

QUEN_DEFINE_TYPE(ReLoadTableDemo_quen, "ReLoadTableDemo_quen", engine::Behaviour) {
  type.Method<&ReLoadTableDemo_quen::LoadTable>("LoadTable");
}

void CreateScriptUtilityObjects() {
  engine::GameObject::Create("NativeToLua")->AddComponent<NativeToLua>();
  engine::GameObject::Create("UpdateObject")->AddComponent<UpdateObject_quen>();
  engine::GameObject::Create("TaskRunner")->AddComponent<TaskRunner_quen>();
}


}  // namespace quen

namespace Vornic {
QUEN_DEFINE_TYPE(VnAsyncManager, "Vornic.VnAsyncManager", quen::engine::Behaviour) {
  type.StaticProperty<&quen::AsyncInstance>("Instance");
  type.Method<&VnAsyncManager::StopAllThreads>("StopAllThreads");
}
}  // namespace Vornic

namespace Vornkit {
QUEN_DEFINE_ROOT_TYPE(I18N, "Vornkit.I18N") {
  quen::lua::SetNativeConstructor(type.info(), &quen::lua::Protected<&quen::MakeI18N<I18N>>);
  type.ScriptField<&I18N::Translated>("Translated");
  type.ScriptField<&I18N::Origin>("Origin");
  type.Method<&I18N::ToString>("ToString");
  type.StaticMethod<&I18N::Str>("Str");
}
}  // namespace Vornkit

QUEN_DEFINE_TYPE(I18N, "I18N", Vornkit::I18N) {
  quen::lua::SetNativeConstructor(type.info(), &quen::lua::Protected<&quen::MakeI18N<I18N>>);
}
