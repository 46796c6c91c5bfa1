// Endless spinners: Rotate turns its object about the world's vertical axis, 100 degrees a
// second; RotatingEffect_quen turns an image clockwise once every 2 seconds with the tween layer.
#pragma once

#include "platform/core/object.h"

class Rotate : public quen::engine::Behaviour {
  QUEN_REFLECT(Rotate)
 public:
  static constexpr float kDegreesPerSecond = 100;
  // World rotation angles, in degrees.
  quen::engine::Vector3 angle;
  void Start() override;
  void Update() override;
};

class RotatingEffect_quen : public quen::engine::Behaviour {
  QUEN_REFLECT(RotatingEffect_quen)
 public:
  static constexpr float kSecondsPerTurn = 2;
  quen::engine::GameObject* RotaingImage = nullptr;
  void Start() override;
};
