// A stand-in for the Facebook Graph API on loopback: the Facebook backend's tests and the demo
// talk to it instead of graph.facebook.com. It knows a few users, their friends and their apps,
// issues and checks access tokens, records app events, and answers with faults on demand.
//
// Paths (under any version prefix, "/v19.0/..."); every one but the app events needs a valid
// access_token parameter, else the Graph's own error answers (code 104: none given; code 190:
// unknown, expired or revoked):
//   GET  /debug_token?input_token=T  {"data": {"app_id","type","application","expires_at",
//                                     "is_valid","scopes","user_id"}}
//   GET  /me?fields=a,b              the token's user, with the fields asked for that it has
//   GET  /me/friends?fields=..&limit=N[&after=C]
//                                    as the Graph does, only the friends who play (installed):
//                                    a page of at most min(N, 50) of them: {"data": [...],
//                                    "paging": {"cursors": {"before","after"}, "next"},
//                                    "summary": {"total_count"}}; "next" only when more follow
//   GET  /me/ids_for_business        {"data": [{"id", "app": {"id","name","category"}}]}
//   POST /<app id>/activities        the form's custom_events recorded; {"success": true}
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quen::graphdouble {

struct Friend {
  std::string id, name;
  bool installed = true;
};

struct AppScopedId {
  std::string id, app_id, app_name;
};

struct User {
  std::string id, name, email;
  std::vector<Friend> friends;
  std::vector<AppScopedId> apps;
};

struct Fault {
  int status = 500;
  std::string body = R"({"error":{"message":"An unknown error has occurred.","type":"OAuthException","code":1}})";
  std::string content_type = "application/json";
  int delay_ms = 0;
  int times = -1;  // requests it applies to; -1: every request
};

struct RecordedRequest {
  std::string method, path;  // the path without the version prefix
  std::map<std::string, std::string> params;
};

class GraphDouble {
 public:
  explicit GraphDouble(std::string app_id = "1234567890");
  ~GraphDouble();
  GraphDouble(const GraphDouble&) = delete;
  GraphDouble& operator=(const GraphDouble&) = delete;

  bool Start(int port = 0);
  void Stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (no trailing slash: the Graph address as the SDK's settings take it).
  std::string url() const;
  const std::string& app_id() const { return app_id_; }

  void AddUser(User user);
  // A token of `user_id` with these scopes; expires_at 0: in 60 days.
  void IssueToken(const std::string& token, const std::string& user_id, std::vector<std::string> scopes,
                  int64_t expires_at = 0);
  // From now on the token is refused with code 190.
  void ExpireToken(const std::string& token);

  // `path` as requested, without the version prefix ("/me/friends").
  void SetFault(const std::string& path, Fault fault);
  void ClearFaults();

  std::vector<RecordedRequest> Requests() const;
  int Count(const std::string& path) const;
  // Every app event posted, as the JSON text of the event object, in order.
  std::vector<std::string> AppEvents() const;

  // The demo's people: a player with 160 friends, 120 of whom play, and two apps of the maker.
  void AddDemoPlayer(const std::string& token);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string app_id_;
  int port_ = 0;
};

}  // namespace quen::graphdouble
