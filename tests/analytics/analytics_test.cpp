// The analytics reporters over the queue and its sinks: the http sink against the collector on
// loopback (up, down, refusing, hanging), the JSON-lines file sink, and the plain-text poster.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "app/script_utils.h"
#include "platform/analytics/file/file_sink.h"
#include "platform/analytics/http/http_sink.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/core/world.h"
#include "platform/lua/env.h"
#include "services/analytics/analytics_reporters.h"
#include "services/analytics/analytics_types.h"
#include "services/iap_manager.h"
#include "services/services_types.h"
#include "tests/support/run_fixture.h"
#include "tools/collector/collector.h"

namespace quen {
namespace {

namespace fs = std::filesystem;
namespace an = engine::analytics;
using engine::World;

constexpr const char* kSecret = "ga4-api-secret-0001";
constexpr const char* kDevKey = "af-dev-key-0001";

const engine::TypeTable& TestTypes() {
  static const engine::TypeTable table{"analytics-test", {&AnalyticsServiceTypes, &ServicesTypes}, {}};
  return table;
}

rapidjson::Document Json(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str());
  return doc;
}

std::string Name(const std::string& event) {
  rapidjson::Document doc = Json(event);
  if (doc.IsObject() && doc.HasMember("name")) return doc["name"].GetString();
  if (doc.IsObject() && doc.HasMember("eventName")) return doc["eventName"].GetString();
  return "?";
}

std::vector<std::string> Names(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(Name(e));
  return out;
}

class AnalyticsTest : public test::RunFixture {
 protected:
  AnalyticsTest() : RunFixture(&TestTypes) {}

  void SetUp() override {
    ASSERT_TRUE(collector_.Start());
    Configure();
  }
  void TearDown() override { collector_.Stop(); }

  // What a run of the shell sets up: the settings, the http sink at the collector.
  void Configure() {
    auto& c = framework::Config::Global();
    c.Set("AppsFlyer", "DevKey", kDevKey);
    c.Set("AppsFlyer", "AppId", "com.quen.casino");
    c.Set("Analytics", "RetrySeconds", "0.1");
    c.Set("Analytics", "MaxRetrySeconds", "0.4");
    an::HttpSinkSettings s;
    s.firebase_url = s.appsflyer_url = collector_.url();
    s.firebase_app_id = "1:1234:android:abcd";
    s.firebase_api_secret = kSecret;
    s.timeout_ms = 500;
    sink_settings_ = s;
    an::Sink::Install(std::make_shared<an::HttpSink>(s));
  }

  FirebaseManager_quen* StartReporters() {
    auto* firebase = engine::GameObject::Create("Firebase")->AddComponent<FirebaseManager_quen>();
    engine::GameObject::Create("AppsFlyer")->AddComponent<AppsFlyerObjectScript>();
    EXPECT_TRUE(RunUntil([&] { return firebase->firebaseInitialized; }));
    return firebase;
  }

  static bool RunUntil(const std::function<bool()>& done, double seconds = 5) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      World::Get().RunFrame();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  static void RunFor(double seconds) { RunUntil([] { return false; }, seconds); }

  static size_t Pending() {
    auto& q = an::EventQueue::Get();
    return q.Pending(an::Channel::Firebase) + q.Pending(an::Channel::AppsFlyer);
  }

