#include "ui/widgets/spinners.h"

#include "platform/core/world.h"
#include "platform/tween/tween.h"

namespace tween = quen::engine::tween;

void Rotate::Start() { angle = transform()->eulerAngles(); }

void Rotate::Update() {
  angle.y += static_cast<float>(quen::engine::Time::deltaTime()) * kDegreesPerSecond;
  transform()->set_eulerAngles(angle);
}

void RotatingEffect_quen::Start() {
  if (!RotaingImage || RotaingImage->IsDestroyed()) return;
  quen::engine::Transform* t = RotaingImage->transform();
  t->localRotation = quen::engine::Quaternion();
  tween::Kill(RotaingImage);
  tween::LocalRotate(t, {0, 0, -360}, kSecondsPerTurn, tween::RotateMode::LocalAxisAdd)
      ->SetEase(tween::Ease::Linear)
      .SetLoops(-1, tween::LoopType::Restart);
}
