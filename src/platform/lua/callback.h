// Lua functions held by native code, and the events scripts subscribe to.
#pragma once

#include <memory>

#include "platform/core/event.h"
#include "platform/lua/call.h"
#include "platform/lua/stack.h"

namespace quen::lua {

using engine::Event;

// A Lua function as the engine's ScriptFunction: held by reference while the handle lives;
// calling it follows the usual conventions (errors become LuaError).
class LuaFunction final : public engine::ScriptFunction {
 public:
  explicit LuaFunction(LuaRef fn) : fn_(std::move(fn)) {}
  const LuaRef& ref() const { return fn_; }
  void Call(engine::FunctionRef<int(engine::ScriptStack&)> push,
            engine::FunctionRef<void(engine::ScriptStack&, int first, int count)> take) override;
  bool SameAs(const engine::ScriptFunction& other) const override;

 private:
  LuaRef fn_;
};

// obj:Event(op, fn): op is "+" or "-".
int EventOperation(lua_State* L, Event& event, int index);

}  // namespace quen::lua
