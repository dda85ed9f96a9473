/*
 * Moves a virtual camera through one of three controllers and turns its state into a view matrix.
 * SixAxisController folds each change into one matrix, while the other two keep angles plus a
 * position or distance and build the matrix in GetView. FreeLookCamera owns the controller, swaps
 * it when RefreshConfig finds another type, and saves or loads it behind a type tag. The DoState
 * functions serve writing and reading alike, so the order of their calls is the saved layout.
 */
#include "VideoCommon/Presentation/FreeLookCamera.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Core/Config/FreeLookSettings.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

FreeLookCamera g_freelook_camera;

namespace
{
constexpr Common::Vec3 kRightAxis{1, 0, 0};
constexpr Common::Vec3 kUpAxis{0, 1, 0};
// Forward is +z: the scene lies toward -z, as OrbitalController::GetView shows, and a forward move
// brings it nearer.
constexpr Common::Vec3 kForwardAxis{0, 0, 1};

void DoMatrix(PointerWrap& p, Common::Matrix44& m)
{
  p.Do(m.data);
}

void DoVec3(PointerWrap& p, Common::Vec3& v)
{
  p.Do(v.x);
  p.Do(v.y);
  p.Do(v.z);
}

void DoQuaternion(PointerWrap& p, Common::Quaternion& q)
{
  p.Do(q.x);
  p.Do(q.y);
  p.Do(q.z);
  p.Do(q.w);
}

std::unique_ptr<CameraController> MakeController(FreeLookControlType type)
{
  switch (type)
  {
  case FreeLookControlType::Orbital:
    return std::make_unique<OrbitalController>();
  case FreeLookControlType::FirstPerson:
    return std::make_unique<FirstPersonController>();
  default:
    return std::make_unique<SixAxisController>();
  }
}

// Runs DoState twice: the measure pass only advances end, so its distance from base is the byte
// count, and the write pass then fills a buffer of exactly that size.
std::vector<u8> SaveController(CameraController& controller)
{
  u8 base = 0;
  u8* end = &base;
  PointerWrap measure(&end, &base, PointerWrap::Mode::Measure);
  controller.DoState(measure);

  std::vector<u8> bytes(static_cast<std::size_t>(end - &base));
  u8* ptr = bytes.data();
  PointerWrap write(&ptr, bytes.size(), PointerWrap::Mode::Write);
  controller.DoState(write);
  return bytes;
}

void RestoreController(CameraController& controller, std::vector<u8>& bytes)
{
  u8* ptr = bytes.data();
  PointerWrap read(&ptr, bytes.size(), PointerWrap::Mode::Read);
  controller.DoState(read);
}
} // namespace

std::string_view GetFreeLookControlTypeName(std::optional<FreeLookControlType> type)
{
  if (!type)
    return {};
  switch (*type)
  {
  case FreeLookControlType::SixAxis:
    return "Six Axis";
  case FreeLookControlType::FirstPerson:
    return "First Person";
  case FreeLookControlType::Orbital:
    return "Orbital";
  }
  return {};
}

void CameraController::DoState(PointerWrap& p)
{
  p.Do(m_speed);
  p.Do(m_fov_scale.x);
  p.Do(m_fov_scale.y);
}

void CameraController::Reset()
{
  m_fov_scale = {};
  m_dirty = true;
}

void SixAxisController::DoState(PointerWrap& p)
{
  CameraController::DoState(p);
  DoMatrix(p, m_transform);
}

void SixAxisController::MoveVertical(float amount)
{
  // The new factor goes on the left, so a move follows the camera's present axes; on the right it
  // would follow the scene's.
  m_transform =
      Common::Matrix44::Multiply(Common::Matrix44::Translate({0, amount, 0}), m_transform);
}

void SixAxisController::MoveHorizontal(float amount)
{
  m_transform =
      Common::Matrix44::Multiply(Common::Matrix44::Translate({amount, 0, 0}), m_transform);
}

void SixAxisController::MoveForward(float amount)
{
  m_transform =
      Common::Matrix44::Multiply(Common::Matrix44::Translate({0, 0, amount}), m_transform);
}

void SixAxisController::Rotate(const Common::Quaternion& quaternion)
{
  m_transform =
      Common::Matrix44::Multiply(Common::Matrix44::FromQuaternion(quaternion), m_transform);
}

void SixAxisController::Rotate(const Common::Vec3& angles)
{
  // The vector is one rotation, its direction the axis and its length the angle, so no order of x,
  // y and z is involved.
  Rotate(Common::Quaternion::FromRotationVector(angles));
}

void SixAxisController::Reset()
{
  CameraController::Reset();
  m_transform = Common::Matrix44::Identity();
}

void EulerRotation::Add(const Common::Vec3& delta)
{
  if (delta.x == 0 && delta.y == 0 && delta.z == 0)
    return;
  // Rebuilds the rotation from the running totals, because multiplying small turns together would
  // bring in roll. Adding {0.1, 0.2, 0} twice gives angles {0.2, 0.4, 0} and the rotation
  // RotateX(0.2) times RotateY(0.4).
  angles = {angles.x + delta.x, angles.y + delta.y, angles.z + delta.z};
  rotation = Common::Quaternion::Multiply(Common::Quaternion::RotateX(angles.x),
                                          Common::Quaternion::RotateY(angles.y))
                 .Normalized();
}

