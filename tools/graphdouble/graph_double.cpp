#include "tools/graphdouble/graph_double.h"

#include <httplib.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "tools/loopback/loopback_server.h"

namespace quen::graphdouble {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string GraphError(int code, const std::string& message, int subcode = 0) {
  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  w.Key("error");
  w.StartObject();
  w.Key("message");
  w.String(message.c_str());
  w.Key("type");
  w.String("OAuthException");
  w.Key("code");
  w.Int(code);
  if (subcode) {
    w.Key("error_subcode");
    w.Int(subcode);
  }
  w.Key("fbtrace_id");
  w.String("AqDoubleTrace");
  w.EndObject();
  w.EndObject();
  return out.GetString();
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Cursors are opaque to clients; here they carry the index of the next friend.
std::string Cursor(size_t index) { return fmt::format("QVFI{:06X}", index ^ 0x3C3C3u); }

}  // namespace

struct Token {
  std::string user_id;
  std::vector<std::string> scopes;
  int64_t expires_at = 0;
  bool expired = false;
};

struct GraphDouble::Impl {
  httplib::Server server;
  loopback::Listener listener{server};
  mutable std::mutex mutex;
  std::map<std::string, User> users;
  std::map<std::string, Token> tokens;
  std::map<std::string, Fault> faults;
  std::vector<RecordedRequest> requests;
  std::vector<std::string> app_events;

  std::optional<Fault> TakeFault(const std::string& path) {
    auto it = faults.find(path);
    if (it == faults.end() || it->second.times == 0) return std::nullopt;
    Fault f = it->second;
    if (it->second.times > 0) --it->second.times;
    return f;
  }

  // The token's user, or the error answer to give.
  const User* Authorise(const std::map<std::string, std::string>& params, httplib::Response& res,
                        const Token** token_out = nullptr) {
    auto it = params.find("access_token");
    if (it == params.end() || it->second.empty()) {
      res.status = 400;
      res.set_content(GraphError(104, "An access token is required to request this resource."), "application/json");
      return nullptr;
    }
    auto t = tokens.find(it->second);
    if (t == tokens.end()) {
      res.status = 400;
      res.set_content(GraphError(190, "Invalid OAuth access token - Cannot parse access token"), "application/json");
      return nullptr;
    }
    if (t->second.expired || (t->second.expires_at && t->second.expires_at <= NowSeconds())) {
      res.status = 400;
      res.set_content(GraphError(190, "Error validating access token: Session has expired.", 463), "application/json");
      return nullptr;
    }
    auto u = users.find(t->second.user_id);
    if (u == users.end()) {
      res.status = 400;
      res.set_content(GraphError(190, "Error validating access token: The user is not known."), "application/json");
      return nullptr;
    }
    if (token_out) *token_out = &t->second;
    return &u->second;
  }
};

GraphDouble::GraphDouble(std::string app_id) : impl_(std::make_unique<Impl>()), app_id_(std::move(app_id)) {}

GraphDouble::~GraphDouble() { Stop(); }

std::string GraphDouble::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void GraphDouble::AddUser(User user) {
  std::lock_guard lock(impl_->mutex);
  std::string id = user.id;
  impl_->users[id] = std::move(user);
}

void GraphDouble::IssueToken(const std::string& token, const std::string& user_id, std::vector<std::string> scopes,
                             int64_t expires_at) {
  std::lock_guard lock(impl_->mutex);
  impl_->tokens[token] = Token{user_id, std::move(scopes), expires_at ? expires_at : NowSeconds() + 60 * 24 * 3600};
}

void GraphDouble::ExpireToken(const std::string& token) {
  std::lock_guard lock(impl_->mutex);
  impl_->tokens[token].expired = true;
}

void GraphDouble::SetFault(const std::string& path, Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults[path] = std::move(fault);
}

void GraphDouble::ClearFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

std::vector<RecordedRequest> GraphDouble::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

int GraphDouble::Count(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(std::count_if(impl_->requests.begin(), impl_->requests.end(),
                                        [&](const RecordedRequest& r) { return r.path == path; }));
}

std::vector<std::string> GraphDouble::AppEvents() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->app_events;
}

