#include "platform/lua/lua_types.h"

#include "platform/core/core_types.h"
#include "platform/lua/coroutine.h"

namespace quen::lua {

void InstallLuaMembers();  // bind.cpp

const engine::TypeTable& LuaTypes() {
  static const engine::TypeTable table{
      "lua",
      {&engine::CoreTypes},
      {&YieldRequest::StaticType, &RealtimeTag::StaticType, &SecondsTag::StaticType, &EndOfFrameTag::StaticType,
       &CoroutineTag::StaticType, &TaskProxy::StaticType, &PreparedTask::StaticType},
      &InstallLuaMembers,
  };
  return table;
}

}  // namespace quen::lua