void EulerRotation::DoState(PointerWrap& p)
{
  DoVec3(p, angles);
  DoQuaternion(p, rotation);
}

Common::Matrix44 FirstPersonController::GetView() const
{
  // The scene is shifted by the position first and rotated after, so the camera turns on the spot.
  return Common::Matrix44::Multiply(Common::Matrix44::FromQuaternion(m_rotation.rotation),
                                    Common::Matrix44::Translate(m_position));
}

void FirstPersonController::DoState(PointerWrap& p)
{
  CameraController::DoState(p);
  m_rotation.DoState(p);
  DoVec3(p, m_position);
}

void FirstPersonController::Move(const Common::Vec3& axis, float amount)
{
  // The camera's own axis in scene space.
  const Common::Vec3 direction = m_rotation.rotation.Inverted().Rotate(axis);
  // GetView rotates the position again, which undoes the inverse above: the view shifts by axis
  // times amount, whichever way the camera faces.
  m_position = {m_position.x + direction.x * amount, m_position.y + direction.y * amount,
                m_position.z + direction.z * amount};
}

void FirstPersonController::MoveVertical(float amount)
{
  Move(kUpAxis, amount);
}

void FirstPersonController::MoveHorizontal(float amount)
{
  Move(kRightAxis, amount);
}

void FirstPersonController::MoveForward(float amount)
{
  Move(kForwardAxis, amount);
}

void FirstPersonController::Rotate(const Common::Quaternion& quaternion)
{
  m_rotation.Add(quaternion.ToEulerAngles());
}

void FirstPersonController::Rotate(const Common::Vec3& angles)
{
  m_rotation.Add(angles);
}

void FirstPersonController::Reset()
{
  CameraController::Reset();
  m_rotation = {};
  m_position = {};
}

Common::Matrix44 OrbitalController::GetView() const
{
  // Rotates the scene about its origin, then pushes it back by m_distance; in the other order the
  // origin would swing out of the middle of the view.
  return Common::Matrix44::Multiply(Common::Matrix44::Translate({0, 0, -m_distance}),
                                    Common::Matrix44::FromQuaternion(m_rotation.rotation));
}

void OrbitalController::DoState(PointerWrap& p)
{
  CameraController::DoState(p);
  m_rotation.DoState(p);
  p.Do(m_distance);
}

void OrbitalController::MoveForward(float amount)
{
  // Stops at the origin: from 5, a move by 3 leaves 2, and a further move by 4 leaves 0. At 0 only
  // a negative amount has an effect.
  m_distance = std::max(0.0f, m_distance - amount);
}

void OrbitalController::Rotate(const Common::Quaternion& quaternion)
{
  m_rotation.Add(quaternion.ToEulerAngles());
}

void OrbitalController::Rotate(const Common::Vec3& angles)
{
  m_rotation.Add(angles);
}

void OrbitalController::Reset()
{
  CameraController::Reset();
  m_distance = 0;
  m_rotation = {};
}

// The settings are globals of another file, so the first refresh waits for the program's
// start-up rather than running during static initialisation.
FreeLookCamera::FreeLookCamera() : m_controller(std::make_unique<SixAxisController>()) {}

FreeLookCamera::~FreeLookCamera() = default;

void FreeLookCamera::RefreshConfig()
{
  m_enabled = Config::Get(Config::FREE_LOOK_ENABLED);
  const auto type = static_cast<FreeLookControlType>(Config::Get(Config::FL1_CONTROL_TYPE));
  // An unset type equals no value, so the first refresh builds a controller even for Six Axis. A
  // replacement starts at its default view. The enabled flag is already updated by this point.
  if (m_current_type == type)
    return;
  m_controller = MakeController(type);
  m_current_type = type;
}

void FreeLookCamera::DoState(PointerWrap& p)
{
  bool has_type = m_current_type.has_value();
  u32 type = has_type ? static_cast<u32>(*m_current_type) : 0;
  p.Do(has_type);
  if (has_type)
    p.Do(type);
  if (!p.IsReadMode())
  {
    m_controller->DoState(p);
    return;
  }

  const std::optional<FreeLookControlType> loaded =
      has_type ? std::optional(static_cast<FreeLookControlType>(type)) : std::nullopt;
  if (loaded != m_current_type)
  {
    // Another controller's state cannot be read into this one. The camera keeps its own type
    // too, so that the next refresh does not replace the controller it still has.
    OSD::AddMessage(fmt::format("State needs same free look camera type. Settings value '{}', "
                                "loaded value '{}'.  Aborting load state",
                                GetFreeLookControlTypeName(m_current_type),
                                GetFreeLookControlTypeName(loaded)),
                    5000);
    p.SetMeasureMode();
    return;
  }

  // A section cut short must not leave half a camera behind.
  std::vector<u8> before = SaveController(*m_controller);
  m_controller->DoState(p);
  // Having left read mode during the call means the load failed partway. The restore uses a
  // wrapper of its own, so p still shows the failure.
  if (!p.IsReadMode())
    RestoreController(*m_controller, before);
}
