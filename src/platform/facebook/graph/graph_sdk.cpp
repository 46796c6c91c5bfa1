#include "platform/facebook/graph/graph_sdk.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/core/prefs.h"
#include "platform/core/task.h"
#include "platform/facebook/graph/graph_dialog.h"
#include "platform/http/http_client.h"

namespace quen::engine::facebook {
namespace {

namespace fs = std::filesystem;
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

constexpr const char* kTokenKey = "Quen.Facebook.AccessToken";
constexpr const char* kUserKey = "Quen.Facebook.UserId";
constexpr const char* kPermissionsKey = "Quen.Facebook.Permissions";
constexpr const char* kExpiresKey = "Quen.Facebook.Expires";
constexpr const char* kAnonKey = "Quen.Facebook.AnonId";
constexpr int64_t kDefaultTokenSeconds = 60 * 24 * 3600;

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ',';
    out += p;
  }
  return out;
}

void String(JsonWriter& w, std::string_view text) { w.String(text.data(), static_cast<rapidjson::SizeType>(text.size())); }

// "allow" / "cancel" / "error: text" as a dialog's outcome; nothing for an empty setting.
std::optional<DialogOutcome> ParseOutcome(std::string_view setting) {
  if (setting.empty()) return std::nullopt;
  DialogOutcome o;
  if (setting == "cancel" || setting == "cancelled") {
    o.choice = DialogOutcome::Choice::Cancel;
  } else if (setting.rfind("error", 0) == 0) {
    o.choice = DialogOutcome::Choice::Error;
    std::string_view text = setting.substr(5);
    while (!text.empty() && (text.front() == ':' || text.front() == ' ')) text.remove_prefix(1);
    o.error = text.empty() ? "the dialog failed" : std::string(text);
  } else if (setting == "allow" || setting == "accept" || setting == "posted" || setting == "sent" || setting == "ok") {
    o.choice = DialogOutcome::Choice::Accept;
  } else {
    log::Errorf("[facebook] '{}' is not a dialog outcome (allow, posted, sent, cancel or \"error: <text>\"); "
                "the dialog waits for the player",
                setting);
    return std::nullopt;
  }
  return o;
}

// The characters of a Graph path and query that an address cannot carry as they are (the path
// comes with its query already in address form: '%', '&' and '=' keep their meaning).
std::string SafePath(std::string_view path) {
  std::string out = path.empty() || path.front() != '/' ? "/" : "";
  return out + http::PercentEncode(path, [](unsigned char c) {
           return c > 0x20 && c < 0x7f && c != '#' && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' &&
                  c != '`' && c != '{' && c != '|' && c != '}';
         });
}

// A Graph answer as a result: the error of the exchange, of the answer's "error" object or of
// its status, or a JSON object that could not be read.
Result ReadAnswer(const http::Response& r) {
  Result out;
  if (!r.error.empty()) {
    out.error = r.error;
    return out;
  }
  out.raw = r.body;
  std::string problem;
  auto doc = ParseJsonObject(r.body, &problem);
  out.json = doc;
  const rapidjson::Value* error = nullptr;
  if (doc) {
    auto it = doc->FindMember("error");
    if (it != doc->MemberEnd() && it->value.IsObject()) error = &it->value;
  }
  if (error) {
    auto message = error->FindMember("message");
    auto code = error->FindMember("code");
    if (code != error->MemberEnd() && code->value.IsInt64()) out.graph_error_code = code->value.GetInt64();
    out.error = message != error->MemberEnd() && message->value.IsString() ? message->value.GetString()
                                                                           : http::StatusText(r.status);
  } else if (r.status >= 400 || r.status < 200) {
    out.error = http::StatusText(r.status);
  } else if (!doc) {
    out.error = "malformed Graph answer: " + problem;
  }
  return out;
}

std::shared_ptr<const rapidjson::Document> Parsed(const std::string& raw) {
  std::string ignored;
  return ParseJsonObject(raw, &ignored);
}

DialogOutcome Failure(std::string error) {
  DialogOutcome o;
  o.choice = DialogOutcome::Choice::Error;
  o.error = std::move(error);
  return o;
}

