#include "platform/engine/ui/event_system.h"

#include "platform/lua/class_builder.h"

namespace quen::engine::UI {
namespace {

// Not owning: the component clears it when it goes.
EventSystem* g_current = nullptr;

}  // namespace

EventSystem* EventSystem::current() { return g_current && !g_current->IsDestroyed() ? g_current : nullptr; }

void EventSystem::Awake() { g_current = this; }

void EventSystem::OnDestroy() {
  if (g_current == this) g_current = nullptr;
}

QUEN_DEFINE_TYPE(EventSystem, "Engine.EventSystems.EventSystem", Behaviour) {
  type.StaticProperty<&EventSystem::current>("current");
}

QUEN_DEFINE_TYPE(StandaloneInputModule, "Engine.EventSystems.StandaloneInputModule", Behaviour) {
  type.Field<&StandaloneInputModule::forceModuleActive>("forceModuleActive");
}

void RegisterEventSystemTypes() {
  (void)EventSystem::StaticType();
  (void)StandaloneInputModule::StaticType();
}

}  // namespace quen::engine::UI
