#include "net/data_object.h"
#include "net/game_service_client.h"
#include "net/net_types.h"
#include "net/service_client_for_test.h"
#include "platform/base/log.h"
#include "platform/lua/class_builder.h"

namespace quen {
namespace net {
namespace {

using Bytes = std::vector<uint8_t>;

void PutByteArray(SFSObject* o, const std::string& key, const Bytes& v) { o->data->PutByteArray(key, v); }
void PutInt(SFSObject* o, const std::string& key, int32_t v) { o->data->PutInt(key, v); }
void PutLong(SFSObject* o, const std::string& key, int64_t v) { o->data->PutLong(key, v); }
void PutBool(SFSObject* o, const std::string& key, bool v) { o->data->PutBool(key, v); }
void PutDouble(SFSObject* o, const std::string& key, double v) { o->data->PutDouble(key, v); }
void PutUtfString(SFSObject* o, const std::string& key, const std::string& v) { o->data->PutUtfString(key, v); }
void PutSFSObject(SFSObject* o, const std::string& key, SFSObject* v) { o->data->PutSFSObject(key, DataOf(v)); }
std::optional<Bytes> GetByteArray(SFSObject* o, const std::string& key) {
  if (const Bytes* b = o->data->GetByteArray(key)) return *b;
  return std::nullopt;
}
std::optional<int64_t> GetInt(SFSObject* o, const std::string& key) { return o->data->GetLong(key); }
std::optional<bool> GetBool(SFSObject* o, const std::string& key) { return o->data->GetBool(key); }
std::optional<double> GetDouble(SFSObject* o, const std::string& key) { return o->data->GetDouble(key); }
std::optional<std::string> GetUtfString(SFSObject* o, const std::string& key) {
  if (const std::string* s = o->data->GetText(key)) return *s;
  return std::nullopt;
}
std::shared_ptr<SFSObject> GetSFSObject(SFSObject* o, const std::string& key) { return SFSObject::Wrap(o->data->GetSFSObject(key)); }
bool ContainsKey(SFSObject* o, const std::string& key) { return o->data->ContainsKey(key); }
bool RemoveElement(SFSObject* o, const std::string& key) { return o->data->RemoveElement(key); }
int64_t Size(SFSObject* o) { return static_cast<int64_t>(o->data->Size()); }
std::string GetDump(SFSObject* o) { return o->data->Dump(); }

}  // namespace

QUEN_DEFINE_TYPE(SFSObject, "Sfs2X.Entities.Data.SFSObject", engine::Reflected) {
  type.Constructor<>();
  type.StaticMethod<&SFSObject::NewInstance>("NewInstance");
  type.Method<&PutByteArray>("PutByteArray");
  type.Method<&PutInt>("PutInt");
  type.Method<&PutLong>("PutLong");
  type.Method<&PutBool>("PutBool");
  type.Method<&PutDouble>("PutDouble");
  type.Method<&PutUtfString>("PutUtfString");
  type.Method<&PutUtfString>("PutText");
  type.Method<&PutSFSObject>("PutSFSObject");
  type.Method<&GetByteArray>("GetByteArray");
  type.Method<&GetInt>("GetInt");
  type.Method<&GetInt>("GetLong");
  type.Method<&GetBool>("GetBool");
  type.Method<&GetDouble>("GetDouble");
  type.Method<&GetUtfString>("GetUtfString");
  type.Method<&GetUtfString>("GetText");
  type.Method<&GetSFSObject>("GetSFSObject");
  type.Method<&ContainsKey>("ContainsKey");
  type.Method<&RemoveElement>("RemoveElement");
  type.Method<&Size>("Size");
  type.Method<&GetDump>("GetDump");
}

namespace {

template <class Kind>
std::shared_ptr<Kind> MakeRequest(std::shared_ptr<const sfs::Request> request) {
  auto out = std::make_shared<Kind>();
  out->request = std::move(request);
  return out;
}
std::shared_ptr<SFSExtensionRequest> NewExtensionRequest(std::string cmd, SFSObject* params) {
  return MakeRequest<SFSExtensionRequest>(std::make_shared<sfs::ExtensionRequest>(std::move(cmd), DataOf(params)));
}
std::shared_ptr<SFSLogoutRequest> NewLogoutRequest() { return MakeRequest<SFSLogoutRequest>(std::make_shared<sfs::LogoutRequest>()); }
std::shared_ptr<SFSPublicMessageRequest> NewPublicMessageRequest(std::string message) {
  return MakeRequest<SFSPublicMessageRequest>(std::make_shared<sfs::PublicMessageRequest>(std::move(message)));
}
std::shared_ptr<SFSLoggerEvent> NewLoggerEvent(std::string message) {
  auto e = std::make_shared<SFSLoggerEvent>();
  e->event.message = std::move(message);
  return e;
}
std::string LoggerEventMessage(SFSLoggerEvent* e) { return e->event.message; }

}  // namespace

QUEN_DEFINE_TYPE(SFSRequest, "Sfs2X.Requests.IRequest", engine::Reflected) {}
QUEN_DEFINE_TYPE(SFSExtensionRequest, "Sfs2X.Requests.ExtensionRequest", SFSRequest) { type.Factory<&NewExtensionRequest>(); }
QUEN_DEFINE_TYPE(SFSLogoutRequest, "Sfs2X.Requests.LogoutRequest", SFSRequest) { type.Factory<&NewLogoutRequest>(); }
QUEN_DEFINE_TYPE(SFSPublicMessageRequest, "Sfs2X.Requests.PublicMessageRequest", SFSRequest) {
  type.Factory<&NewPublicMessageRequest>();
}
QUEN_DEFINE_TYPE(SFSLoggerEvent, "Sfs2X.Logging.LoggerEvent", engine::Reflected) {
  type.Factory<&NewLoggerEvent>();
  type.Property<&LoggerEventMessage>("message");
}

namespace {
bool IsConnected(SmartFoxClient* s) { return s->client->IsConnected(); }
bool IsConnecting(SmartFoxClient* s) { return s->client->IsConnecting(); }
std::string CurrentZone(SmartFoxClient* s) { return s->client->CurrentZone(); }
bool GetDebug(SmartFoxClient* s) { return s->client->Debug(); }
void SetDebug(SmartFoxClient* s, bool on) { s->client->SetDebug(on); }
}  // namespace

QUEN_DEFINE_TYPE(SmartFoxClient, "Sfs2X.SmartFox", engine::Reflected) {
  type.Property<&IsConnected>("IsConnected");
  type.Property<&IsConnecting>("IsConnecting");
  type.Property<&CurrentZone>("CurrentZone");
  type.Property<&GetDebug, &SetDebug>("Debug");
}

}  // namespace net

namespace {

std::shared_ptr<net::SmartFoxClient> GetSmartFox(ServerClientBase* c) { return c->ScriptSmartFox(); }
void SetSmartFox(ServerClientBase* c, net::SmartFoxClient* v) { c->SetScriptSmartFox(v); }

std::string HeartBeatCmd() { return ServerClientBase::HEART_BEAT_CMD; }
GameServiceClient_quen* GetGameServiceInstance() { return GameServiceClient_quen::Instance; }
std::string GameServiceTag() { return GameServiceClient_quen::TAG; }
std::string TestTag() { return ServiceClientForTest_quen::TAG; }
void OnConnectionLostByScript(ServerClientBase* c, const std::string& reason) { c->OnConnectionLost(reason); }
// A missing request is refused as a request that cannot be sent.
bool SendMessageByScript(ServerClientBase* c, net::SFSRequest* request, const std::string& cmd, int32_t uid) {
  if (!request || !request->request) {
    log::Errorf("{}SendMessage cmd = {}: no request given", c->Tag(), cmd);
    return false;
  }
  return c->SendMessage(*request->request, cmd, uid);
}
void OnInfoByScript(ServerClientBase* c, net::SFSLoggerEvent* e) {
  if (e) c->OnInfoMessage(e->event);
}
void OnWarnByScript(ServerClientBase* c, net::SFSLoggerEvent* e) {
  if (e) c->OnWarnMessage(e->event);
}
void OnErrorByScript(ServerClientBase* c, net::SFSLoggerEvent* e) {
  if (e) c->OnErrorMessage(e->event);
}

// Scripts hand over their own tables, which the client keeps (not copies of them).
void SetTestSFSObject(ServiceClientForTest_quen* c, lua::LuaRef list) { c->SetTestSFSObject(std::move(list)); }
void SetActionList(ServiceClientForTest_quen* c, lua::LuaRef list) { c->SetActionList(std::move(list)); }

}  // namespace

QUEN_DEFINE_ENUM(NetStatusTag, NetStatus, "NetStatus") {
  type.EnumValue("IsConnected", 0);
  type.EnumValue("IsConnecting", 1);
  type.EnumValue("IsLogined", 2);
  type.EnumValue("IsConnectLost", 3);
}

QUEN_DEFINE_ENUM(VariableStyleTag, VariableStyle, "VariableStyle") {
  type.EnumValue("IS_BOOL", 1);
  type.EnumValue("IS_INT", 2);
  type.EnumValue("IS_STRING", 3);
  type.EnumValue("IS_OBJ", 4);
  type.EnumValue("IS_DOUBLE", 5);
}

// What both clients offer scripts.
QUEN_DEFINE_TYPE(ServerClientBase, "Quen.Net.ServerClientBase", engine::Behaviour) {
  type.Hidden();
  type.Property<&ServerClientBase::GetNetStatus>("NetStatus");
  type.Property<&GetSmartFox, &SetSmartFox>("smartFox");
  type.Method<&ServerClientBase::ConnectToServer>("ConnectToServer");
  type.Method<&ServerClientBase::OnInit>("OnInit");
  type.Method<&ServerClientBase::EnableFixUpdate>("EnableFixUpdate");
  type.Method<&ServerClientBase::DisconnectedFromServer>("DisconnectedFromServer");
  type.Method<&ServerClientBase::Unload>("Unload");
  type.Method<&ServerClientBase::KillConnection>("KillConnection");
  type.Method<&ServerClientBase::RequestLogin>("RequestLogin");
  type.Method<&ServerClientBase::RequestLogoutOut>("RequestLogoutOut");
  type.Method<&ServerClientBase::RequestLeaveRoom>("RequestLeaveRoom");
  type.Method<&ServerClientBase::RequestGetUserInfoByFacebookIds>("RequestGetUserInfoByFacebookIds");
  type.Method<&ServerClientBase::SendExMessage>("SendExMessage");
  type.Method<&ServerClientBase::RequestHeartBeat>("RequestHeartBeat");
  type.Method<&ServerClientBase::SitDown>("SitDown");
  type.Method<&ServerClientBase::StandUp>("StandUp");
  type.Method<&ServerClientBase::SendRoomChatMessage>("SendRoomChatMessage");
  type.Method<&ServerClientBase::GetPlayerId>("GetPlayerId");
  type.Method<&ServerClientBase::GetPlayerInfoById>("GetPlayerInfoById");
  type.Method<&ServerClientBase::GetUserInfoById>("GetUserInfoById");
  type.Method<&ServerClientBase::GetRoomInfo>("GetRoomInfo");
  type.Method<&ServerClientBase::GetAllPlayerIdInRoom>("GetAllPlayerIdInRoom");
  type.Method<&ServerClientBase::GetRoomVariable>("GetRoomVariable");
  type.Method<&OnConnectionLostByScript>("OnConnectionLost");
  type.Method<&SendMessageByScript>("SendMessage");
  type.Method<&OnInfoByScript>("OnInfoMessage");
  type.Method<&OnWarnByScript>("OnWarnMessage");
  type.Method<&OnErrorByScript>("OnErrorMessage");
  type.StaticProperty<&HeartBeatCmd>("HEART_BEAT_CMD");
  type.ScriptField<&ServerClientBase::HEART_BEAT_OUT_TIMES>("HEART_BEAT_OUT_TIMES");
  type.ScriptField<&ServerClientBase::HEART_BEAT_INTERVAL>("HEART_BEAT_INTERVAL");
  type.ScriptField<&ServerClientBase::HEART_BEAT_TIMEOUT_INTERVAL>("HEART_BEAT_TIMEOUT_INTERVAL");
}

QUEN_DEFINE_TYPE(GameServiceClient_quen, "GameServiceClient_quen", ServerClientBase) {
  type.StaticProperty<&GetGameServiceInstance, &GameServiceClient_quen::SetInstance>("Instance");
  type.StaticProperty<&GameServiceTag>("TAG");
  type.Method<&GameServiceClient_quen::setZeroValuePara>("setZeroValuePara");
  type.ScriptField<&ServerClientBase::sfsHost>("sfsHost");
  type.ScriptField<&ServerClientBase::sfsPort>("sfsPort");
  type.ScriptField<&ServerClientBase::heartBeatTimer>("heartBeatTimer");
  type.ScriptField<&ServerClientBase::heartBeatEnabled>("heartBeatEnabled");
  type.ScriptField<&ServerClientBase::heartBeatOutCount>("heartBeatOutCount");
  type.ScriptField<&ServerClientBase::waitForHeartBeat>("waitForHeartBeat");
  type.ScriptField<&ServerClientBase::waitForHeartBeatTimer>("waitForHeartBeatTimer");
  type.ScriptField<&ServerClientBase::enableFixUpdate>("enableFixUpdate");
  type.ScriptField<&ServerClientBase::fixUpdateCount>("fixUpdateCount");
}

QUEN_DEFINE_TYPE(ServiceClientForTest_quen, "ServiceClientForTest_quen", ServerClientBase) {
  type.StaticProperty<&TestTag>("TAG");
  type.ScriptField<&ServiceClientForTest_quen::testIndex>("testIndex");
  type.ScriptField<&ServiceClientForTest_quen::spinCount>("spinCount");
  type.ScriptField<&ServiceClientForTest_quen::testUserName>("testUserName");
  type.ScriptField<&ServiceClientForTest_quen::testPassword>("testPassword");
  type.ReadOnlyField<&ServiceClientForTest_quen::testStepDelay>("testStepDelay");
  type.Method<&SetTestSFSObject>("SetTestSFSObject");
  type.Method<&SetActionList>("SetActionList");
  type.Method<&ServiceClientForTest_quen::DoNextAction>("DoNextAction");
}


void AddNetClients() {
  engine::GameObject* game = engine::GameObject::Create("GameServiceClient");
  game->SetDontDestroyOnLoad();
  game->AddComponent<GameServiceClient_quen>();
  engine::GameObject* test = engine::GameObject::Create("ServiceClientForTest");
  test->SetDontDestroyOnLoad();
  test->AddComponent<ServiceClientForTest_quen>();
}

}  // namespace quen
