// Feeds arbitrary text to rapidjson.decode; what decodes is encoded again (both ways of
// writing), and a decode failure must come back as nil and a message.
#include <cstdint>

#include <lua.hpp>

#include "fuzz/lua_modules/fuzz_lua.h"

namespace {

constexpr const char* kSetup = R"lua(
json = require "rapidjson"
function check(text)
  local v, err = json.decode(text)
  if v == nil then
    assert(type(err) == "string" and err:find("offset", 1, true), tostring(err))
    return
  end
  local sorted = {sort_keys = true}
  local s, eerr = json.encode(v, sorted)
  if s == nil then
    assert(eerr:find("nesting", 1, true), eerr)
    return
  end
  assert(json.encode(json.decode(s), sorted) == s, "a second round gives the same text")
  assert(json.encode(v, {pretty = true}))
end
)lua";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lua_State* L = quen::fuzz::SharedState(kSetup);
  lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
  quen::fuzz::Check(L, 1);
  return 0;
}
