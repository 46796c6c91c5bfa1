// What scripts see of the store library's products.
#include "platform/core/type_builder.h"
#include "platform/store/store.h"
#include "platform/store/store_types.h"

namespace quen::engine::purchasing {

QUEN_DEFINE_ENUM(ProductTypeTag, ProductType, "Engine.Purchasing.ProductType") {
  type.EnumValue("Consumable", 0);
  type.EnumValue("NonConsumable", 1);
  type.EnumValue("Subscription", 2);
}

QUEN_DEFINE_ENUM(PurchaseFailureReasonTag, PurchaseFailureReason, "Engine.Purchasing.PurchaseFailureReason") {
  for (int i = 0; i <= static_cast<int>(PurchaseFailureReason::Unknown); ++i)
    type.EnumValue(std::string(ReasonName(static_cast<PurchaseFailureReason>(i))).c_str(), i);
}

QUEN_DEFINE_ENUM(InitializationFailureReasonTag, InitializationFailureReason,
                 "Engine.Purchasing.InitializationFailureReason") {
  for (int i = 0; i <= static_cast<int>(InitializationFailureReason::AppNotKnown); ++i)
    type.EnumValue(std::string(ReasonName(static_cast<InitializationFailureReason>(i))).c_str(), i);
}

QUEN_DEFINE_TYPE(ProductDefinition, "Engine.Purchasing.ProductDefinition", Reflected) {
  type.ReadOnlyField<&ProductDefinition::id>("id");
  type.ReadOnlyField<&ProductDefinition::storeSpecificId>("storeSpecificId");
  type.ReadOnlyField<&ProductDefinition::type>("type");
}

QUEN_DEFINE_TYPE(ProductMetadata, "Engine.Purchasing.ProductMetadata", Reflected) {
  type.ReadOnlyField<&ProductMetadata::localizedPriceString>("localizedPriceString");
  type.ReadOnlyField<&ProductMetadata::localizedTitle>("localizedTitle");
  type.ReadOnlyField<&ProductMetadata::localizedDescription>("localizedDescription");
  type.ReadOnlyField<&ProductMetadata::isoCurrencyCode>("isoCurrencyCode");
  type.ReadOnlyField<&ProductMetadata::localizedPrice>("localizedPrice");
}

QUEN_DEFINE_TYPE(Product, "Engine.Purchasing.Product", Reflected) {
  type.ReadOnlyField<&Product::definition>("definition");
  type.ReadOnlyField<&Product::metadata>("metadata");
  type.ReadOnlyField<&Product::availableToPurchase>("availableToPurchase");
  type.Property<&Product::hasReceipt>("hasReceipt");
  type.ReadOnlyField<&Product::receipt>("receipt");
  type.ReadOnlyField<&Product::transactionID>("transactionID");
}

}  // namespace quen::engine::purchasing
