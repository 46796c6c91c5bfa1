// What scripts see of the loader base and the resource module.
#include "platform/core/type_builder.h"
#include "platform/framework/loader.h"

namespace quen::Vornic {

QUEN_DEFINE_TYPE(ResourceHost, "Vornic.ResourceHost", engine::Behaviour) { type.Hidden(); }

namespace {
engine::Reflected* ResultOf(ResourceLoader* l) { return l->ResultObject.get(); }
float ProgressOf(ResourceLoader* l) { return l->Progress(); }
void Release0(ResourceLoader* l) { l->Release(); }
void Release1(ResourceLoader* l, bool now) { l->Release(now); }
void CollectOf(ResourceModule* m) { m->Collect(); }
std::shared_ptr<ResourceModule> ModuleInstance() { return ResourceModule::SharedInstance(); }
}  // namespace

QUEN_DEFINE_TYPE(ResourceLoader, "Vornic.ResourceLoader", engine::Reflected) {
  type.ReadOnlyField<&ResourceLoader::Url>("Url");
  type.Property<&ResultOf>("ResultObject");
  type.ReadOnlyField<&ResourceLoader::IsCompleted>("IsCompleted");
  type.ReadOnlyField<&ResourceLoader::IsError>("IsError");
  type.ReadOnlyField<&ResourceLoader::IsReadyDisposed>("IsReadyDisposed");
  type.ReadOnlyField<&ResourceLoader::InitTiming>("InitTiming");
  type.Property<&ProgressOf>("Progress");
  type.Method<&Release0>("Release");
  type.Method<&Release1>("Release");
}

QUEN_DEFINE_TYPE(ResourceModule, "Vornic.ResourceModule", engine::Reflected) {
  type.StaticProperty<&ModuleInstance>("Instance");
  type.Method<&CollectOf>("Collect");
}

QUEN_DEFINE_TYPE(ArchiveLoader, "Vornic.AssetBundleLoader", ResourceLoader) {}
QUEN_DEFINE_TYPE(StaticAssetLoader, "Vornic.StaticAssetLoader", ResourceLoader) {
  type.Property<&StaticAssetLoader::TheGameObject>("TheGameObject");
}

}  // namespace quen::Vornic
