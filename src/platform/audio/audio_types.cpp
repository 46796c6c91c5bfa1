#include "platform/audio/audio_types.h"

#include "platform/audio/audio_clip.h"
#include "platform/core/core_types.h"

namespace quen::engine {

const TypeTable& AudioTypes() {
  static const TypeTable table{"audio", {&CoreTypes}, {&AudioClip::StaticType}};
  return table;
}

}  // namespace quen::engine
