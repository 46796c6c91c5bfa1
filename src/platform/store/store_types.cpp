#include "platform/store/store_types.h"

#include "platform/core/core_types.h"
#include "platform/store/store.h"

namespace quen::engine {

const TypeTable& StoreTypes() {
  using namespace purchasing;
  static const TypeTable table{
      "store",
      {&CoreTypes},
      {&ProductTypeTag::StaticType, &PurchaseFailureReasonTag::StaticType, &InitializationFailureReasonTag::StaticType,
       &ProductDefinition::StaticType, &ProductMetadata::StaticType, &Product::StaticType},
  };
  return table;
}

}  // namespace quen::engine