  collector::Collector collector_;
  an::HttpSinkSettings sink_settings_;
};

TEST_F(AnalyticsTest, EventsReachTheCollectorInOrderInTheirServicesShapes) {
  log::Capture capture;
  FirebaseManager_quen* firebase = StartReporters();
  EXPECT_EQ(FirebaseManager_quen::Instance.get(), firebase);
  EXPECT_EQ(firebase->dependencyStatus, DependencyStatus::Available);
  firebase->AnalyticsLogin("facebook");
  firebase->AnalyticsPurchase("USD", 19.99, "T-1", "shop.4000000chips");
  firebase->AnalyticsLevel(20);
  firebase->AnalyticsLevel(21);
  GameUtil_quen::SendAFEvent("af_login", "facebook");
  lua::LuaEnv::Get().Run("CS.GameUtil_quen.SendAFLevelEvent('af_level_achieved', 20)", "af");
  IAPManager().SendAFEvent("19.99", "shop.4000000chips");  // the store's own report of a purchase
  ASSERT_TRUE(RunUntil([&] { return collector_.FirebaseEvents().size() == 7 && collector_.AppsFlyerEvents().size() == 3; }));
  RunFor(0.2);
  EXPECT_EQ(Pending(), 0u);

  std::vector<std::string> ga = collector_.FirebaseEvents();
  EXPECT_EQ(Names(ga), (std::vector<std::string>{"login", "purchase", "purchase_shop_4000000chips", "purchase_store_19999",
                                                 "level_up", "level_up_20", "level_up"}));
  rapidjson::Document login = Json(ga[0]);
  EXPECT_STREQ(login["params"]["method"].GetString(), "facebook");
  EXPECT_TRUE(login["params"].HasMember("session_id"));
  EXPECT_TRUE(login.HasMember("timestamp_micros"));
  for (int i = 1; i <= 3; ++i) {
    rapidjson::Document p = Json(ga[i]);
    EXPECT_STREQ(p["params"]["currency"].GetString(), "USD");
    EXPECT_DOUBLE_EQ(p["params"]["value"].GetDouble(), 19.99);
    EXPECT_STREQ(p["params"]["transaction_id"].GetString(), "T-1");
  }
  EXPECT_EQ(Json(ga[5])["params"]["level"].GetInt(), 20);
  for (const auto& r : collector_.Requests()) {
    if (r.path == "/mp/collect") {
      EXPECT_EQ(r.query.at("firebase_app_id"), "1:1234:android:abcd");
      EXPECT_EQ(r.query.at("api_secret"), kSecret);
      rapidjson::Document body = Json(r.body);
      EXPECT_EQ(body["app_instance_id"].GetStringLength(), 32u);
    } else {
      EXPECT_EQ(r.path, "/inappevent/com.quen.casino");
      EXPECT_EQ(r.headers.at("authentication"), kDevKey);
      EXPECT_EQ(r.headers.at("content-type"), "application/json");
    }
  }
  std::vector<std::string> af = collector_.AppsFlyerEvents();
  EXPECT_EQ(Names(af), (std::vector<std::string>{"af_login", "af_level_achieved", "af_purchase"}));
  rapidjson::Document purchase = Json(af[2]);
  EXPECT_STREQ(purchase["eventValue"].GetString(),
               R"({"af_content_type":"shop.4000000chips","af_currency":"USD","af_price":"19.99","af_quantity":"1","af_revenue":"19.99"})");
  EXPECT_STREQ(Json(af[1])["eventValue"].GetString(), R"({"level":"20"})");
  EXPECT_STREQ(purchase["af_events_api"].GetString(), "true");
  EXPECT_EQ(std::string(purchase["eventTime"].GetString()).size(), 23u);

  EXPECT_TRUE(capture.Contains("[Firebase Analytics] Enabling data collection."));
  EXPECT_TRUE(capture.Contains("[Firebase Analytics] Logging a purchase event. item_id = shop.4000000chips; price = 19.99"));
  EXPECT_TRUE(capture.Contains("[Firebase Analytics] Logging all purchase event: purchase_shop_4000000chips"));
  EXPECT_TRUE(capture.Contains("[Firebase Analytics] Logging 10 level event: level_up_20"));
  for (const auto& line : capture.Lines()) {
    EXPECT_EQ(line.text.find(kSecret), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(kDevKey), std::string::npos) << line.text;
  }
}

TEST_F(AnalyticsTest, HowManyEventsEachReportMakes) {
  FirebaseManager_quen* firebase = StartReporters();
  struct Case {
    std::function<void()> report;
    std::vector<std::string> names;
  };
  Case cases[] = {
      {[&] { firebase->AnalyticsPurchase("USD", 1, "a", "shop.plain"); }, {"purchase", "purchase_shop_plain"}},
      {[&] { firebase->AnalyticsPurchase("USD", 1, "b", "x.399.cat"); }, {"purchase", "purchase_x_399_cat", "purchase_cat_399"}},
      {[&] { firebase->AnalyticsPurchase("USD", 1, "c", "s.firstsale.400000000chips"); },
       {"purchase", "purchase_s_firstsale_400000000chips", "purchase_first_store_19999"}},
      {[&] { firebase->AnalyticsPurchase("USD", 1, "d", "s.2000000chips"); }, {"purchase", "purchase_s_2000000chips"}},
      {[&] { firebase->AnalyticsLevel(0); }, {"level_up", "level_up_0"}},
      {[&] { firebase->AnalyticsLevel(21); }, {"level_up"}},
  };
  for (const Case& c : cases) {
    collector_.Clear();
    c.report();
    ASSERT_TRUE(RunUntil([&] { return Pending() == 0 && !an::EventQueue::Get().Delivering(an::Channel::Firebase); }));
    EXPECT_EQ(Names(collector_.FirebaseEvents()), c.names);
  }
}

TEST_F(AnalyticsTest, NothingIsSentBeforeOrWithoutTheDependencyCheck) {
  auto* firebase = engine::GameObject::Create("Firebase")->AddComponent<FirebaseManager_quen>();
  firebase->AnalyticsLogin("guest");  // the check has not answered yet
  EXPECT_EQ(firebase->dependencyStatus, DependencyStatus::UnavailableOther);
  ASSERT_TRUE(RunUntil([&] { return firebase->firebaseInitialized; }));
  RunFor(0.2);
  EXPECT_TRUE(collector_.FirebaseEvents().empty());

  // Without its keys the library is missing: one error, and nothing goes out for the whole run.
  RestartRun();
  Configure();
  sink_settings_.firebase_api_secret.clear();
  an::Sink::Install(std::make_shared<an::HttpSink>(sink_settings_));
  log::Capture capture;
  firebase = engine::GameObject::Create("Firebase")->AddComponent<FirebaseManager_quen>();
  RunFor(0.2);
  EXPECT_EQ(firebase->dependencyStatus, DependencyStatus::UnavilableMissing);
  EXPECT_FALSE(firebase->firebaseInitialized);
  EXPECT_TRUE(capture.Contains(log::Level::Error,
                               "[Firebase Analytics] Could not resolve all Firebase dependencies: UnavilableMissing"));
  firebase->AnalyticsLevel(10);
  RunFor(0.2);
  EXPECT_TRUE(collector_.FirebaseEvents().empty());
  EXPECT_EQ(Pending(), 0u);
}

TEST_F(AnalyticsTest, WithTheCollectorDownEventsWaitSurviveARestartAndGoOutOnce) {
  FirebaseManager_quen* firebase = StartReporters();
  int port = collector_.port();
  collector_.Stop();
  firebase->AnalyticsLogin("guest");
  firebase->AnalyticsLevel(30);
  GameUtil_quen::SendAFEvent("af_login", "guest");
  RunFor(0.5);  // several failed tries, with pauses between them
  EXPECT_EQ(Pending(), 4u);
  EXPECT_GT(an::EventQueue::Get().stats().failures, 1u);

  RestartRun();  // a new process over the same settings store
  ASSERT_TRUE(collector_.Start(port));
  Configure();
  StartReporters();
  ASSERT_TRUE(RunUntil([&] { return collector_.FirebaseEvents().size() == 3 && collector_.AppsFlyerEvents().size() == 1; }));
  RunFor(0.5);
  EXPECT_EQ(Names(collector_.FirebaseEvents()), (std::vector<std::string>{"login", "level_up", "level_up_30"}));
  EXPECT_EQ(Names(collector_.AppsFlyerEvents()), (std::vector<std::string>{"af_login"}));
  EXPECT_EQ(Pending(), 0u);
}

TEST_F(AnalyticsTest, AHangingEndpointNeverHoldsAFrameAndLosesNothing) {
  FirebaseManager_quen* firebase = StartReporters();
  collector_.SetFault("/mp/collect", {.status = 503, .hang = true});
  firebase->AnalyticsLogin("guest");
  double slowest = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until) {
    auto start = std::chrono::steady_clock::now();
    World::Get().RunFrame();
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_LT(slowest, 0.25) << "a frame waited on the network";
  EXPECT_EQ(Pending(), 1u);
  EXPECT_GE(an::EventQueue::Get().stats().failures, 2u) << "each try ends at the time limit";
  collector_.ClearFaults();
  collector_.ReleaseHung();
  ASSERT_TRUE(RunUntil([&] { return collector_.FirebaseEvents().size() == 1; }));
  RunFor(0.3);
  EXPECT_EQ(collector_.FirebaseEvents().size(), 1u);
  EXPECT_EQ(Pending(), 0u);
}

TEST_F(AnalyticsTest, EventsARefusingEndpointTurnsDownAreSetAsideNotLostOrResent) {
  StartReporters();
  collector_.SetFault("/inappevent/", {.status = 400, .times = 1});
  log::Capture capture;
  GameUtil_quen::SendAFEvent("af_bad", "1");
  GameUtil_quen::SendAFEvent("af_good", "2");
  ASSERT_TRUE(RunUntil([&] { return collector_.AppsFlyerEvents().size() == 1; }));
  RunFor(0.3);
  EXPECT_EQ(Names(collector_.AppsFlyerEvents()), (std::vector<std::string>{"af_good"}));
  EXPECT_EQ(an::EventQueue::Get().SetAside(an::Channel::AppsFlyer), 1u);
  EXPECT_EQ(an::EventQueue::Get().Pending(an::Channel::AppsFlyer), 0u);
  EXPECT_TRUE(capture.Contains(log::Level::Error, an::ChannelName(an::Channel::AppsFlyer)));
}

TEST_F(AnalyticsTest, TheJsonLinesSinkHoldsExactlyWhatWasSent) {
  fs::path file = engine::Application::PersistentDataFolder() / "Analytics/events.jsonl";
  an::Sink::Install(std::make_shared<an::FileSink>("Analytics/events.jsonl"));
  // First the file cannot be made (a file stands where its folder goes): the events wait.
  test::WriteFile(file.parent_path(), "in the way");
  FirebaseManager_quen* firebase = StartReporters();
  firebase->AnalyticsPurchase("EUR", 4.5, "T-9", "shop.plain");
  GameUtil_quen::SendAFLevelEvent("af_level", "3");
  RunFor(0.3);
  EXPECT_EQ(Pending(), 3u);
  fs::remove(file.parent_path());
  ASSERT_TRUE(RunUntil([] { return Pending() == 0; }));
  RunFor(0.2);

  std::vector<std::string> lines;
  std::istringstream in(test::ReadFile(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  // Each channel's events in the order they were made, each line one event as it was queued.
  std::map<std::string, std::vector<std::string>> by_channel;
  for (const auto& line : lines) {
    rapidjson::Document doc = Json(line);
    ASSERT_TRUE(doc.IsObject()) << line;
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> w(text);
    doc["event"].Accept(w);
    by_channel[doc["channel"].GetString()].push_back(text.GetString());
  }
  EXPECT_EQ(Names(by_channel["firebase"]), (std::vector<std::string>{"purchase", "purchase_shop_plain"}));
  EXPECT_EQ(Names(by_channel["appsflyer"]), (std::vector<std::string>{"af_level"}));
  EXPECT_STREQ(Json(by_channel["firebase"][0])["params"]["currency"].GetString(), "EUR");
  EXPECT_STREQ(Json(by_channel["appsflyer"][0])["eventValue"].GetString(), R"({"level":"3"})");
}

TEST_F(AnalyticsTest, ThePlainTextPosterGoesOutThroughTheWebRequestFacility) {
  engine::GameObject::Create("IAE")->AddComponent<IAEAnalytics_quen>();
  lua::LuaEnv::Get().Run(R"lua(
    posts = {}
    local function note(status, body) posts[#posts + 1] = status .. "|" .. body end
    function post(url, text) CS.IAEAnalytics_quen.sendEvent(url, text, note) end
  )lua", "iae");
  auto posts = [] {
    lua::LuaEnv& env = lua::LuaEnv::Get();
    int n = env.Run("return table.concat(posts, ';'), #posts", "read");
    std::string text = lua_tostring(env.L(), -2);
    lua_pop(env.L(), n);
    return text;
  };
  auto count = [] {
    lua::LuaEnv& env = lua::LuaEnv::Get();
    int n = env.Run("return #posts", "count");
    int c = static_cast<int>(lua_tointeger(env.L(), -1));
    lua_pop(env.L(), n);
    return c;
  };
  std::string url = collector_.url() + "/collect";
  lua::LuaEnv::Get().Run("post('" + url + "', 'spin=1;name=Zoë 😀')", "call");
  ASSERT_TRUE(RunUntil([&] { return count() == 1; }));
  EXPECT_EQ(posts(), "success|ok");
  EXPECT_EQ(collector_.Requests().back().body, "spin=1;name=Zo? ?");

  collector_.SetFault("/collect", {.status = 500, .times = 1});
  lua::LuaEnv::Get().Run("post('" + url + "', 'x')", "call");
  lua::LuaEnv::Get().Run("post('ftp://example.com/x', 'x')", "call");
  ASSERT_TRUE(RunUntil([&] { return count() == 3; }));
  EXPECT_EQ(posts(), "success|ok;not an http(s) address|;HTTP/1.1 500 Internal Server Error|fault injected");
  EXPECT_EQ(IAEAnalytics_quen::ToAscii("a\xff\xc3(b"), "a?" "?(b");
}

}  // namespace
}  // namespace quen
