// The simulated store's product catalogue: what the store's console would know of each product.
//
//   {"products": [
//     {"id": "chips_small",                       the generic id
//      "storeIds": {"GooglePlay": "com.quen.casino.chips_small"},   optional, per store
//      "type": "consumable",                      consumable | nonconsumable | subscription
//      "price": "$1.99",                          the localised price string
//      "priceMicros": 1990000,                    the price in millionths of the currency
//      "currency": "USD",                         ISO 4217 code
//      "title": "Small chip pack", "description": "50,000 chips",
//      "available": true}                         optional; false: known but not for sale
//   ]}
//
// A bad entry (no id, an id given twice, a bad price or currency, an unknown type) is left out
// with an error naming the file, its position and its id; the good entries still load.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/store.h"

namespace quen::engine::purchasing {

struct CatalogueEntry {
  std::string id;
  std::map<std::string, std::string, std::less<>> storeIds;
  ProductType type = ProductType::Consumable;
  std::string price;
  int64_t priceMicros = 0;
  std::string currency;
  std::string title, description;
  bool available = true;

  // The id the named store sells it under: its own id there, else the generic id.
  std::string_view IdIn(std::string_view store) const;
};

struct Catalogue {
  std::vector<CatalogueEntry> entries;
  std::vector<std::string> errors;  // one line per entry left out, or for the file itself

  // The entry the named store sells under this store-specific id.
  const CatalogueEntry* Find(std::string_view store, std::string_view storeSpecificId) const;
};

// `source` names the file in errors.
Catalogue ParseCatalogue(std::string_view json, std::string_view source);

}  // namespace quen::engine::purchasing
