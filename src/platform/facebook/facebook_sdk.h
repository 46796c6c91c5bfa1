// The Facebook SDK as the game uses it: initialisation, login with read permissions and the
// current access token, Graph API reads, app events and purchases, the link-share and
// app-request dialogs. The run's SDK is its backend, chosen from [Engine] Facebook in
// platform/backends:
//   graph  the Graph API over HTTP at a configured address, with the dialogs as scene UI objects
//          (answered by the player in a window; headless, by settings or a test's hook);
//   null   no Facebook: the SDK never initialises (the default).
//
// Every result reaches its callback on the main thread, in a later frame than the call.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quen::engine::facebook {

struct AccessToken {
  std::string token;
  std::string user_id;
  std::vector<std::string> permissions;  // granted
  int64_t expires_at = 0;                // Unix seconds; 0: does not expire
};

// What an operation answers: its error text (empty on success), whether the player cancelled,
// the raw answer text, and that answer read as a JSON object (null when it is not one).
struct Result {
  std::string error;
  bool cancelled = false;
  std::string raw;
  std::shared_ptr<const rapidjson::Document> json;
  // For Graph answers that carry an error: its code (190: the access token expired or is invalid).
  int64_t graph_error_code = 0;
};
// A null result means the SDK gave none.
using Callback = std::function<void(const Result*)>;

// App-event parameters: text or number.
using Parameters = std::vector<std::pair<std::string, std::variant<std::string, double>>>;

struct AppRequestArgs {
  std::string message;
  std::vector<std::string> to;
  std::vector<std::string> filters;
  std::vector<std::string> exclude_ids;
  int max_recipients = 0;  // 0: no limit
  std::string data;
  std::string title;
};

class Sdk {
 public:
  virtual ~Sdk() = default;
  virtual std::string_view name() const = 0;

  virtual bool IsInitialized() const = 0;
  // `on_complete` runs once initialisation has ended, whether or not it succeeded.
  virtual void Init(std::function<void()> on_complete, std::function<void(bool)> on_hide_application) = 0;
  // The app-launch signal.
  virtual void ActivateApp() = 0;

  virtual bool IsLoggedIn() const = 0;
  virtual void LogInWithReadPermissions(std::vector<std::string> permissions, Callback done) = 0;
  virtual void LogOut() = 0;
  // Null when there is no current token.
  virtual const AccessToken* CurrentAccessToken() const = 0;

  // GET of a Graph path with its query ("/me?fields=id,name"); the token is added by the SDK.
  virtual void GraphGet(std::string path_and_query, Callback done) = 0;

  virtual void LogAppEvent(std::string name, std::optional<float> value_to_sum, Parameters parameters) = 0;
  virtual void LogPurchase(float amount, std::string currency, Parameters parameters) = 0;

  virtual void ShareLink(std::string url, std::string title, std::string description, Callback done) = 0;
  virtual void AppRequest(AppRequestArgs request, Callback done) = 0;

  static Sdk& Current();
  static Sdk* Find();
  static void Install(std::shared_ptr<Sdk> sdk);
};

// ---- dialogs: what the SDK asks the player, and what a headless run answers instead

enum class DialogKind { Login, Share, AppRequest };

struct DialogRequest {
  DialogKind kind = DialogKind::Login;
  std::vector<std::string> permissions;  // Login
  std::string url;                       // Share
  std::string title, message;            // AppRequest
};

struct DialogOutcome {
  enum class Choice { Accept, Cancel, Error };
  Choice choice = Choice::Accept;
  std::string error;  // Error
  // Login: the access token the login yields; the SDK checks it with the Graph, which tells its
  // user, permissions and expiry (these fields answer only when the Graph's check does not).
  std::string token;
  std::string user_id;
  std::vector<std::string> permissions;
  int64_t expires_in = 0;  // seconds from now; 0: the Graph's answer, else 60 days
  // Share: the post made. AppRequest: the request made and its recipients.
  std::string post_id;
  std::string request_id;
  std::vector<std::string> recipients;
};

// A test's (or a tool's) answer to the dialogs of the current run: return an outcome to answer a
// dialog, or nothing to leave it to the settings and the player. An empty hook removes it.
using DialogHook = std::function<std::optional<DialogOutcome>(const DialogRequest&)>;
void SetDialogHook(DialogHook hook);
const DialogHook& CurrentDialogHook();

// A 32-bit float as the double its shortest decimal text names (19.99f → 19.99, not
// 19.989999771118164): how amounts given as floats go into JSON.
double FloatAsDecimal(float value);

// Reads a JSON object as Graph answers and SDK results are read: iteratively (no recursion over
// the input), at most kMaxJsonDepth levels deep. Null with `error` set for anything else.
inline constexpr int kMaxJsonDepth = 64;
std::shared_ptr<rapidjson::Document> ParseJsonObject(std::string_view text, std::string* error);

// A text's JSON string values under the keys that carry secrets ("access_token", "token",
// "signed_request", ...) replaced by "[redacted]"; a text that is not JSON comes back with only the
// log's registered secrets replaced.
std::string RedactJson(std::string_view text);

}  // namespace quen::engine::facebook