// What a dialog answers, raw text included: cancelled and failed alike for every dialog; the
// members of an accepted one are `accepted`'s to write. The callback id comes last.
Result DialogResult(const DialogOutcome& o, const std::string& callback_id,
                    const std::function<void(JsonWriter&)>& accepted) {
  Result r;
  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  if (o.choice == DialogOutcome::Choice::Cancel) {
    r.cancelled = true;
    w.Key("cancelled");
    w.Bool(true);
  } else if (o.choice == DialogOutcome::Choice::Error) {
    r.error = o.error;
    w.Key("error");
    String(w, o.error);
  } else if (accepted) {
    accepted(w);
  }
  w.Key("callback_id");
  String(w, callback_id);
  w.EndObject();
  r.raw.assign(out.GetString(), out.GetSize());
  r.json = Parsed(r.raw);
  return r;
}

}  // namespace

GraphSettings GraphSettings::FromConfig() {
  auto& c = framework::Config::Global();
  GraphSettings s;
  s.app_id = c.GetString("Facebook", "AppId");
  s.client_token = c.GetString("Facebook", "ClientToken");
  s.graph_url = c.GetString("Facebook", "GraphUrl", s.graph_url);
  while (!s.graph_url.empty() && s.graph_url.back() == '/') s.graph_url.pop_back();
  s.api_version = c.GetString("Facebook", "ApiVersion", s.api_version);
  s.timeout_ms = static_cast<long>(c.GetDouble("Facebook", "Timeout", 30) * 1000);
  s.login_outcome = c.GetString("Facebook", "LoginOutcome");
  s.login_token = c.GetString("Facebook", "LoginToken");
  s.login_user_id = c.GetString("Facebook", "LoginUserId");
  s.login_permissions = c.GetString("Facebook", "LoginPermissions");
  s.login_expires_in = c.GetInt("Facebook", "LoginExpiresIn", 0);
  s.share_outcome = c.GetString("Facebook", "ShareOutcome");
  s.invite_outcome = c.GetString("Facebook", "InviteOutcome");
  s.invite_recipients = c.GetString("Facebook", "InviteRecipients");
  s.invite_request_id = c.GetString("Facebook", "InviteRequestId");
  return s;
}

GraphSdk::GraphSdk(GraphSettings settings) : settings_(std::move(settings)) {
  log::AddSecret(settings_.client_token);
  log::AddSecret(settings_.login_token);
}

GraphSdk::~GraphSdk() {
  *alive_ = false;
  if (dialog_) dialog_->Close();
}

std::string GraphSdk::Base() const { return settings_.graph_url + "/" + settings_.api_version; }

std::string GraphSdk::NextCallbackId() { return std::to_string(++callback_id_); }

DialogView* GraphSdk::OpenDialog() const { return dialog_ && dialog_->open() ? dialog_.get() : nullptr; }

// ---- initialisation and the token

void GraphSdk::Init(std::function<void()> on_complete, std::function<void(bool)>) {
  std::weak_ptr<bool> alive = alive_;
  CallNextFrame([this, alive, on_complete = std::move(on_complete)] {
    if (alive.expired()) return;
    if (settings_.app_id.empty()) {
      log::Error("[facebook] no application id ([Facebook] AppId): the SDK is not initialised");
    } else {
      initialized_ = true;
      LoadToken();
    }
    if (on_complete) on_complete();
  });
}

void GraphSdk::LoadToken() {
  Prefs& prefs = Prefs::Global();
  std::string token = prefs.GetString(kTokenKey);
  if (token.empty()) return;
  log::AddSecret(token);
  AccessToken t;
  t.token = std::move(token);
  t.user_id = prefs.GetString(kUserKey);
  t.permissions = SplitList(prefs.GetString(kPermissionsKey));
  t.expires_at = prefs.GetInt(kExpiresKey, 0);
  if (t.expires_at != 0 && t.expires_at <= NowSeconds()) {
    log::Info("[facebook] the kept access token has expired; nobody is logged in");
    ForgetToken();
    return;
  }
  token_ = std::move(t);
}

