#include "net/data_object.h"

namespace quen::net {

std::shared_ptr<SFSObject> SFSObject::Wrap(sfs::ObjectPtr object) {
  if (!object) return nullptr;
  return std::make_shared<SFSObject>(std::move(object));
}

sfs::ObjectPtr DataOf(const SFSObject* object) { return object ? object->data : sfs::SFSObject::New(); }

}  // namespace quen::net
