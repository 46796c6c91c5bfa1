// Runs the server clients against the development server's "casino" zone on loopback, with the
// world on the virtual clock, and records what the scripts are told.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lua/lua_module.h"
#include "net/game_service_client.h"
#include "net/net_types.h"
#include "net/service_client_for_test.h"
#include "platform/core/world.h"
#include "platform/base/log.h"
#include "platform/lua/env.h"
#include "tools/devserver/config.h"
#include "tools/devserver/server.h"
#include "tests/support/run_fixture.h"

namespace quen::net::testing {

inline devserver::ServerConfig CasinoConfig() {
  auto c = devserver::LoadConfig(std::string(QUEN_SOURCE_DIR) + "/src/net/devzone/casino.json");
  c.tcp_port = 0;
  c.ws_port = 0;
  c.websocket = false;
  c.idle_timeout_seconds = 0;
  return c;
}

// The scripts' "GameServiceClient" table: it keeps every table it is told, each flattened to one
// line of sorted key=value pairs (bytes as hex), so tests compare text.
inline constexpr const char* kRecorderScript = R"lua(
local function flat(t)
  local keys = {}
  for k in pairs(t) do keys[#keys + 1] = k end
  table.sort(keys)
  local parts = {}
  for _, k in ipairs(keys) do
    local v = t[k]
    if type(v) == "table" then
      v = "{" .. flat(v) .. "}"
    elseif type(v) == "string" and k == "data" then
      v = "0x" .. v:gsub(".", function(c) return string.format("%02x", c:byte()) end)
    else
      v = tostring(v)
    end
    parts[#parts + 1] = k .. "=" .. v
  end
  return table.concat(parts, ",")
end
GameServiceClient = { told = {} }
function GameServiceClient:OnReceiveReponse(t)
  assert(self == GameServiceClient)
  self.told[#self.told + 1] = flat(t)
end
)lua";

class NetTest : public test::RunFixture {
 protected:
  NetTest() : RunFixture(&NetTypes) {}
  void SetUp() override {
    engine::World::Get().SetClock(engine::ClockMode::Virtual, 1.0 / 60);
    lua::LuaEnv::Get().Run(kRecorderScript, "recorder");
    server_ = std::make_unique<devserver::DevServer>(CasinoConfig());
    server_->Start();
  }
  void TearDown() override {
    engine::World::Get().Clear();
    server_->Stop();
  }

  uint16_t Port() const { return server_->TcpPort(); }

  template <class C>
  C* MakeClient(const std::string& name = "Net") {
    return engine::GameObject::Create(name)->AddComponent<C>();
  }

  // A new client in an emptied world, with nothing told yet (for runs repeated in one test).
  GameServiceClient_quen* FreshClient() {
    engine::World::Get().Clear();
    lua::LuaEnv::Get().Run("GameServiceClient.told = {}", "reset");
    return MakeClient<GameServiceClient_quen>();
  }

  static void Frame() { engine::World::Get().RunFrame(); }
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  // Runs frames until the condition holds, pausing a little between frames so that the network
  // can answer; fails the test after a few seconds of real time.
  static bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "condition not reached in time";
        return false;
      }
      Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Lets the server's answers reach the client's queue without running a frame.
  static void Settle(std::chrono::milliseconds d = std::chrono::milliseconds(150)) { std::this_thread::sleep_for(d); }

  // What the scripts were told, in order.
  static int ToldCount() { return static_cast<int>(Eval<lua_Integer>("return #GameServiceClient.told")); }
  static std::string Told(int i) { return Eval<std::string>("return GameServiceClient.told[" + std::to_string(i + 1) + "] or ''"); }
  static std::string LastTold() { return Eval<std::string>("return GameServiceClient.told[#GameServiceClient.told] or ''"); }
  static bool WasTold(const std::string& line) {
    for (int i = 0; i < ToldCount(); ++i)
      if (Told(i) == line) return true;
    return false;
  }
  bool WaitTold(const std::string& line) {
    return RunUntil([&] { return WasTold(line); });
  }

  template <class T>
  static T Eval(const std::string& code) {
    lua_State* L = lua::LuaEnv::Get().L();
    int n = lua::LuaEnv::Get().Run(code, "test");
    T v{};
    if constexpr (std::is_same_v<T, std::string>) {
      size_t len = 0;
      const char* s = lua_tolstring(L, -n, &len);
      v = s ? std::string(s, len) : std::string();
    } else if constexpr (std::is_same_v<T, bool>) {
      v = lua_toboolean(L, -n);
    } else {
      v = static_cast<T>(lua_tointeger(L, -n));
    }
    lua_pop(L, n);
    return v;
  }

  // Connects and logs in; true when both were told to the scripts.
  bool ConnectAndLogin(GameServiceClient_quen* c, const std::string& name) {
    c->ConnectToServer(0, "127.0.0.1", Port(), false);
    if (!RunUntil([&] { return c->GetNetStatus() == NetStatus::IsConnected; })) return false;
    int before = ToldCount();
    c->RequestLogin(name, "", "casino", nullptr);
    // The login's table, among whatever else is told after the request (a late event of an
    // earlier connection may come after it when the machine is slow).
    return RunUntil([&] {
      if (c->GetNetStatus() != NetStatus::IsLogined) return false;
      for (int i = before; i < ToldCount(); ++i) {
        std::string t = Told(i);
        if (t.find("cmd=Login") == 0 && t.find("userId=" + name) != std::string::npos) return true;
      }
      return false;
    });
  }

  std::unique_ptr<devserver::DevServer> server_;
};

}  // namespace quen::net::testing
