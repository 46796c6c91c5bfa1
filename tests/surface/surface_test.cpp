// The script-visible surface against its lists, through the binding of the whole shell: every
// listed type resolves under CS by its name and namespace with every listed member reachable, no
// blacklisted member is, and the callback list decides which callback types take Lua functions.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lua/script_export_list.h"
#include "main/commands.h"
#include "platform/base/log.h"
#include "platform/core/script_callback.h"
#include "platform/core/type_info.h"
#include "platform/core/world.h"
#include "platform/lua/class_builder.h"
#include "platform/lua/env.h"
#include "tests/support/run_fixture.h"
#include "ui/ui_module.h"

namespace quen {
namespace {

using List = ScriptExportList_quen;

class SurfaceWalk : public test::RunFixture {
 protected:
  SurfaceWalk() : RunFixture(&cli::ShellTypes) {
    cli::BuildDefaultScene();
    engine::World::Get().RunFrame();  // the managers record their objects when they start
  }

  lua_State* L() { return lua::LuaEnv::Get().L(); }

  // CS.<name> is the class table of that very type.
  bool Resolves(std::string_view name) {
    lua_State* L = this->L();
    int top = lua_gettop(L);
    lua_getglobal(L, "CS");
    std::string part;
    std::istringstream parts{std::string(name)};
    while (std::getline(parts, part, '.')) {
      if (!lua_istable(L, -1)) break;
      lua_getfield(L, -1, part.c_str());
      lua_remove(L, -2);
    }
    bool ok = false;
    if (lua_istable(L, -1)) {
      lua_getfield(L, -1, "__typename");
      ok = lua_type(L, -1) == LUA_TSTRING && name == lua_tostring(L, -1);
    }
    lua_settop(L, top);
    return ok;
  }

  // "ok" or the error of running `code`.
  std::string Outcome(const std::string& code) {
    try {
      lua::LuaEnv::Get().Run(code, "script");
      return "ok";
    } catch (const std::exception& e) {
      return e.what();
    }
  }
};

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "\n  " + l;
  return out;
}

TEST_F(SurfaceWalk, EveryListedTypeAndMemberResolves) {
  const std::vector<std::pair<const char*, const std::vector<List::TypeEntry>*>> lists = {
      {"tween_lua_call_cs_list", &List::tween_lua_call_cs_list}, {"LuaCallNativeByRelfect", &List::LuaCallNativeByRelfect},
      {"LuaCallNativeList", &List::LuaCallNativeList},           {"LuaCallNativeListEngine", &List::LuaCallNativeListEngine},
      {"LuaCallNativeStruct", &List::LuaCallNativeStruct},       {"bound besides the lists", &List::AlsoBound}};
  std::vector<std::string> missing;
  for (const auto& [list, entries] : lists)
    for (const List::TypeEntry& entry : *entries) {
      if (!Resolves(entry.name)) {
        missing.push_back(std::string(entry.name) + " (" + list + "): the type does not resolve under CS");
        continue;
      }
      const engine::TypeInfo& type = *engine::TypeRegistry::Global().FindByFullName(entry.name);
      if (entries == &List::LuaCallNativeStruct && !type.IsValueType())
        missing.push_back(std::string(entry.name) + " (" + list + "): not a value type");
      for (std::string_view member : entry.members)
        if (lua::FindScriptMember(type, member) == lua::ScriptReach::None)
          missing.push_back(std::string(entry.name) + "." + std::string(member) + " (" + list + "): no such member");
    }
  EXPECT_TRUE(missing.empty()) << missing.size() << " listed names do not resolve:" << Lines(missing);
}

TEST_F(SurfaceWalk, BlacklistedMembersAreAbsent) {
  std::vector<std::string> present;
  for (const List::BlackListEntry& entry : List::BlackList) {
    if (!Resolves(entry.type)) continue;
    const engine::TypeInfo& type = *engine::TypeRegistry::Global().FindByFullName(entry.type);
    if (lua::FindScriptMember(type, entry.member) == lua::ScriptReach::None) continue;
    bool listed_overload_only = !entry.params.empty();
    bool hit = !listed_overload_only;
    // With parameter types, only the overload of exactly those is left out.
    for (const engine::TypeInfo* t = &type; t && !hit; t = t->Base())
      for (const auto* members : {&t->instance_members, &t->static_members})
        if (auto it = members->find(entry.member); it != members->end())
          for (const engine::ScriptOverload& o : it->second.overloads) {
            std::vector<std::string_view> names;
            std::vector<std::string> made;
            for (auto name : o.params) made.push_back(name());
            for (const std::string& m : made) names.push_back(m);
            hit = hit || names == entry.params;
          }
    if (hit) present.push_back(std::string(entry.type) + "." + std::string(entry.member));
  }
  EXPECT_TRUE(present.empty()) << "blacklisted members scripts still reach:" << Lines(present);
}

TEST_F(SurfaceWalk, ListsNameEachEntryOnceAndTheNamespaceHelperFindsALibrarysTypes) {
  std::set<std::string_view> seen;
  for (const List::TypeEntry& e : List::LuaCallNativeList) EXPECT_TRUE(seen.insert(e.name).second) << e.name;
  EXPECT_TRUE(List::LuaCallNativeUI().empty());
  EXPECT_EQ(List::GetLuaCallNativeList(), nullptr);
  // The library that declares the window module: its types under Vornic.*, in its table's order.
  const engine::TypeInfo* module = engine::TypeRegistry::Global().FindByFullName("Vornic.UI.UIModule");
  ASSERT_NE(module, nullptr);
  std::vector<std::string> names;
  for (const engine::TypeInfo* t : List::AddNameSpaceClass(cli::ShellTypes(), *module, "Vornic")) names.push_back(t->FullName());
  EXPECT_NE(std::find(names.begin(), names.end(), "Vornic.UI.UIModule"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "Vornkit.LuaUIController"), names.end());
  for (const std::string& n : names) EXPECT_EQ(n.rfind("Vornic.", 0), 0u) << n;
}

TEST_F(SurfaceWalk, ALuaFunctionBecomesOnlyAListedCallbackType) {
  ASSERT_TRUE(engine::ScriptCallbacksRestricted());
  // Listed: the window module's callback (a controller with its arguments), and a plain action.
  EXPECT_EQ(Outcome("CS.Vornic.UI.UIModule.Instance:CallUI('Nowhere', function(c, args) end)"), "ok");
  EXPECT_EQ(Outcome("CS.Vornic.UI.UIController.CallUI(CS.Vornic.UI.UIController, function(c, args) end)"), "ok");
  // Not listed: a texture loader's action, an action on one controller, a controller class's callback.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"CS.DownloadMng_quen.getInstance():LoadImage('a.png', function(t) end)", "Action<Engine.Texture2D>"},
      {"CS.Vornic.UI.UIModule.OnInitEvent = function(c) end", "Action<Vornic.UI.UIController>"},
      {"CS.Vornic.UI.UIController.CallUI(CS.Vornkit.LuaUIController, function(c, args) end)",
       "Action<Vornkit.LuaUIController, any[]>"},
  };
  for (const auto& [code, type] : refused) {
    std::string outcome = Outcome(code);
    EXPECT_NE(outcome.find(type + " is not a callback type scripts may implement: add it to the callback list"),
              std::string::npos)
        << code << "\n" << outcome;
  }
  EXPECT_FALSE(static_cast<bool>(Vornic::UI::UIModule::OnInitEvent.get())) << "a refused function is not kept";
}

