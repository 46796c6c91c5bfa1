#include "net/net_types.h"

#include "app/app_types.h"
#include "net/data_object.h"
#include "net/game_service_client.h"
#include "net/server_client.h"
#include "net/service_client_for_test.h"

namespace quen {

const engine::TypeTable& NetTypes() {
  static const engine::TypeTable table{
      "net",
      {&AppTypes},
      {&net::SFSObject::StaticType, &net::SmartFoxClient::StaticType, &net::SFSRequest::StaticType,
       &net::SFSExtensionRequest::StaticType, &net::SFSLogoutRequest::StaticType,
       &net::SFSPublicMessageRequest::StaticType, &net::SFSLoggerEvent::StaticType, &NetStatusTag::StaticType,
       &VariableStyleTag::StaticType, &ServerClientBase::StaticType, &GameServiceClient_quen::StaticType,
       &ServiceClientForTest_quen::StaticType},
  };
  return table;
}

}  // namespace quen
