// FacebookManager_quen over the Graph backend, against the Graph double on loopback, as the
// scripts see it: through the "FacebookManager" callback table.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/base/log.h"
#include "platform/core/prefs.h"
#include "platform/core/world.h"
#include "platform/facebook/graph/graph_dialog.h"
#include "platform/facebook/graph/graph_sdk.h"
#include "platform/lua/env.h"
#include "platform/ui/ui_components.h"
#include "services/facebook/facebook_manager.h"
#include "services/facebook/facebook_types.h"
#include "tests/support/run_fixture.h"
#include "tools/graphdouble/graph_double.h"

namespace quen {
namespace {

namespace fb = engine::facebook;
using engine::World;

constexpr const char* kToken = "EAAGtestTokenForDana0001";

fb::DialogOutcome Outcome(fb::DialogOutcome::Choice choice, std::string error = "") {
  fb::DialogOutcome o;
  o.choice = choice;
  o.error = std::move(error);
  return o;
}

// The scripts' callback table: every call is kept as "<callback> <table flattened>", keys sorted.
constexpr const char* kRecorder = R"lua(
told, last = {}, {}
function flat(t)
  local keys = {}
  for k in pairs(t) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  local parts = {}
  for _, k in ipairs(keys) do
    local v = t[k]
    parts[#parts + 1] = tostring(k) .. "=" .. (type(v) == "table" and "{" .. flat(v) .. "}" or tostring(v))
  end
  return table.concat(parts, ",")
end
function count(t) local n = 0 for _ in pairs(t) do n = n + 1 end return n end
FacebookManager = {}
function FacebookManager:OnInit() assert(self == FacebookManager) told[#told + 1] = "OnInit" end
for _, name in ipairs({"OnLoginResult", "OnGetProfile", "OnGetInstalledFriends", "setIdsForBusiness"}) do
  FacebookManager[name] = function(self, t)
    assert(self == FacebookManager)
    last[name] = t
    told[#told + 1] = name .. " " .. flat(t)
  end
end
fb = CS.FacebookManager_quen.Instance()
)lua";

class FacebookTest : public test::RunFixture {
 protected:
  FacebookTest() : RunFixture(&FacebookServiceTypes) {}

  void SetUp() override {
    ASSERT_TRUE(graph_.Start());
    graph_.AddDemoPlayer(kToken);
    settings_.app_id = graph_.app_id();
    settings_.client_token = "client-token-secret-0001";
    settings_.graph_url = graph_.url();
    settings_.login_outcome = "allow";
    settings_.login_token = kToken;
    settings_.timeout_ms = 5000;
    Install();
    lua::LuaEnv::Get().Run(kRecorder, "recorder");
  }
  void TearDown() override { graph_.Stop(); }

  fb::GraphSdk& Install() {
    auto sdk = std::make_shared<fb::GraphSdk>(settings_);
    fb::Sdk::Install(sdk);
    return *sdk;
  }

  // Runs frames until `done` holds (false after five seconds of trying).
  static bool RunUntil(const std::function<bool()>& done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      World::Get().RunFrame();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) World::Get().RunFrame();
  }

  static std::string Lua(const std::string& expression) {
    lua::LuaEnv& env = lua::LuaEnv::Get();
    int n = env.Run("return tostring(" + expression + ")", "eval");
    std::string out = lua_tostring(env.L(), -1);
    lua_pop(env.L(), n);
    return out;
  }
  static void Run(const std::string& code) {
    lua::LuaEnv& env = lua::LuaEnv::Get();
    lua_pop(env.L(), env.Run(code, "test"));
  }
  static int Told() { return std::stoi(Lua("#told")); }
  static std::string LastTold() { return Lua("told[#told]"); }
  bool Call(const std::string& code) {
    int before = Told();
    Run(code);
    return RunUntil([&] { return Told() > before; });
  }

  void InitAndLogin() {
    ASSERT_TRUE(Call("fb:InitSDK()"));
    ASSERT_EQ(LastTold(), "OnInit");
    ASSERT_TRUE(Call("fb:Login()"));
    ASSERT_EQ(LastTold(), "OnLoginResult result=,status=Success");
  }

  graphdouble::GraphDouble graph_;
  fb::GraphSettings settings_;
};

TEST_F(FacebookTest, LoginBeforeInitialisationOnlyInitialises) {
  Run("fb:Login()");
  ASSERT_TRUE(RunUntil([] { return Told() >= 1; }));
  Frames(30);
  EXPECT_EQ(Lua("table.concat(told, ';')"), "OnInit");
  EXPECT_EQ(graph_.Count("/debug_token"), 0);
  EXPECT_EQ(Lua("fb:GetAccessToken()"), "");
  EXPECT_EQ(Lua("fb:GetUserId()"), "");
  EXPECT_EQ(Lua("fb:IsLogined()"), "false");
  EXPECT_EQ(Lua("fb:hasUserFriendPermission()"), "false");
}

TEST_F(FacebookTest, LoginThenProfileAndTheTokenIsKeptButNeverLogged) {
  log::Capture capture;
  InitAndLogin();
  EXPECT_EQ(Lua("fb:IsLogined()"), "true");
  EXPECT_EQ(Lua("fb:GetAccessToken()"), kToken);
  EXPECT_EQ(Lua("fb:GetUserId()"), "10150000000000001");
  EXPECT_EQ(Lua("fb:hasUserFriendPermission()"), "true");
  ASSERT_EQ(graph_.Count("/debug_token"), 1) << "the login's token is checked with the Graph";

  ASSERT_TRUE(Call("fb:GetProfile('id,name,email')"));
  EXPECT_EQ(LastTold(), "OnGetProfile email=dana@example.com,id=10150000000000001,name=Dana Demo,status=Success");
  auto requests = graph_.Requests();
  EXPECT_EQ(requests.back().path, "/me");
  EXPECT_EQ(requests.back().params["fields"], "id,name,email");
  EXPECT_EQ(requests.back().params["access_token"], kToken);

  // Kept in the settings store, which only its owner may now read.
  auto& prefs = engine::Prefs::Global();
  EXPECT_EQ(prefs.GetString("Quen.Facebook.AccessToken"), kToken);
  EXPECT_EQ(prefs.GetString("Quen.Facebook.Permissions"), "email,public_profile,user_friends");
  struct stat st {};
  ASSERT_EQ(::stat(prefs.File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  bool raw_logged = false;
  for (const auto& line : capture.Lines()) {
    EXPECT_EQ(line.text.find(kToken), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(settings_.client_token), std::string::npos) << line.text;
    raw_logged |= line.text.find(FacebookManager_quen::TAG + "result.RawResult: ") == 0 &&
                  line.text.find(R"("access_token":"[redacted]")") != std::string::npos;
  }
  EXPECT_TRUE(raw_logged) << "the raw login answer is logged, with the token taken out";

  // A new process over the same files: the token is loaded again when the SDK initialises.
  RestartRun();
  Install();
  lua::LuaEnv::Get().Run(kRecorder, "recorder");
  ASSERT_TRUE(Call("fb:InitSDK()"));
  EXPECT_EQ(Lua("fb:GetUserId()"), "10150000000000001");
}

TEST_F(FacebookTest, LoginOutcomesReachTheScripts) {
  struct Case {
    const char* name;
    std::optional<fb::DialogOutcome> outcome;
    const char* told;
  };
  fb::DialogOutcome cancel = Outcome(fb::DialogOutcome::Choice::Cancel);
  fb::DialogOutcome error = Outcome(fb::DialogOutcome::Choice::Error, "The user denied the app");
  fb::DialogOutcome stranger;
  stranger.token = "EAAGnotATokenTheGraphKnows";
  Case cases[] = {
      {"cancelled", cancel, "OnLoginResult result=User Cancelled,status=Cancelled"},
      {"error", error, "OnLoginResult result=The user denied the app,status=Error"},
      {"unknown token", stranger,
       "OnLoginResult result=the access token could not be checked: Invalid OAuth access token - Cannot parse "
       "access token,status=Error"},
  };
  ASSERT_TRUE(Call("fb:InitSDK()"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fb::SetDialogHook([&](const fb::DialogRequest& request) {
      EXPECT_EQ(request.kind, fb::DialogKind::Login);
      EXPECT_EQ(request.permissions, (std::vector<std::string>{"email", "public_profile", "user_friends"}));
      return c.outcome;
    });
    ASSERT_TRUE(Call("fb:Login()"));
    EXPECT_EQ(LastTold(), c.told);
    EXPECT_EQ(Lua("fb:IsLogined()"), "false");
  }
}

TEST_F(FacebookTest, TheLoginDialogIsSceneUiAnsweredByItsButtons) {
  settings_.login_outcome = "";  // nobody answers for the player
  fb::GraphSdk& sdk = Install();
  ASSERT_TRUE(Call("fb:InitSDK()"));
  Run("fb:Login()");
  Frames(5);
  fb::DialogView* dialog = sdk.OpenDialog();
  ASSERT_NE(dialog, nullptr);
  engine::GameObject* root = engine::GameObject::Find(fb::DialogView::kRootName);
  ASSERT_EQ(root, dialog->root());
  EXPECT_NE(root->GetComponent<engine::UI::Canvas>(), nullptr);
  auto* body = engine::GameObject::Find(std::string(fb::DialogView::kRootName) + "/Panel/Body");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->GetComponent<engine::UI::Text>()->text, "The game will receive: email,public_profile,user_friends");
  EXPECT_EQ(Told(), 1) << "the dialog waits for the player";

  auto* accept = engine::GameObject::Find(std::string(fb::DialogView::kRootName) + "/Panel/Accept");
  ASSERT_NE(accept, nullptr);
  accept->GetComponent<engine::UI::Button>()->onClick.Invoke();
  ASSERT_TRUE(RunUntil([] { return Told() >= 2; }));
  EXPECT_EQ(LastTold(), "OnLoginResult result=,status=Success");
  EXPECT_EQ(sdk.OpenDialog(), nullptr);
  Frames(2);
  EXPECT_EQ(engine::GameObject::Find(fb::DialogView::kRootName), nullptr);
}

TEST_F(FacebookTest, FriendsOverThreePagesReachTheScriptsOnce) {
  InitAndLogin();
  ASSERT_TRUE(Call("fb:GetInstalledFriend('')"));
  Frames(30);
  EXPECT_EQ(Lua("count(last.OnGetInstalledFriends)"), "120");
  EXPECT_EQ(Lua("last.OnGetInstalledFriends['10160000000000001']"), "Alex Archer");
  EXPECT_EQ(Lua("last.OnGetInstalledFriends['10160000000000004']"), "nil") << "a friend who does not play";
  EXPECT_EQ(graph_.Count("/me/friends"), 3);
  int friends_told = 0;
  for (int i = 1; i <= Told(); ++i) friends_told += Lua("told[" + std::to_string(i) + "]:sub(1, 21)") == "OnGetInstalledFriends";
  EXPECT_EQ(friends_told, 1);
  EXPECT_EQ(FacebookManager_quen::Instance()->installedFriends.size(), 120u);

  // A new walk starts from an empty map: a friends list that is empty now gives an empty table.
  graph_.SetFault("/me/friends", {.status = 200, .body = R"({"data":[]})"});
  ASSERT_TRUE(Call("fb:GetInstalledFriend()"));
  EXPECT_EQ(LastTold(), "OnGetInstalledFriends ");
  EXPECT_TRUE(FacebookManager_quen::Instance()->installedFriends.empty());
}

TEST_F(FacebookTest, AnExpiredTokenLogsThePlayerOut) {
  InitAndLogin();
  graph_.ExpireToken(kToken);
  ASSERT_TRUE(Call("fb:GetProfile('id,name')"));
  EXPECT_EQ(LastTold(), "OnGetProfile reason=Error validating access token: Session has expired.,status=Error");
  EXPECT_EQ(Lua("fb:IsLogined()"), "false");
  EXPECT_EQ(Lua("fb:GetAccessToken()"), "");
  EXPECT_FALSE(engine::Prefs::Global().HasKey("Quen.Facebook.AccessToken"));
}

// Answers the Graph should not give: each reaches the scripts as the failure form of its table,
// and nothing breaks.
TEST_F(FacebookTest, BadGraphAnswersReachTheScriptsAsFailureTables) {
  InitAndLogin();
  std::string deep = std::string(100, '[') + std::string(100, ']');
  std::string huge = R"({"data":[)";
  while (huge.size() < (size_t{5} << 20)) huge += R"({"id":"1","name":"x"},)";
  huge += R"({"id":"2","name":"y"}]})";
  struct Case {
    const char* name;
    graphdouble::Fault fault;
    const char* profile_reason;
  };
  Case cases[] = {
      {"500 with a Graph error", {}, "An unknown error has occurred."},
      {"500 page", {.status = 500, .body = "<html>oops</html>", .content_type = "text/html"},
       "HTTP/1.1 500 Internal Server Error"},
      {"not JSON", {.status = 200, .body = "{\"id\": 12,"}, "malformed Graph answer: not JSON ("},
      {"not an object", {.status = 200, .body = "[1,2,3]"}, "malformed Graph answer: not a JSON object"},
      {"nested too deep", {.status = 200, .body = R"({"a":)" + deep + "}"},
       "malformed Graph answer: JSON nested deeper than 64 levels"},
      {"huge page", {.status = 200, .body = huge}, "answer larger than 4194304 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* path : {"/me", "/me/friends", "/me/ids_for_business"}) graph_.SetFault(path, c.fault);
    ASSERT_TRUE(Call("fb:GetProfile('id')"));
    std::string told = LastTold();
    EXPECT_EQ(told.rfind(std::string("OnGetProfile reason=") + c.profile_reason, 0), 0u) << told;
    EXPECT_EQ(Lua("last.OnGetProfile.status"), "Error");
    ASSERT_TRUE(Call("fb:GetInstalledFriend('')"));
    EXPECT_EQ(LastTold(), "OnGetInstalledFriends ");
    ASSERT_TRUE(Call("fb:GetIdsForBusiness()"));
    EXPECT_EQ(LastTold(), "setIdsForBusiness ");
  }

  // Answers that lack what the reader needs.
  graph_.SetFault("/me/friends", {.status = 200, .body = R"({"summary":{}})"});
  ASSERT_TRUE(Call("fb:GetInstalledFriend('')"));
  EXPECT_EQ(LastTold(), "OnGetInstalledFriends ") << "no data list";
  graph_.SetFault("/me/friends", {.status = 200, .body = R"({"data":[{"id":"7"}]})"});
  ASSERT_TRUE(Call("fb:GetInstalledFriend('')"));
  EXPECT_EQ(LastTold(), "OnGetInstalledFriends ") << "an entry without a name";
  graph_.SetFault("/me/friends",
                  {.status = 200, .body = R"({"data":[{"id":"7","name":"A"}],"paging":{"next":"x","cursors":{"after":"C"}}})"});
  ASSERT_TRUE(Call("fb:GetInstalledFriend('')"));
  EXPECT_EQ(LastTold(), "OnGetInstalledFriends ") << "a Graph that keeps answering the same page";
  EXPECT_LE(graph_.Count("/me/friends"), 20);
  graph_.SetFault("/me/ids_for_business", {.status = 200, .body = R"({"data":[{"app":{"id":"1"}}]})"});
  ASSERT_TRUE(Call("fb:GetIdsForBusiness()"));
  EXPECT_EQ(LastTold(), "setIdsForBusiness ") << "an entry without an id";

  graph_.ClearFaults();
  ASSERT_TRUE(Call("fb:GetIdsForBusiness()"));
  EXPECT_EQ(LastTold(),
            "setIdsForBusiness data={1={app={id=1234567890,name=Quen Casino},id=20250000000000001},"
            "2={app={id=2234567890,name=Quen Bingo},id=20250000000000002}}");
}

TEST_F(FacebookTest, AppEventsAndPurchasesArePostedToTheGraph) {
  Run("fb:LogPurchase(9.99, 'shop.2000000chips')");  // before initialisation: nothing
  Frames(10);
  EXPECT_TRUE(graph_.AppEvents().empty());
  InitAndLogin();
  ASSERT_TRUE(RunUntil([&] { return graph_.AppEvents().size() == 1; }));
  EXPECT_NE(graph_.AppEvents()[0].find(R"("_eventName":"fb_mobile_activate_app")"), std::string::npos);

  log::Capture capture;
  Run("fb:LogPurchase(19.99, 'shop.2000000chips')");
  Run("fb:LogPurchase(4.99, 'shop.plain')");
  Run("fb:LogEvent('tutorial_done', 1.5, 'step', 'three')");
  ASSERT_TRUE(RunUntil([&] { return graph_.AppEvents().size() == 5; }));
  std::vector<std::string> events = graph_.AppEvents();
  std::vector<std::string> names;
  for (const auto& e : events) {
    rapidjson::Document doc;
    doc.Parse(e.c_str());
    ASSERT_TRUE(doc.IsObject() && doc.HasMember("_eventName")) << e;
    names.emplace_back(doc["_eventName"].GetString());
  }
  std::sort(names.begin() + 1, names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fb_mobile_activate_app", "fb_mobile_purchase", "fb_mobile_purchase",
                                             "purchase_store_9999", "tutorial_done"}));
  for (const auto& e : events) {
    if (e.find("purchase_store_9999") == std::string::npos) continue;
    EXPECT_NE(e.find(R"("fb_currency":"USD")"), std::string::npos) << e;
    EXPECT_NE(e.find(R"("productId":"shop.2000000chips")"), std::string::npos) << e;
    EXPECT_NE(e.find(R"("price":19.99)"), std::string::npos) << e;
  }
  EXPECT_TRUE(capture.Contains("[facebook] LogPurchase price = 19.99; productId = shop.2000000chips"));
  EXPECT_TRUE(capture.Contains("[facebook] logEvent = tutorial_done; paraName = step; paraValue = three"));
  auto posted = graph_.Requests();
  EXPECT_EQ(posted.back().params["event"], "CUSTOM_APP_EVENTS");
  EXPECT_EQ(posted.back().params["access_token"], kToken);
}

TEST_F(FacebookTest, ShareAndInviteDialogsAnswerFromTheSettingsHeadless) {
  settings_.share_outcome = "posted";
  settings_.invite_outcome = "sent";
  settings_.invite_recipients = "1016000000000004, 1016000000000008";
  settings_.invite_request_id = "5550001";
  Install();
  ASSERT_TRUE(Call("fb:InitSDK()"));
  log::Capture capture;
  Run("fb:Share('https://example.com/win')");
  Run("fb:inviteDlg('Play with me', 'Come and spin')");
  ASSERT_TRUE(RunUntil([&] { return capture.Contains("Share Finish") && capture.Contains("Invite Finish To: "); }));
  EXPECT_TRUE(capture.Contains("Invite Finish To: 5550001#1016000000000004,1016000000000008"));

  capture.Clear();
  fb::SetDialogHook([](const fb::DialogRequest& r) -> std::optional<fb::DialogOutcome> {
    if (r.kind == fb::DialogKind::Share) return Outcome(fb::DialogOutcome::Choice::Cancel);
    return std::nullopt;
  });
  Run("fb:Share('https://example.com/win')");
  Frames(10);
  EXPECT_FALSE(capture.Contains("Share Finish")) << "a cancelled share is not finished";
}

}  // namespace
}  // namespace quen
