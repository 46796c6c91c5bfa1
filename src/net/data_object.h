// The game-server library's data object as scripts hold it (CS.Sfs2X.Entities.Data.SFSObject):
// a proxy around the shared object that travels in requests and arrives in events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/type_info.h"
#include "platform/sfs/data.h"
#include "platform/sfs/requests.h"
#include "platform/sfs/smartfox.h"

namespace quen::net {

class SFSObject : public engine::Reflected {
  QUEN_REFLECT(SFSObject)
 public:
  SFSObject() : data(sfs::SFSObject::New()) {}
  explicit SFSObject(sfs::ObjectPtr object) : data(object ? std::move(object) : sfs::SFSObject::New()) {}

  static std::shared_ptr<SFSObject> NewInstance() { return std::make_shared<SFSObject>(); }
  // The script-side object of a library object, or none.
  static std::shared_ptr<SFSObject> Wrap(sfs::ObjectPtr object);

  sfs::ObjectPtr data;
};

// The library's connection object as scripts see it (CS.Sfs2X.SmartFox): its status flags.
class SmartFoxClient : public engine::Reflected {
  QUEN_REFLECT(SmartFoxClient)
 public:
  explicit SmartFoxClient(std::shared_ptr<sfs::SmartFox> c) : client(std::move(c)) {}
  std::shared_ptr<sfs::SmartFox> client;
};

// A library request as scripts hold it (CS.Sfs2X.Requests.IRequest), for SendMessage: made by the
// constructors of the request kinds below.
class SFSRequest : public engine::Reflected {
  QUEN_REFLECT(SFSRequest)
 public:
  std::shared_ptr<const sfs::Request> request;
};
// CS.Sfs2X.Requests.ExtensionRequest(cmd, params): the zone extension's command.
class SFSExtensionRequest : public SFSRequest {
  QUEN_REFLECT(SFSExtensionRequest)
};
// CS.Sfs2X.Requests.LogoutRequest().
class SFSLogoutRequest : public SFSRequest {
  QUEN_REFLECT(SFSLogoutRequest)
};
// CS.Sfs2X.Requests.PublicMessageRequest(message).
class SFSPublicMessageRequest : public SFSRequest {
  QUEN_REFLECT(SFSPublicMessageRequest)
};

// A library log event as scripts hold it (CS.Sfs2X.Logging.LoggerEvent): its "message". Made by a
// script it reports no cause, so handing it to a log listener only logs it.
class SFSLoggerEvent : public engine::Reflected {
  QUEN_REFLECT(SFSLoggerEvent)
 public:
  sfs::LogEvent event{sfs::LogLevel::Info, {}, sfs::LogCause::None};
};

// The library object behind an argument that may be nil (a new empty object then).
sfs::ObjectPtr DataOf(const SFSObject* object);

}  // namespace quen::net
