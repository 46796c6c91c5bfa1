// What scripts see of audio clips.
#include "platform/audio/audio_clip.h"
#include "platform/core/type_builder.h"

namespace quen::engine {

QUEN_DEFINE_ROOT_TYPE(AudioClip, "Engine.AudioClip") {
  type.Property<&AudioClip::length>("length");
  type.Property<&AudioClip::channels>("channels");
  type.Property<&AudioClip::frequency>("frequency");
  type.Property<&AudioClip::samples>("samples");
  type.Property<&AudioClip::name>("name");
}

}  // namespace quen::engine