void GraphSdk::SaveToken() {
  Prefs& prefs = Prefs::Global();
  prefs.SetString(kTokenKey, token_->token);
  prefs.SetString(kUserKey, token_->user_id);
  prefs.SetString(kPermissionsKey, Join(token_->permissions));
  prefs.SetInt(kExpiresKey, token_->expires_at);
  // The store now holds a credential: only its owner may read it (SQLite gives the journal files
  // the database's own mode).
  fs::path file = prefs.OpenedFile();
  if (file.empty()) return;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path f = file;
    f += suffix;
    std::error_code ec;
    if (fs::exists(f, ec))
      fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  }
}

void GraphSdk::ForgetToken() {
  token_.reset();
  Prefs& prefs = Prefs::Global();
  for (const char* key : {kTokenKey, kUserKey, kPermissionsKey, kExpiresKey}) prefs.DeleteKey(key);
}

bool GraphSdk::IsLoggedIn() const { return CurrentAccessToken() != nullptr; }

const AccessToken* GraphSdk::CurrentAccessToken() const {
  if (!token_) return nullptr;
  if (token_->expires_at != 0 && token_->expires_at <= NowSeconds()) return nullptr;
  return &*token_;
}

void GraphSdk::LogOut() {
  if (token_) ForgetToken();
}

// ---- dialogs

std::optional<DialogOutcome> GraphSdk::Scripted(const DialogRequest& request) const {
  if (const DialogHook& hook = CurrentDialogHook())
    if (auto outcome = hook(request)) return outcome;
  switch (request.kind) {
    case DialogKind::Login: {
      auto o = ParseOutcome(settings_.login_outcome);
      if (o && o->choice == DialogOutcome::Choice::Accept) *o = Clicked(request, true);
      return o;
    }
    case DialogKind::Share: return ParseOutcome(settings_.share_outcome);
    case DialogKind::AppRequest: {
      auto o = ParseOutcome(settings_.invite_outcome);
      if (o && o->choice == DialogOutcome::Choice::Accept) *o = Clicked(request, true);
      return o;
    }
  }
  return std::nullopt;
}

// What a click on the dialog's buttons yields: the settings stand for what the player chose there.
DialogOutcome GraphSdk::Clicked(const DialogRequest& request, bool accepted) const {
  DialogOutcome o;
  if (!accepted) {
    o.choice = DialogOutcome::Choice::Cancel;
    return o;
  }
  if (request.kind == DialogKind::Login) {
    o.token = settings_.login_token;
    o.user_id = settings_.login_user_id;
    o.permissions = SplitList(settings_.login_permissions);
    o.expires_in = settings_.login_expires_in;
  } else if (request.kind == DialogKind::AppRequest) {
    o.request_id = settings_.invite_request_id;
    o.recipients = SplitList(settings_.invite_recipients);
  }
  return o;
}

void GraphSdk::Ask(const DialogRequest& request, Answered answered) {
  std::weak_ptr<bool> alive = alive_;
  if (auto outcome = Scripted(request)) {
    // Answered without the player, as the dialog would have been: in a later frame.
    CallNextFrame([alive, answered = std::move(answered), o = std::move(*outcome)] {
      if (!alive.expired()) answered(o);
    });
    return;
  }
  DialogView::Texts texts;
  switch (request.kind) {
    case DialogKind::Login:
      texts = {"Log in with Facebook", "The game will receive: " + Join(request.permissions), "Continue", "Cancel"};
      break;
    case DialogKind::Share: texts = {"Share on Facebook", request.url, "Post", "Cancel"}; break;
    case DialogKind::AppRequest:
      texts = {request.title.empty() ? std::string("Invite friends") : request.title, request.message, "Send", "Cancel"};
      break;
  }
  if (dialog_) dialog_->Close();
  dialog_ = DialogView::Open(texts, [this, alive, request, answered = std::move(answered)](bool accepted) {
    if (!alive.expired()) answered(Clicked(request, accepted));
  });
}

// ---- login

void GraphSdk::LogInWithReadPermissions(std::vector<std::string> permissions, Callback done) {
  if (!initialized_) {
    CallNextFrame([done = std::move(done)] {
      Result r;
      r.error = "the Facebook SDK is not initialised";
      if (done) done(&r);
    });
    return;
  }
  DialogRequest request;
  request.kind = DialogKind::Login;
  request.permissions = permissions;
  Ask(request, [this, permissions, done = std::move(done)](const DialogOutcome& o) {
    FinishLogin(o, permissions, done);
  });
}

