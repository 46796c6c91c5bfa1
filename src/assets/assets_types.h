// The asset loaders' types.
#pragma once

#include "platform/core/type_table.h"

namespace quen::Vornic {

const engine::TypeTable& AssetsTypes();

struct LoaderModeTag { static const engine::TypeInfo& StaticType(); };
// Sets up, for the run, how scenes' picture references and the resource module's assets load.
void StartAssetLoaders();

}  // namespace quen::Vornic

namespace quen {

// The default first scene's sound manager (its music and effects players on child objects
// "Music" and "Effects"), skeleton cache (its default material of the shader "Spine/Skeleton")
// and particle cache, each on a scene object of its own.
void CreateAssetCacheObjects();

}  // namespace quen
