#include "platform/facebook/facebook_sdk.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "platform/base/log.h"
#include "platform/core/backend_slot.h"
#include "platform/core/runtime.h"

namespace quen::engine::facebook {
namespace {

RunLocal<DialogHook> g_dialog_hook;

bool TooDeep(const rapidjson::Value& root) {
  std::vector<std::pair<const rapidjson::Value*, int>> stack{{&root, 1}};
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (depth > kMaxJsonDepth) return true;
    if (v->IsObject())
      for (const auto& m : v->GetObject()) stack.emplace_back(&m.value, depth + 1);
    else if (v->IsArray())
      for (const auto& e : v->GetArray()) stack.emplace_back(&e, depth + 1);
  }
  return false;
}

bool SecretKey(std::string_view key) {
  for (std::string_view k : {"access_token", "token", "signed_request", "client_token", "app_secret", "api_secret",
                             "authentication", "dev_key", "signature", "input_token"})
    if (key == k) return true;
  return false;
}

void RedactValue(rapidjson::Value& v, rapidjson::Document::AllocatorType& a) {
  if (v.IsObject()) {
    for (auto& m : v.GetObject()) {
      if (m.value.IsString() && SecretKey({m.name.GetString(), m.name.GetStringLength()}))
        m.value.SetString("[redacted]", a);
      else
        RedactValue(m.value, a);
    }
  } else if (v.IsArray()) {
    for (auto& e : v.GetArray()) RedactValue(e, a);
  }
}

}  // namespace

Sdk& Sdk::Current() { return BackendSlot<Sdk>::Current("facebook"); }
Sdk* Sdk::Find() { return BackendSlot<Sdk>::Find(); }
void Sdk::Install(std::shared_ptr<Sdk> sdk) { BackendSlot<Sdk>::Install(std::move(sdk)); }

void SetDialogHook(DialogHook hook) { g_dialog_hook = std::move(hook); }
const DialogHook& CurrentDialogHook() { return g_dialog_hook.get(); }

double FloatAsDecimal(float value) {
  if (!std::isfinite(value)) return 0;
  return std::strtod(fmt::format("{}", value).c_str(), nullptr);
}

std::shared_ptr<rapidjson::Document> ParseJsonObject(std::string_view text, std::string* error) {
  auto doc = std::make_shared<rapidjson::Document>();
  doc->Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (doc->HasParseError()) {
    *error = fmt::format("not JSON ({} at offset {})", rapidjson::GetParseError_En(doc->GetParseError()),
                         doc->GetErrorOffset());
    return nullptr;
  }
  if (!doc->IsObject()) {
    *error = "not a JSON object";
    return nullptr;
  }
  if (TooDeep(*doc)) {
    *error = fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth);
    return nullptr;
  }
  return doc;
}

std::string RedactJson(std::string_view text) {
  std::string error;
  auto doc = ParseJsonObject(text, &error);
  if (!doc) return log::Redact(text);
  RedactValue(*doc, doc->GetAllocator());
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  doc->Accept(w);
  return log::Redact({out.GetString(), out.GetSize()});
}

}  // namespace quen::engine::facebook