void GraphSdk::FinishLogin(const DialogOutcome& outcome, std::vector<std::string> requested, Callback done) {
  std::string callback_id = NextCallbackId();
  auto answer = [done, callback_id](const DialogOutcome& o, const std::function<void(JsonWriter&)>& accepted = {}) {
    Result r = DialogResult(o, callback_id, accepted);
    if (done) done(&r);
  };
  if (outcome.choice != DialogOutcome::Choice::Accept) return answer(outcome);
  if (outcome.token.empty()) return answer(Failure("no access token to log in with ([Facebook] LoginToken)"));
  log::AddSecret(outcome.token);
  std::string token = outcome.token;
  std::string url = Base() + "/debug_token?input_token=" + http::UrlEncode(token) +
                    "&access_token=" + http::UrlEncode(token);
  Get(url, [this, outcome, requested, token, answer](Result& check) {
    if (!check.error.empty()) return answer(Failure("the access token could not be checked: " + check.error));
    AccessToken t;
    t.token = token;
    t.user_id = outcome.user_id;
    t.permissions = outcome.permissions.empty() ? requested : outcome.permissions;
    t.expires_at = NowSeconds() + (outcome.expires_in > 0 ? outcome.expires_in : kDefaultTokenSeconds);
    auto data = check.json->FindMember("data");
    if (data != check.json->MemberEnd() && data->value.IsObject()) {
      const auto& d = data->value;
      auto valid = d.FindMember("is_valid");
      if (valid != d.MemberEnd() && valid->value.IsBool() && !valid->value.GetBool())
        return answer(Failure("the access token is not valid"));
      auto app = d.FindMember("app_id");
      if (app != d.MemberEnd() && app->value.IsString() && app->value.GetString() != settings_.app_id)
        return answer(Failure("the access token belongs to another application"));
      auto user = d.FindMember("user_id");
      if (user != d.MemberEnd() && user->value.IsString()) t.user_id = user->value.GetString();
      auto scopes = d.FindMember("scopes");
      if (scopes != d.MemberEnd() && scopes->value.IsArray()) {
        t.permissions.clear();
        for (const auto& s : scopes->value.GetArray())
          if (s.IsString()) t.permissions.emplace_back(s.GetString());
      }
      auto expires = d.FindMember("expires_at");
      if (expires != d.MemberEnd() && expires->value.IsInt64() && expires->value.GetInt64() > 0)
        t.expires_at = expires->value.GetInt64();
    }
    if (t.user_id.empty()) return answer(Failure("the Graph did not tell whose access token this is"));
    std::vector<std::string> declined;
    for (const auto& p : requested)
      if (std::find(t.permissions.begin(), t.permissions.end(), p) == t.permissions.end()) declined.push_back(p);
    token_ = t;
    SaveToken();
    answer(outcome, [&](JsonWriter& w) {
      w.Key("access_token");
      String(w, t.token);
      w.Key("user_id");
      String(w, t.user_id);
      w.Key("granted_permissions");
      String(w, Join(t.permissions));
      w.Key("declined_permissions");
      String(w, Join(declined));
      w.Key("expiration_timestamp");
      String(w, std::to_string(t.expires_at));
    });
  });
}

// ---- Graph reads

void GraphSdk::Get(std::string url, std::function<void(Result&)> done) {
  http::Request request;
  request.url = std::move(url);
  request.timeout_ms = settings_.timeout_ms;
  request.max_answer_bytes = settings_.max_answer_bytes;
  std::weak_ptr<bool> alive = alive_;
  http::Client::Get().Start(std::move(request), [this, alive, done = std::move(done)](http::Response& response) {
    if (alive.expired()) return;
    Result r = ReadAnswer(response);
    if (r.graph_error_code == 190 && token_) {
      log::Warning("[facebook] the Graph refused the access token (code 190: expired or revoked); logged out");
      ForgetToken();
    }
    done(r);
  });
}

void GraphSdk::GraphGet(std::string path_and_query, Callback done) {
  std::string url = Base() + SafePath(path_and_query);
  if (const AccessToken* t = CurrentAccessToken())
    url += (url.find('?') == std::string::npos ? "?" : "&") + std::string("access_token=") + http::UrlEncode(t->token);
  Get(std::move(url), [done = std::move(done)](Result& r) {
    if (done) done(&r);
  });
}

