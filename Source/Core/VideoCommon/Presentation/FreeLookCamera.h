#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "Common/CommonTypes.h"
#include "Common/Math/Matrix.h"

class PointerWrap;

// The free-look control types ("ControlType" of the free-look settings). Any other value is
// kept as read and selects the Six Axis controller.
enum class FreeLookControlType : u32
{
  SixAxis = 0,
  FirstPerson = 1,
  Orbital = 2,
};

// The type's name in messages; empty for an absent or unknown type.
std::string_view GetFreeLookControlTypeName(std::optional<FreeLookControlType> type);

// Holds the camera's view; a free-look input moves it through the operations below.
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
  virtual void DoState(PointerWrap& p);
  virtual bool IsDirty() const { return m_dirty; }
  virtual void SetClean() { m_dirty = false; }
  virtual bool SupportsInput() const { return true; }
  virtual void MoveVertical(float amount) = 0;
  virtual void MoveHorizontal(float amount) = 0;
  virtual void MoveForward(float amount) = 0;
  virtual void Rotate(const Common::Quaternion& quaternion) = 0;
  virtual void Rotate(const Common::Vec3& angles) = 0;
  // Back to the start view; the speed stays.
  virtual void Reset();

protected:
  FieldOfViewScale m_fov_scale;
  float m_speed = 60.0f;
  bool m_dirty = false;
};

// The camera as one accumulated transform; each change applies before what is there.
class SixAxisController final : public CameraController
{
public:
  Common::Matrix44 GetView() const override { return m_transform; }
  void DoState(PointerWrap& p) override;
  void MoveVertical(float amount) override;
  void MoveHorizontal(float amount) override;
  void MoveForward(float amount) override;
  void Rotate(const Common::Quaternion& quaternion) override;
  void Rotate(const Common::Vec3& angles) override;
  void Reset() override;

private:
  Common::Matrix44 m_transform = Common::Matrix44::Identity();
};

// Pitch and yaw accumulated as angles, so that the camera never rolls. z is accumulated and
// saved but does not enter the rotation.
struct EulerRotation
{
  // Nothing happens for a zero vector.
  void Add(const Common::Vec3& angles);
  void DoState(PointerWrap& p);

  Common::Vec3 angles;
  Common::Quaternion rotation = Common::Quaternion::Identity();
};

// A camera that moves along its own axes.
class FirstPersonController final : public CameraController
{
public:
  Common::Matrix44 GetView() const override;
  void DoState(PointerWrap& p) override;
  void MoveVertical(float amount) override;
  void MoveHorizontal(float amount) override;
  void MoveForward(float amount) override;
  void Rotate(const Common::Quaternion& quaternion) override;
  void Rotate(const Common::Vec3& angles) override;
  void Reset() override;

private:
  void Move(const Common::Vec3& axis, float amount);

  EulerRotation m_rotation;
  Common::Vec3 m_position;
};

// A camera turning about the scene's origin at a distance; only forward moves change it.
class OrbitalController final : public CameraController
{
public:
  Common::Matrix44 GetView() const override;
  void DoState(PointerWrap& p) override;
  void MoveVertical(float) override {}
  void MoveHorizontal(float) override {}
  void MoveForward(float amount) override;
  void Rotate(const Common::Quaternion& quaternion) override;
  void Rotate(const Common::Vec3& angles) override;
  void Reset() override;

private:
  float m_distance = 0;
  EulerRotation m_rotation;
};

// A virtual camera placed on top of the game's own projection while enabled.
class FreeLookCamera
{
public:
  FreeLookCamera();
  ~FreeLookCamera();

  // Reads the free-look settings; only a change of the control type replaces the controller.
  void RefreshConfig();

  bool IsActive() const { return m_enabled; }
  Common::Matrix44 GetView() const { return m_controller->GetView(); }
  CameraController::FieldOfViewScale GetFieldOfViewScale() const
  {
    return m_controller->GetFieldOfViewScale();
  }
  CameraController* GetController() const { return m_controller.get(); }
  std::optional<FreeLookControlType> GetControlType() const { return m_current_type; }

  // A state of another control type is refused with a message; a refused or short section
  // leaves the camera as it was and fails the load.
  void DoState(PointerWrap& p);

private:
  std::unique_ptr<CameraController> m_controller;
  bool m_enabled = false;
  std::optional<FreeLookControlType> m_current_type;
};

extern FreeLookCamera g_freelook_camera;