TEST_F(SurfaceWalk, MembersAddedForTheListWorkFromScripts) {
  log::Capture log;
  EXPECT_EQ(Outcome(R"(
    local c = CS.GameServiceClient_quen.Instance
    local request = CS.Sfs2X.Requests.ExtensionRequest("hb", CS.Sfs2X.Entities.Data.SFSObject())
    assert(c:SendMessage(request, "hb", 0) == false, "not connected: not sent")
    assert(c:SendMessage(nil, "none", 0) == false)
    c:OnWarnMessage(CS.Sfs2X.Logging.LoggerEvent("a warning of the library"))
    c:OnInfoMessage(CS.Sfs2X.Logging.LoggerEvent("said"))
    assert(c.NetStatus == CS.NetStatus.IsConnectLost)
    assert(CS.LoadLuaFiles_quen.luaEnv == CS.Vornkit.LuaModule.Instance.ENV)
    local dm = CS.DownloadMng_quen.getInstance()
    assert(dm._path == "/Resources")
    assert(not pcall(function() dm._path = "/../../elsewhere" end), "the download folder is not the scripts' to move")
    assert(dm:DownloadItemAction("http://127.0.0.1:9/", nil) ~= nil)
  )"),
            "ok");
  engine::World::Get().RunFrame();
  EXPECT_TRUE(log.Contains("OnSendMsgError cmd = hb, reason = Connect Invalid for SendMessage!!"));
  EXPECT_TRUE(log.Contains(log::Level::Error, "none"));
  EXPECT_TRUE(log.Contains(log::Level::Info, "a warning of the library"));
  EXPECT_TRUE(log.Contains(log::Level::Error, "http://127.0.0.1:9/"));
}

// Not a check: the list of script-reachable operations whose callback type the callback list does
// not hold, for the people who keep the list.
TEST_F(SurfaceWalk, OperationsWithCallbackTypesOutsideTheList) {
  std::set<std::string> outside;
  for (const engine::TypeInfo* t : engine::TypeRegistry::Global().All()) {
    if (!t->script_visible) continue;
    for (const auto* members : {&t->instance_members, &t->static_members})
      for (const auto& [name, m] : *members) {
        if (m.callback_type && !engine::ScriptCallbackAllowed(m.callback_type()))
          outside.insert(t->FullName() + "." + name + " (field): " + m.callback_type());
        for (const engine::ScriptOverload& o : m.overloads)
          for (size_t i = 0; i < o.callbacks.size(); ++i)
            if (o.callbacks[i] && !engine::ScriptCallbackAllowed(o.callbacks[i]()))
              outside.insert(t->FullName() + "." + name + " (argument " + std::to_string(i + 1) + "): " + o.callbacks[i]());
      }
  }
  std::string lines;
  for (const std::string& l : outside) lines += "  " + l + "\n";
  std::printf("callback types outside the callback list (%zu):\n%s", outside.size(), lines.c_str());
  RecordProperty("outside", static_cast<int>(outside.size()));
}

}  // namespace
}  // namespace quen
