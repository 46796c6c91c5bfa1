// Components that bind a scene object to a Lua script and forward the object's life-cycle moments
// to functions of the script's table:
//   LuaBehaviour         general purpose, with per-frame "Update" and "LateUpdate";
//   LuaUIViewBehaviour   a view whose outlets are filled into its table;
//   CocosStateBehaviour  reports state changes to one shared script.
// An empty LuaPath leaves a component unbound: every call does nothing. The table comes from a
// fresh run of the script (not the import cache); while LuaModule::CacheMode is off the first two
// run their script again before every call.
#pragma once

#include <string>
#include <vector>

#include "platform/core/object.h"
#include "platform/lua/call.h"
#include "platform/lua/ref.h"
#include "lua/ui_lua_outlet.h"

namespace quen::Vornkit {

using LuaArgs = std::vector<lua::LuaValue>;

// What the three components share: the path, the table and the call rules.
class LuaScriptedBehaviour : public engine::Behaviour {
  QUEN_REFLECT(LuaScriptedBehaviour)
 public:
  std::string LuaPath;
  lua::LuaRef _cacheTable;

  virtual void Init() { Reload(); }
  // Init and "Awake", once: from Create, or from the engine's creation callback when bound.
  void CreationStep();
  // Runs the script afresh and keeps its table; a result that is not a table raises and leaves
  // the table null.
  void Reload();
  // Keeps `table` (a table the script returned) as the component's table; a view fills its outlets
  // into it. What Reload does once the script has run, and what a live reload does.
  virtual void TakeTable(lua::LuaRef table) { _cacheTable = std::move(table); }
  // Null when unbound or when the table has no such field; raises "{path}: cannot get table!"
  // without a table and "{path}: {name} must be function!" for a field of another kind.
  lua::OptionalResults CallLuaFunction(const std::string& function, const LuaArgs& args);

  // The creation step: Init, then "Awake"(table, component). Only when bound.
  void Awake() override;
  void OnEnable() override { CallMoment("OnEnable"); }
  void Start() override { CallMoment("Start"); }
  void OnDisable() override { CallMoment("OnDisable"); }
  void OnDestroy() override { CallMoment("OnDestroy"); }

 protected:
  // Whether every call first runs the script again while CacheMode is off.
  virtual bool ReloadsWithoutCache() const { return true; }
  // A moment called with (table, component).
  void CallMoment(const char* function);
  // A moment called with no arguments; the nil lookup of an absent function is its only cost.
  void CallBare(const char* function);

 private:
  // The first steps of a call: false when unbound; reloads when due.
  bool PrepareCall();
  // Calls table[function](args pushed by `push`); `push` returns how many it pushed.
  template <class PushArgs>
  lua::OptionalResults Invoke(const char* function, PushArgs&& push);
  bool created_ = false;
};

class LuaBehaviour : public LuaScriptedBehaviour {
  QUEN_REFLECT(LuaBehaviour)
 public:
  // The object's LuaBehaviour with this path, or a new one bound to it.
  static LuaBehaviour* Create(engine::GameObject* attach, const std::string& luaPath);

  void Start() override { CallBare("Start"); }
  void Update() override { CallBare("Update"); }
  void LateUpdate() override { CallBare("LateUpdate"); }
};

class LuaUIViewBehaviour : public LuaScriptedBehaviour {
  QUEN_REFLECT(LuaUIViewBehaviour)
 public:
  bool FillByObjectName = true;  // an authoring aid only
  std::vector<Vornic::UI::OutletInfo> OutletInfos;

  static LuaUIViewBehaviour* Create(engine::GameObject* attach, const std::string& luaPath);
  void TakeTable(lua::LuaRef table) override;
  lua::LuaRef GetLuaTable() const { return _cacheTable; }
};

class CocosStateBehaviour : public LuaScriptedBehaviour {
  QUEN_REFLECT(CocosStateBehaviour)
 public:
  static constexpr const char* kDefaultPath = "Common/Components/CocosStateBehaviour";
  CocosStateBehaviour() { LuaPath = kDefaultPath; }
  lua::LuaRef getLuaCocosStateBehaviour() const { return _cacheTable; }

 protected:
  bool ReloadsWithoutCache() const override { return false; }
};


}  // namespace quen::Vornkit

namespace quen {

// Script helpers in the global namespace.
struct LuaBehaivourExtensions {
  static const engine::TypeInfo& StaticType();
  static Vornkit::LuaBehaviour* AddLuaComponent(engine::GameObject* gameObj, const std::string& luaPath);
  // table[funcName](args...) when that field holds a function (no implicit self); else null.
  static lua::OptionalResults CallFunc(const lua::LuaRef& luaTable, const std::string& funcName,
                                       const Vornkit::LuaArgs& args);
};

}  // namespace quen
