// Facebook over the Graph API at a configured address (the public Graph, or a loopback double in
// tests and the demo), with the login, share and app-request dialogs as scene UI objects.
//
// Settings, section [Facebook]:
//   AppId, ClientToken        the application; without an AppId the SDK does not initialise
//   GraphUrl, ApiVersion      https://graph.facebook.com, v19.0
//   Timeout                   seconds per Graph exchange (30)
//   LoginOutcome              how a headless run answers the login dialog: allow, cancel or
//                             "error: <text>"; empty (the default) waits for the player's click
//   LoginToken                the access token the login yields (a test user's, a double's); the
//                             SDK checks it with the Graph's debug_token, which tells its user,
//                             permissions and expiry
//   LoginUserId, LoginPermissions, LoginExpiresIn   used when the Graph's check does not tell
//   ShareOutcome              posted, cancel or "error: <text>"
//   InviteOutcome, InviteRecipients, InviteRequestId   sent, cancel or "error: <text>"; who
// A test's dialog hook (facebook_sdk.h) answers before the settings.
//
// The access token is kept in the settings store with its user, permissions and expiry, and
// loaded again when the SDK initialises; the store's file is then readable by its owner only.
// A Graph error with code 190 (the token expired or was revoked) logs the player out. Tokens and
// the client token are registered with the log as secrets: no log line shows them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/facebook/facebook_sdk.h"

namespace quen::engine::facebook {

class DialogView;

struct GraphSettings {
  std::string app_id, client_token;
  std::string graph_url = "https://graph.facebook.com";
  std::string api_version = "v19.0";
  long timeout_ms = 30000;
  size_t max_answer_bytes = size_t{4} << 20;
  std::string login_outcome, login_token, login_user_id, login_permissions;
  int64_t login_expires_in = 0;
  std::string share_outcome;
  std::string invite_outcome, invite_recipients, invite_request_id;

  static GraphSettings FromConfig();
};

class GraphSdk final : public Sdk {
 public:
  explicit GraphSdk(GraphSettings settings);
  ~GraphSdk() override;

  std::string_view name() const override { return "graph"; }
  bool IsInitialized() const override { return initialized_; }
  void Init(std::function<void()> on_complete, std::function<void(bool)> on_hide_application) override;
  void ActivateApp() override;
  bool IsLoggedIn() const override;
  void LogInWithReadPermissions(std::vector<std::string> permissions, Callback done) override;
  void LogOut() override;
  const AccessToken* CurrentAccessToken() const override;
  void GraphGet(std::string path_and_query, Callback done) override;
  void LogAppEvent(std::string name, std::optional<float> value_to_sum, Parameters parameters) override;
  void LogPurchase(float amount, std::string currency, Parameters parameters) override;
  void ShareLink(std::string url, std::string title, std::string description, Callback done) override;
  void AppRequest(AppRequestArgs request, Callback done) override;

  // The dialog open now, if any (tests and tools click its buttons).
  DialogView* OpenDialog() const;

 private:
  using Answered = std::function<void(const DialogOutcome&)>;
  void Ask(const DialogRequest& request, Answered answered);
  std::optional<DialogOutcome> Scripted(const DialogRequest& request) const;
  DialogOutcome Clicked(const DialogRequest& request, bool accepted) const;
  void FinishLogin(const DialogOutcome& outcome, std::vector<std::string> requested, Callback done);
  void Get(std::string url, std::function<void(Result&)> done);
  void PostAppEvent(std::string event_json);
  std::string Base() const;
  std::string NextCallbackId();

  void LoadToken();
  void SaveToken();
  void ForgetToken();

  GraphSettings settings_;
  bool initialized_ = false;
  std::optional<AccessToken> token_;
  std::shared_ptr<DialogView> dialog_;
  int callback_id_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quen::engine::facebook
