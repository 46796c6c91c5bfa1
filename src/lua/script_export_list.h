// The script-visible surface as data: which native types scripts may call (and, for the system's
// own types, every member they reach on them), which callback types scripts may supply Lua
// functions for, which value types cross by value, and which members are left out.
//
// The binding itself exposes every declared type; these lists are what it must offer at the least,
// checked by the surface walk (tests/surface), and the callback list is enforced in every run that
// declares the Lua layer: a Lua function offered for a callback type outside NativeCallLuaList and
// NativeCallLuaByReflec is refused with an error naming the type (platform/core/script_callback.h).
//
// Names are those scripts use: types as under CS ("Vornic.UI.UIModule", "GameUtil_quen"), callback
// types as script_callback.h names them ("Action<int, Engine.Transform>").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/type_info.h"
#include "platform/core/type_table.h"

namespace quen {

struct ScriptExportList_quen {
  // A type scripts call: its script name, what it is and, for the system's own types, the members
  // (fields, properties, methods, events; instance or class-level) that must be reachable on it.
  struct TypeEntry {
    std::string_view name;
    std::string_view kind;
    std::vector<std::string_view> members;
  };
  // A callback type scripts may implement with a Lua function.
  struct CallbackEntry {
    std::string_view name;
    std::string_view kind;
  };
  // A member left out: its type, its name and, for one overload only, its parameter types.
  struct BlackListEntry {
    std::string_view type;
    std::string_view member;
    std::vector<std::string_view> params;
  };
  // A kind of type a list calls for that this shell does not bind, and why. Kept apart from the
  // lists so that everything listed can be checked to resolve.
  struct Unbound {
    std::string_view list;
    std::string_view kind;
    std::string_view reason;
  };

  static const std::vector<TypeEntry> tween_lua_call_cs_list;
  static const std::vector<CallbackEntry> NativeCallLuaList;
  static const std::vector<CallbackEntry> NativeCallLuaByReflec;
  static const std::vector<TypeEntry> LuaCallNativeByRelfect;
  static const std::vector<TypeEntry> LuaCallNativeList;
  static const std::vector<TypeEntry> LuaCallNativeListEngine;
  static const std::vector<TypeEntry> LuaCallNativeStruct;
  static const std::vector<BlackListEntry> BlackList;
  // Bound besides the lists: the Lua module, and the interfaces bound to Lua global tables
  // (reached by scripts as their own tables, not under CS).
  static const std::vector<TypeEntry> AlsoBound;
  static const std::vector<std::string_view> BoundInterfaces;
  static const std::vector<Unbound> NotBound;

  // A new empty list on every read.
  static std::vector<const engine::TypeInfo*> LuaCallNativeUI() { return {}; }
  // No list.
  static const std::vector<const engine::TypeInfo*>* GetLuaCallNativeList() { return nullptr; }
  // Every script-visible type of the library that declares `of` (as listed by its type table,
  // found below `top`) whose namespace is not empty and whose first dot-separated part is
  // `namespaceName`, in the table's order. Empty when no table below `top` lists `of`.
  static std::vector<const engine::TypeInfo*> AddNameSpaceClass(const engine::TypeTable& top,
                                                                const engine::TypeInfo& of,
                                                                std::string_view namespaceName);
  template <class T>
  static std::vector<const engine::TypeInfo*> AddNameSpaceClass(const engine::TypeTable& top,
                                                                std::string_view namespaceName) {
    return AddNameSpaceClass(top, T::StaticType(), namespaceName);
  }

  // The callback types scripts may supply functions for: NativeCallLuaList and NativeCallLuaByReflec.
  static std::vector<std::string> CallbackTypes();
  // Makes the callback list the rule of the current run (the Lua layer's start does this).
  static void RestrictCallbacks();
};

}  // namespace quen
