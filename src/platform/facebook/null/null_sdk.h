// A run without Facebook: initialisation ends unsuccessfully, every operation that has a result
// answers with an error, and events go nowhere.
#pragma once

#include "platform/facebook/facebook_sdk.h"

namespace quen::engine::facebook {

class NullSdk final : public Sdk {
 public:
  std::string_view name() const override { return "null"; }
  bool IsInitialized() const override { return false; }
  void Init(std::function<void()> on_complete, std::function<void(bool)> on_hide_application) override;
  void ActivateApp() override {}
  bool IsLoggedIn() const override { return false; }
  void LogInWithReadPermissions(std::vector<std::string> permissions, Callback done) override { Fail(std::move(done)); }
  void LogOut() override {}
  const AccessToken* CurrentAccessToken() const override { return nullptr; }
  void GraphGet(std::string path_and_query, Callback done) override { Fail(std::move(done)); }
  void LogAppEvent(std::string, std::optional<float>, Parameters) override {}
  void LogPurchase(float, std::string, Parameters) override {}
  void ShareLink(std::string, std::string, std::string, Callback done) override { Fail(std::move(done)); }
  void AppRequest(AppRequestArgs, Callback done) override { Fail(std::move(done)); }

 private:
  static void Fail(Callback done);
};

}  // namespace quen::engine::facebook
