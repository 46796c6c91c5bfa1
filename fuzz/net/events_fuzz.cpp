// Server data of any shape through the client's event handlers: a decoded data object becomes an
// extension response's parameters, a user's variables and a room's variables, and each queued
// event kind is dispatched with it. Nothing may crash; every table still reaches the scripts.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/game_service_client.h"
#include "net/net_types.h"
#include "platform/core/runtime.h"
#include "platform/core/world.h"
#include "platform/base/log.h"
#include "platform/lua/env.h"
#include "platform/sfs/codec.h"

namespace {

using namespace quen;

GameServiceClient_quen* Client() {
  // One run for the whole fuzzing process.
  static engine::Runtime runtime;
  static GameServiceClient_quen* client = [] {
    log::SetStderrEnabled(false);
    engine::DeclareTypes(NetTypes());
    lua::LuaEnv::Get().Run("GameServiceClient = { n = 0 } function GameServiceClient:OnReceiveReponse(t) self.n = self.n + 1 end", "sink");
    auto* c = engine::GameObject::Create("Net")->AddComponent<GameServiceClient_quen>();
    c->iClient = GameServiceClient_quen::IGameServiceClient(lua::LuaInterface::BindGlobal("GameServiceClient"));
    c->luaEnv = true;
    return c;
  }();
  return client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sfs::ObjectPtr obj;
  try {
    obj = sfs::SFSObject::FromBinary({data, size});
  } catch (const std::exception&) {
    return 0;
  }
  GameServiceClient_quen* c = Client();
  auto user = std::make_shared<sfs::User>(7, "u", size % 2 == 0);
  auto room = std::make_shared<sfs::Room>(3, "r", "g");
  std::vector<std::string> names;
  for (const auto& [key, value] : obj->Entries()) {
    sfs::Variable v(key, value);
    user->SetVariable(v);
    room->SetVariable(v);
    names.push_back(key);
  }
  room->AddUser(user);
  user->SetPlayerId(room->Id(), 1);
  c->m_lastJoinedRoom = (size % 3 == 0) ? nullptr : room;
  for (int kind = 0; kind < 12; ++kind) {
    sfs::Event e(sfs::EventType::ExtensionResponse);
    e.Set("params", obj);
    e.Set("cmd", std::string("x"));
    e.Set("user", user);
    e.Set("sender", user);
    e.Set("room", room);
    e.Set("changedVars", names);
    e.Set("message", std::string("m"));
    c->dispatchMessage(kind, e);
  }
  (void)c->GetRoomVariable(names);
  (void)c->GetUserInfoById("u");
  (void)c->GetPlayerInfoById(1);
  return 0;
}
