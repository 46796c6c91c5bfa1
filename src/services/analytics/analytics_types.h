// The analytics reporters' types, and the first scene's objects that carry them.
#pragma once

#include "platform/core/type_table.h"

namespace quen {

struct DependencyStatusTag {
  static const engine::TypeInfo& StaticType();
};

const engine::TypeTable& AnalyticsServiceTypes();

// FirebaseManager_quen, AppsFlyerObjectScript and IAEAnalytics_quen, each on an object of its own.
void CreateAnalyticsObjects();

}  // namespace quen
