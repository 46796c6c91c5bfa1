// Feeds arbitrary text to rapidjson.decode; what decodes is encoded again (both ways of
// writing), and a decode failure must come back as nil and a message.
//
// Text with a NUL byte is a schema (before it) and a document (after it) instead: the schema is
// compiled (or refused with the module's own error), and the document, as a Document and as
// text, gets the same verdict; the decoded Lua value is validated too.
#include <cstdint>

#include <lua.hpp>

#include "fuzz/lua_modules/fuzz_lua.h"

namespace {

constexpr const char* kSetup = R"lua(
json = require "rapidjson"
function check_schema(schema_text, text)
  local ok, sd = pcall(json.SchemaDocument, schema_text)
  if not ok then
    assert(type(sd) == "string" and sd:find("rapidjson.SchemaDocument: ", 1, true), tostring(sd))
    return
  end
  local validator = json.SchemaValidator(sd)
  local made, doc = pcall(json.Document, text)
  if not made then
    assert(type(doc) == "string" and doc:find("rapidjson.Document: ", 1, true), tostring(doc))
    return
  end
  local valid, message = validator:validate(doc)
  assert(valid == true or (valid == false and type(message) == "string"), "true, or false and a message")
  assert(validator:validate(text) == valid, "text and Document get the same verdict")
  -- (A string given to validate is JSON text, so only other values go as Lua values.)
  local value = doc:get("")
  if type(value) ~= "string" then
    local done, verdict = pcall(validator.validate, validator, value)
    assert(done and type(verdict) == "boolean", tostring(verdict))
  end
  assert(json.Document(doc:stringify()):stringify() == doc:stringify(), "a document reads back as it was written")
end

function check(text)
  local zero = text:find("\0", 1, true)
  if zero then return check_schema(text:sub(1, zero - 1), text:sub(zero + 1)) end
  local v, err = json.decode(text)
  if v == nil then
    assert(type(err) == "string" and err:find("offset", 1, true), tostring(err))
    return
  end
  -- What decodes always encodes (encode raises otherwise, which is a finding).
  local sorted = {sort_keys = true}
  local s = json.encode(v, sorted)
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
