// The Lua window controller: binds a window to the script "UI/{template}/{template}" and forwards
// the window's moments to that script's table.
//
// The script returns a table; an optional "new"(controller) returns an instance table; "OnInit"
// (table, controller) is required, "OnOpen"(table, args...) and "OnClose"(table) are optional.
// Every OnInit, OnOpen and OnClose binds again: import (cached while LuaModule::CacheMode is on),
// "new", outlets, the field "Controller", "OnInit"; then the moment's own function.
#pragma once

#include <string>

#include "platform/lua/ref.h"
#include "ui/ui_controller.h"

namespace quen::Vornkit {

class LuaUIController : public Vornic::UI::UIController {
  QUEN_REFLECT(LuaUIController)
 public:
  using UIArgs = Vornic::UI::UIArgs;

  UIArgs LastOnOpenArgs;
  lua::LuaRef _luaTable;

  std::string UILuaPath() const;
  virtual bool IsCachedLuaTable() const;

  void OnInit() override;
  void OnOpen(const UIArgs& args) override;
  void OnClose() override;

  // Imports the script and binds the table; false (with a warning when showWarn) when the script
  // is missing. A script that returns no table, a "new" that returns none, or a table without
  // "OnInit" raises.
  bool CheckInitScript(bool showWarn);
  void ClearLuaTableCache();
  void SetOutlet(const lua::LuaRef& table);
  void SetOutlet_Slua(const lua::LuaRef& table);

  using UIController::GetControl;
  // By type name: "GameObject" (or its full name) returns the scene object, any other name the
  // component of that type. Not found: null and a warning when isLog.
  engine::Object* GetControl(const std::string& typeName, const std::string& uri, engine::Transform* findTrans,
                             bool isLog);
};


}  // namespace quen::Vornkit
