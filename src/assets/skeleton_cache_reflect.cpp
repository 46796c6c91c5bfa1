// What scripts and scenes see of the skeleton cache.
#include "assets/skeleton_cache_manager.h"
#include "platform/core/type_builder.h"
#include "platform/lua/coroutine.h"

namespace quen {
namespace {

using T = SkeletonCacheManager_quen;
using Prepared = std::shared_ptr<lua::PreparedTask>;
// Hands a script the task in a shared wrapper, where preloadDownloadSpineData starts it on the
// manager. The task only counts loadingDataCount down, so a script that runs it this way has to
// set the number beforehand.
Prepared PreloadAct(T* m, std::vector<std::string> paths) {
  return std::make_shared<lua::PreparedTask>(m->preloadDownloadSpineDataAct(std::move(paths)));
}
// The task raises isSlowLoading itself once it runs; from then on slowLoadDownloadSpineData only
// adds to its queue.
Prepared SlowLoadAct(T* m) { return std::make_shared<lua::PreparedTask>(m->slowLoadDownloadSpineDataAct()); }
T* Instance() { return T::getInstance(); }

}  // namespace

QUEN_DEFINE_TYPE(SkeletonCacheManager_quen, "SkeletonCacheManager_quen", engine::Behaviour) {
  type.StaticMethod<&Instance>("getInstance");
  type.Field<&T::defaultMaterial>("defaultMaterial");
  type.ScriptField<&T::m_pSkeletonDataDic>("m_pSkeletonDataDic");
  type.ScriptField<&T::loadingDataCount>("loadingDataCount");
  type.ScriptField<&T::slowLoadPaths>("slowLoadPaths");
  type.ScriptField<&T::isSlowLoading>("isSlowLoading");
  type.Method<&T::NewSkeletonAnimationWithData>("NewSkeletonAnimationWithData");
  type.Method<&T::NewSkeletonAnimationWithDataFromNet>("NewSkeletonAnimationWithDataFromNet");
  type.Method<&T::loadDownloadSpineData>("loadDownloadSpineData");
  type.Method<&T::preloadDownloadSpineData>("preloadDownloadSpineData");
  // Bound to the wrapper above and not to the member, so a script gets a prepared task back
  // instead of an engine::Task.
  type.Method<&PreloadAct>("preloadDownloadSpineDataAct");
  type.Method<&T::slowLoadDownloadSpineData>("slowLoadDownloadSpineData");
  type.Method<&SlowLoadAct>("slowLoadDownloadSpineDataAct");
  type.Method<&T::getLoadingDataCount>("getLoadingDataCount");
  type.Method<&T::hasCache>("hasCache");
  type.Method<&T::clearCache>("clearCache");
}

}  // namespace quen
