// The game-server library's data object as scripts hold it (CS.Sfs2X.Entities.Data.SFSObject):
// a proxy around the shared object that travels in requests and arrives in events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/type_info.h"
#include "platform/sfs/data.h"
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

// The library object behind an argument that may be nil (a new empty object then).
sfs::ObjectPtr DataOf(const SFSObject* object);

}  // namespace quen::net
