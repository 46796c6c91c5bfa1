#include "platform/core/core_types.h"

#include "platform/core/object.h"
#include "platform/core/scene_loader.h"
#include "platform/core/script_convert.h"

namespace quen::engine {

const TypeTable& CoreTypes() {
  static const TypeTable table{
      "core",
      {},
      {&Reflected::StaticType, &Object::StaticType, &Component::StaticType, &Behaviour::StaticType,
       &Transform::StaticType, &RectTransform::StaticType, &GameObject::StaticType, &ValueTypeOf<Vector2>,
       &ValueTypeOf<Vector3>, &ValueTypeOf<Vector4>, &ValueTypeOf<Color>, &ValueTypeOf<Quaternion>, &ValueTypeOf<Rect>, &TimeTag::StaticType,
       &ApplicationTag::StaticType, &ScreenTag::StaticType, &InputTag::StaticType, &KeyCodeTag::StaticType,
       &PrefsTag::StaticType, &ReachabilityTag::StaticType, &SettingsTag::StaticType},
      &RegisterTemplateLoader,
  };
  return table;
}

}  // namespace quen::engine
