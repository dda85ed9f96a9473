#pragma once

#include <atomic>

// The host's input devices. What it holds so far: the correction of pointer input for the
// aspect ratio of the drawn picture, which the presenter keeps up to date.
class ControllerInterface
{
public:
  void SetAspectRatioAdjustment(float value) { m_aspect_ratio_adjustment.store(value); }
  float GetAspectRatioAdjustment() const { return m_aspect_ratio_adjustment.load(); }

private:
  std::atomic<float> m_aspect_ratio_adjustment{1.0f};
};

extern ControllerInterface g_controller_interface;
