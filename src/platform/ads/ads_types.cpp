#include "platform/ads/ads_types.h"

#include "platform/core/core_types.h"

namespace quen::engine {

const TypeTable& AdsTypes() {
  static const TypeTable table{"ads", {&CoreTypes}, {}};
  return table;
}

}  // namespace quen::engine