// ---- app events

void GraphSdk::ActivateApp() {
  if (!initialized_) return;
  PostAppEvent(fmt::format(R"({{"_eventName":"fb_mobile_activate_app","_logTime":{}}})", NowSeconds()));
}

void GraphSdk::LogAppEvent(std::string name, std::optional<float> value_to_sum, Parameters parameters) {
  if (!initialized_) return;
  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  w.Key("_eventName");
  String(w, name);
  w.Key("_logTime");
  w.Int64(NowSeconds());
  if (value_to_sum) {
    w.Key("_valueToSum");
    w.Double(FloatAsDecimal(*value_to_sum));
  }
  for (const auto& [key, value] : parameters) {
    String(w, key);
    if (const auto* text = std::get_if<std::string>(&value))
      String(w, *text);
    else
      w.Double(std::get<double>(value));
  }
  w.EndObject();
  PostAppEvent({out.GetString(), out.GetSize()});
}

void GraphSdk::LogPurchase(float amount, std::string currency, Parameters parameters) {
  parameters.insert(parameters.begin(), {"fb_currency", std::move(currency)});
  LogAppEvent("fb_mobile_purchase", amount, std::move(parameters));
}

void GraphSdk::PostAppEvent(std::string event_json) {
  Prefs& prefs = Prefs::Global();
  std::string anon = prefs.GetString(kAnonKey);
  if (anon.empty()) {
    std::mt19937_64 random{(static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}()};
    anon = fmt::format("XZ{:016x}{:016x}", random(), random());
    prefs.SetString(kAnonKey, anon);
  }
  const AccessToken* t = CurrentAccessToken();
  std::string access = t ? t->token : settings_.app_id + "|" + settings_.client_token;
  log::AddSecret(access);
  http::Request request;
  request.method = "POST";
  request.url = Base() + "/" + http::UrlEncode(settings_.app_id) + "/activities";
  request.timeout_ms = settings_.timeout_ms;
  request.max_answer_bytes = settings_.max_answer_bytes;
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = http::FormEncode({{"event", "CUSTOM_APP_EVENTS"},
                                   {"custom_events", "[" + event_json + "]"},
                                   {"advertiser_tracking_enabled", "0"},
                                   {"application_tracking_enabled", "0"},
                                   {"anon_id", anon},
                                   {"access_token", access}});
  // App events are reported, not answered: a failure is logged and the event is not sent again.
  http::Client::Get().Start(std::move(request), [](http::Response& response) {
    Result r = ReadAnswer(response);
    if (!r.error.empty()) log::Warningf("[facebook] an app event was not posted: {}", r.error);
  });
}

// ---- share and app requests

void GraphSdk::ShareLink(std::string url, std::string title, std::string description, Callback done) {
  DialogRequest request;
  request.kind = DialogKind::Share;
  request.url = url;
  request.title = title;
  request.message = description;
  Ask(request, [this, done = std::move(done)](const DialogOutcome& o) {
    std::string post = o.post_id.empty() ? fmt::format("{}_{}", token_ ? token_->user_id : "0", NowSeconds()) : o.post_id;
    Result r = DialogResult(o, NextCallbackId(), [&](JsonWriter& w) {
      w.Key("postId");
      String(w, post);
    });
    if (done) done(&r);
  });
}

void GraphSdk::AppRequest(AppRequestArgs args, Callback done) {
  DialogRequest request;
  request.kind = DialogKind::AppRequest;
  request.title = args.title;
  request.message = args.message;
  Ask(request, [this, done = std::move(done)](const DialogOutcome& o) {
    std::string callback_id = NextCallbackId();
    std::string id = o.request_id.empty() ? std::to_string(NowSeconds()) + callback_id : o.request_id;
    Result r = DialogResult(o, callback_id, [&](JsonWriter& w) {
      w.Key("request");
      String(w, id);
      w.Key("to");
      w.StartArray();
      for (const auto& to : o.recipients) String(w, to);
      w.EndArray();
    });
    if (done) done(&r);
  });
}

}  // namespace quen::engine::facebook
