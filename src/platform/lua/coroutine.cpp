#include "platform/lua/coroutine.h"

#include "platform/core/world.h"
#include "platform/lua/class_builder.h"
#include "platform/lua/lua_types.h"

namespace quen::lua {
namespace {

std::shared_ptr<YieldRequest> MakeRealtime(double s) {
  auto r = std::make_shared<YieldRequest>();
  r->kind = YieldRequest::Realtime;
  r->seconds = s;
  return r;
}
std::shared_ptr<YieldRequest> MakeSeconds(double s) {
  auto r = std::make_shared<YieldRequest>();
  r->seconds = s;
  return r;
}
std::shared_ptr<YieldRequest> MakeEndOfFrame() {
  auto r = std::make_shared<YieldRequest>();
  r->kind = YieldRequest::EndOfFrame;
  return r;
}

int NewRealtime(lua_State* L) {
  Push(L, MakeRealtime(Read<double>(L, 2)));
  return 1;
}
int NewSeconds(lua_State* L) {
  Push(L, MakeSeconds(Read<double>(L, 2)));
  return 1;
}
int NewEndOfFrame(lua_State* L) {
  Push(L, MakeEndOfFrame());
  return 1;
}


// behaviour:StartCoroutine(fn) runs fn as a task owned by the behaviour.
int StartCoroutine(lua_State* L) {
  auto* b = CheckObject<engine::Behaviour>(L, 1, false);
  if (lua_type(L, 2) == LUA_TUSERDATA) {
    auto* prepared = CheckObject<PreparedTask>(L, 2, false);
    auto task = prepared->Take();
    if (!task) throw std::runtime_error("StartCoroutine: this task has been started already");
    Push(L, std::make_shared<TaskProxy>(b->StartTask(std::move(*task))));
    return 1;
  }
  if (lua_type(L, 2) != LUA_TFUNCTION) throw ArgError(L, 2, "function or prepared task");
  auto ref = b->StartTask(RunLuaCoroutine(LuaRef::FromStack(L, 2)));
  Push(L, std::make_shared<TaskProxy>(ref));
  return 1;
}

int StopAllCoroutines(lua_State* L) {
  CheckObject<engine::Behaviour>(L, 1, false)->StopAllTasks();
  return 0;
}

// CS.Engine.Coroutine.Start(fn): a task of the run itself, owned by nothing.
int StartGlobal(lua_State* L) {
  if (lua_type(L, 1) != LUA_TFUNCTION) throw ArgError(L, 1, "function");
  auto ref = engine::World::Get().tasks().Start(RunLuaCoroutine(LuaRef::FromStack(L, 1)));
  Push(L, std::make_shared<TaskProxy>(ref));
  return 1;
}

}  // namespace

QUEN_DEFINE_ROOT_TYPE(YieldRequest, "Engine.YieldInstruction") {}
QUEN_DEFINE_TAG_TYPE(RealtimeTag, "Engine.WaitForSecondsRealtime") { SetNativeConstructor(type.info(), &Protected<&NewRealtime>); }
QUEN_DEFINE_TAG_TYPE(SecondsTag, "Engine.WaitForSeconds") { SetNativeConstructor(type.info(), &Protected<&NewSeconds>); }
QUEN_DEFINE_TAG_TYPE(EndOfFrameTag, "Engine.WaitForEndOfFrame") { SetNativeConstructor(type.info(), &Protected<&NewEndOfFrame>); }
QUEN_DEFINE_TAG_TYPE(CoroutineTag, "Engine.Coroutine") {
  AddNativeStatic(type.info(), "Start", &Protected<&StartGlobal>, "fun(fn: fun()): Engine.TaskHandle");
}

QUEN_DEFINE_ROOT_TYPE(PreparedTask, "Engine.PreparedTask") { type.Property<&PreparedTask::started>("started"); }

QUEN_DEFINE_ROOT_TYPE(TaskProxy, "Engine.TaskHandle") {
  type.Property<&TaskProxy::running>("running");
  type.Method<&TaskProxy::Stop>("Stop");
}

void InstallCoroutineMembers() {
  // Behaviours start Lua coroutines too.
  const engine::TypeInfo& b = engine::Behaviour::StaticType();
  AddNativeMethod(b, "StartCoroutine", &Protected<&StartCoroutine>, "fun(self, fn: fun() | Engine.PreparedTask): Engine.TaskHandle");
  AddNativeMethod(b, "StopAllCoroutines", &Protected<&StopAllCoroutines>, "fun(self)");
}

engine::Task RunLuaCoroutine(LuaRef fn) {
  lua_State* L = LuaEnv::Get().L();
  lua_State* co = lua_newthread(L);
  LuaRef thread = LuaRef::Pop(L);  // keeps the coroutine alive while the task runs
  fn.Push(co);
  int nargs = 0;
  for (;;) {
    int nres = 0;
    int status = lua_resume(co, L, nargs, &nres);
    nargs = 0;
    if (status == LUA_OK) co_return;
    if (status != LUA_YIELD) {
      LuaEnv& env = LuaEnv::Get();
      std::string message = lua_tostring(co, -1) ? lua_tostring(co, -1) : "error in coroutine";
      std::string traceback = env.TracebackOf(L, co, message, 0);
      throw LuaError(env.Readable(std::move(message)), env.Readable(std::move(traceback)), co);
    }
    // What did it yield?
    if (nres == 0 || lua_isnil(co, -nres)) {
      lua_pop(co, nres);
      co_await engine::NextFrame{};
      continue;
    }
    int first = lua_gettop(co) - nres + 1;
    if (lua_type(co, first) == LUA_TNUMBER) {
      double s = lua_tonumber(co, first);
      lua_pop(co, nres);
      co_await engine::WaitForSeconds{s};
      continue;
    }
    Proxy* p = ToProxy(co, first);
    if (p && p->type->IsA(YieldRequest::StaticType())) {
      auto* r = static_cast<YieldRequest*>(p->ptr);
      auto kind = r->kind;
      double s = r->seconds;
      lua_pop(co, nres);
      if (kind == YieldRequest::Realtime)
        co_await engine::WaitForSecondsRealtime{s};
      else if (kind == YieldRequest::EndOfFrame)
        co_await engine::WaitForEndOfFrame{};
      else
        co_await engine::WaitForSeconds{s};
      continue;
    }
    if (p && p->type->IsA(TaskProxy::StaticType())) {
      auto hold = std::static_pointer_cast<TaskProxy>(p->hold);
      lua_pop(co, nres);
      engine::WaitWhile running{[hold] { return hold && hold->running(); }};  // named: see task.h
      co_await running;
      continue;
    }
    lua_pop(co, nres);
    co_await engine::NextFrame{};
  }
}

}  // namespace quen::lua
