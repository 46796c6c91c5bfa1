#include "platform/audio/audio_types.h"

#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_source.h"
#include "platform/core/core_types.h"

namespace quen::engine {

const TypeTable& AudioTypes() {
  static const TypeTable table{"audio", {&CoreTypes}, {&AudioClip::StaticType, &AudioSource::StaticType}, &StartAudio};
  return table;
}

}  // namespace quen::engine
