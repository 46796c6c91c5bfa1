#include "services/analytics/analytics_types.h"

#include "platform/web/web_types.h"
#include "services/analytics/analytics_reporters.h"

namespace quen {

const engine::TypeTable& AnalyticsServiceTypes() {
  static const engine::TypeTable table{
      "services-analytics",
      {&engine::WebTypes},
      {&DependencyStatusTag::StaticType, &FirebaseManager_quen::StaticType, &AppsFlyerObjectScript::StaticType,
       &IAEAnalytics_quen::StaticType}};
  return table;
}

}  // namespace quen
