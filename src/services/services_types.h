// The platform services' types: the store, ads and notification managers.
#pragma once

#include "platform/core/type_table.h"

namespace quen {

const engine::TypeTable& ServicesTypes();

// The first scene's service managers: RewardAdManager_quen on a scene object "RewardAdManager"
// that survives scene changes. (The store manager is made by the scripts' IAPManager.Initialize;
// the notification sender is class-level.)
void CreateServiceManagers();

}  // namespace quen
