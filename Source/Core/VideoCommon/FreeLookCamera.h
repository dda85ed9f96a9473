/*
 * Declares the free-look camera and the controller that holds its view. FreeLookCamera owns one
 * CameraController and forwards the view, the field-of-view scale and the saving to it without a
 * null check, so m_controller must not be empty. IsActive is a separate flag: the view can be read
 * while it is false.
 */
#pragma once

#include <memory>
#include <optional>

#include "Common/CommonTypes.h"
#include "Common/Matrix.h"

class PointerWrap;

// The free-look control types ("ControlType" of the free-look settings).
enum class FreeLookControlType : u32
{
  // These numbers are written into save states, so renumbering would make an existing state load
  // as another type.
  SixAxis = 0,
  FirstPerson = 1,
  Orbital = 2,
};

class CameraController
{
public:
  struct FieldOfViewScale
  {
    float x = 1.0f;
    float y = 1.0f;
  };

  virtual ~CameraController() = default;
  virtual Common::Matrix44 GetView() const = 0;
  virtual FieldOfViewScale GetFieldOfViewScale() const { return m_fov_scale; }
  // Covers speed and field-of-view scale but not m_dirty. An override has to call it as well, or
  // those values drop out of the state.
  virtual void DoState(PointerWrap& p);
  virtual bool IsDirty() const { return m_dirty; }
  virtual void SetClean() { m_dirty = false; }

protected:
  FieldOfViewScale m_fov_scale;
  float m_speed = 60.0f;
  bool m_dirty = false;
};

// The camera as one accumulated transform.
class SixAxisController final : public CameraController
{
public:
  Common::Matrix44 GetView() const override { return m_transform; }
  void DoState(PointerWrap& p) override;

private:
  Common::Matrix44 m_transform = Common::Matrix44::Identity();
};

// A virtual camera placed on top of the game's own projection while enabled.
class FreeLookCamera
{
public:
  FreeLookCamera();

  bool IsActive() const { return m_enabled; }
  Common::Matrix44 GetView() const { return m_controller->GetView(); }
  CameraController::FieldOfViewScale GetFieldOfViewScale() const
  {
    return m_controller->GetFieldOfViewScale();
  }
  CameraController* GetController() const { return m_controller.get(); }
  void DoState(PointerWrap& p);

private:
  std::unique_ptr<CameraController> m_controller;
  bool m_enabled = false;
  // Starts empty although the constructor already builds a six-axis controller; DoState compares
  // this value, not the controller's class.
  std::optional<FreeLookControlType> m_current_type;
};

extern FreeLookCamera g_freelook_camera;