void GraphDouble::AddDemoPlayer(const std::string& token) {
  User player{"10150000000000001", "Dana Demo", "dana@example.com", {}, {}};
  static const char* kFirst[] = {"Alex", "Bea", "Cam", "Dev", "Eli", "Fay", "Gus", "Hana", "Ivo", "Jun"};
  static const char* kLast[] = {"Archer", "Brook", "Cole", "Dunn", "Ebbs", "Frost", "Gale", "Hart",
                                "Ives",   "Jule",  "Knox", "Lane", "Moss", "Nash",  "Oakes", "Penn"};
  for (int i = 0; i < 160; ++i)
    player.friends.push_back({fmt::format("1016{:013d}", i + 1),
                              fmt::format("{} {}", kFirst[i % 10], kLast[i / 10]), i % 4 != 3});
  player.apps = {{"20250000000000001", "1234567890", "Quen Casino"}, {"20250000000000002", "2234567890", "Quen Bingo"}};
  AddUser(player);
  IssueToken(token, player.id, {"email", "public_profile", "user_friends"});
}

bool GraphDouble::Start(int port) {
  if (impl_->listener.running()) return true;
  Impl* impl = impl_.get();
  std::string app_id = app_id_;
  auto handle = [impl, app_id](const httplib::Request& req, httplib::Response& res) {
    static const std::regex kVersioned(R"(^/v[0-9]+\.[0-9]+(/.*)$)");
    std::smatch m;
    std::string path = std::regex_match(req.path, m, kVersioned) ? m[1].str() : req.path;
    std::map<std::string, std::string> params(req.params.begin(), req.params.end());
    if (req.method == "POST" && req.get_header_value("Content-Type").find("x-www-form-urlencoded") != std::string::npos) {
      httplib::Params form;
      httplib::detail::parse_query_text(req.body, form);
      for (auto& [k, v] : form) params[k] = v;
    }
    std::optional<Fault> fault;
    {
      std::lock_guard lock(impl->mutex);
      impl->requests.push_back({req.method, path, params});
      fault = impl->TakeFault(path);
    }
    if (fault) {
      if (fault->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
      res.status = fault->status;
      res.set_content(fault->body, fault->content_type.c_str());
      return;
    }
    std::lock_guard lock(impl->mutex);
    rapidjson::StringBuffer out;
    JsonWriter w(out);
    if (req.method == "POST" && path == "/" + app_id + "/activities") {
      // App events may come with the app's client token instead of a user's.
      auto events = params.find("custom_events");
      rapidjson::Document doc;
      if (events == params.end() || doc.Parse(events->second.c_str()).HasParseError() || !doc.IsArray()) {
        res.status = 400;
        res.set_content(GraphError(100, "(#100) custom_events must be a JSON array"), "application/json");
        return;
      }
      for (const auto& e : doc.GetArray()) {
        rapidjson::StringBuffer one;
        JsonWriter ew(one);
        e.Accept(ew);
        impl->app_events.emplace_back(one.GetString());
      }
      res.set_content(R"({"success":true})", "application/json");
      return;
    }
    if (req.method != "GET") {
      res.status = 400;
      res.set_content(GraphError(100, "Unsupported post request."), "application/json");
      return;
    }
    const Token* token = nullptr;
    if (path == "/debug_token") {
      const User* user = impl->Authorise(params, res, &token);
      if (!user) return;
      auto input = impl->tokens.find(params["input_token"]);
      w.StartObject();
      w.Key("data");
      w.StartObject();
      w.Key("app_id");
      w.String(app_id.c_str());
      w.Key("type");
      w.String("USER");
      w.Key("application");
      w.String("Quen Casino");
      bool valid = input != impl->tokens.end() && !input->second.expired;
      w.Key("is_valid");
      w.Bool(valid);
      if (valid) {
        w.Key("expires_at");
        w.Int64(input->second.expires_at);
        w.Key("scopes");
        w.StartArray();
        for (const auto& s : input->second.scopes) w.String(s.c_str());
        w.EndArray();
        w.Key("user_id");
        w.String(input->second.user_id.c_str());
      }
      w.EndObject();
      w.EndObject();
      res.set_content(out.GetString(), "application/json");
      return;
    }
    const User* user = impl->Authorise(params, res, &token);
    if (!user) return;
    if (path == "/me") {
      std::vector<std::string> fields = Split(params.count("fields") ? params["fields"] : "id,name");
      w.StartObject();
      for (const auto& f : fields) {
        const std::string* value = f == "id" ? &user->id : f == "name" ? &user->name : f == "email" ? &user->email : nullptr;
        if (!value) continue;
        w.Key(f.c_str());
        w.String(value->c_str());
      }
      if (std::find(fields.begin(), fields.end(), "id") == fields.end()) {
        w.Key("id");
        w.String(user->id.c_str());
      }
      w.EndObject();
    } else if (path == "/me/friends") {
      bool has_perm = std::find(token->scopes.begin(), token->scopes.end(), "user_friends") != token->scopes.end();
      size_t limit = 25;
      if (params.count("limit")) limit = std::clamp<size_t>(std::strtoul(params["limit"].c_str(), nullptr, 10), 1, 50);
      size_t start = 0;
      if (params.count("after")) {
        for (size_t i = 0; i <= user->friends.size(); ++i)
          if (Cursor(i) == params["after"]) start = i;
      }
      std::vector<const Friend*> players;
      if (has_perm)
        for (const Friend& f : user->friends)
          if (f.installed) players.push_back(&f);
      size_t total = players.size();
      size_t end = std::min(total, start + limit);
      w.StartObject();
      w.Key("data");
      w.StartArray();
      for (size_t i = start; i < end; ++i) {
        const Friend& f = *players[i];
        w.StartObject();
        w.Key("installed");
        w.Bool(true);
        w.Key("id");
        w.String(f.id.c_str());
        w.Key("name");
        w.String(f.name.c_str());
        w.EndObject();
      }
      w.EndArray();
      if (end > start) {
        w.Key("paging");
        w.StartObject();
        w.Key("cursors");
        w.StartObject();
        w.Key("before");
        w.String(Cursor(start).c_str());
        w.Key("after");
        w.String(Cursor(end).c_str());
        w.EndObject();
        if (end < total) {
          w.Key("next");
          std::string next = fmt::format("http://{}{}?fields=installed,id,name&limit={}&after={}",
                                         req.get_header_value("Host"), req.path, limit, Cursor(end));
          w.String(next.c_str());
        }
        w.EndObject();
      }
      w.Key("summary");
      w.StartObject();
      w.Key("total_count");
      w.Uint64(total);
      w.EndObject();
      w.EndObject();
    } else if (path == "/me/ids_for_business") {
      w.StartObject();
      w.Key("data");
      w.StartArray();
      for (const auto& a : user->apps) {
        w.StartObject();
        w.Key("id");
        w.String(a.id.c_str());
        w.Key("app");
        w.StartObject();
        w.Key("category");
        w.String("Games");
        w.Key("name");
        w.String(a.app_name.c_str());
        w.Key("id");
        w.String(a.app_id.c_str());
        w.EndObject();
        w.EndObject();
      }
      w.EndArray();
      w.EndObject();
    } else {
      res.status = 400;
      res.set_content(GraphError(803, "(#803) Some of the aliases you requested do not exist: " + path),
                      "application/json");
      return;
    }
    res.set_content(out.GetString(), "application/json");
  };
  impl->server.Get(".*", handle);
  impl->server.Post(".*", handle);
  if (!impl->listener.Start(port)) return false;
  port_ = impl->listener.port();
  return true;
}

void GraphDouble::Stop() {
  if (impl_) impl_->listener.Stop();
}

}  // namespace quen::graphdouble
