// The UI event system: the one component per run that routes pointer input to UI components, and
// the input module that feeds it. Headless runs inject pointer events through it.
#pragma once

#include "platform/engine/object.h"

namespace quen::engine::UI {

class EventSystem : public Behaviour {
  QUEN_REFLECT(EventSystem)
 public:
  // The live event system (the latest one awoken), or null.
  static EventSystem* current();

  void Awake() override;
  void OnDestroy() override;
};

// Reads the pointer and keys into the event system; forceModuleActive keeps it running without a
// pointer device (headless).
class StandaloneInputModule : public Behaviour {
  QUEN_REFLECT(StandaloneInputModule)
 public:
  bool forceModuleActive = false;
};

void RegisterEventSystemTypes();

}  // namespace quen::engine::UI
