/*
 * Saves and loads the free-look camera in a save state. The camera writes a flag for whether a
 * control type is set, the type's number if so, and then hands the stream to its controller, which
 * puts speed and field-of-view scale before its own transform. Reading takes the fields in the
 * same order and goes on to the controller only when the stored type equals the current one.
 */
#include "VideoCommon/FreeLookCamera.h"

#include <string_view>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"

FreeLookCamera g_freelook_camera;

namespace
{
// The control type's name in messages; empty for an absent or unknown type.
std::string_view TypeName(std::optional<FreeLookControlType> type)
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
} // namespace

void CameraController::DoState(PointerWrap& p)
{
  p.Do(m_speed);
  p.Do(m_fov_scale.x);
  p.Do(m_fov_scale.y);
}

void SixAxisController::DoState(PointerWrap& p)
{
  CameraController::DoState(p);
  p.Do(m_transform.data);
}

FreeLookCamera::FreeLookCamera() : m_controller(std::make_unique<SixAxisController>()) {}

void FreeLookCamera::DoState(PointerWrap& p)
{
  // Whatever is not a read takes this branch, so its fields must match the read below one for one.
  if (!p.IsReadMode())
  {
    bool has_type = m_current_type.has_value();
    u32 type = has_type ? static_cast<u32>(*m_current_type) : 0;
    p.Do(has_type);
    if (has_type)
      p.Do(type);
    m_controller->DoState(p);
    return;
  }

  bool has_type = false;
  u32 type = 0;
  p.Do(has_type);
  if (has_type)
    p.Do(type);
  const std::optional<FreeLookControlType> loaded =
      has_type ? std::optional(static_cast<FreeLookControlType>(type)) : std::nullopt;
  // Two empty optionals compare equal, so a state saved without a type loads into a camera without
  // one. Empty never equals SixAxis, although that is 0.
  if (loaded == m_current_type)
  {
    m_controller->DoState(p);
    return;
  }
  // Another controller's state cannot be read into this one: the load fails.
  ERROR_LOG_FMT(VIDEO,
                "State needs same free look camera type. Settings value '{}', loaded value '{}'.  "
                "Aborting load state",
                TypeName(m_current_type), TypeName(loaded));
  // The controller's bytes are still unread here, so anything that follows would be read from the
  // wrong place; the stream leaves read mode first.
  p.SetMeasureMode();
}
