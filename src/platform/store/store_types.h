// The store library's types, as scripts see them.
#pragma once

#include "platform/core/type_table.h"

namespace quen::engine::purchasing {

struct ProductTypeTag {
  static const TypeInfo& StaticType();
};
struct PurchaseFailureReasonTag {
  static const TypeInfo& StaticType();
};
struct InitializationFailureReasonTag {
  static const TypeInfo& StaticType();
};

}  // namespace quen::engine::purchasing

namespace quen::engine {

const TypeTable& StoreTypes();

}  // namespace quen::engine
