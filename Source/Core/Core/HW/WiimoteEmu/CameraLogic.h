#pragma once

#include <array>

#include "Common/CommonTypes.h"
#include "Core/HW/WiimoteEmu/I2CBus.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"

class PointerWrap;

namespace Common
{
struct Matrix44;
}

namespace ControllerEmu
{
class IRPassthrough;
}

namespace WiimoteEmu
{
// The IR camera behind I2C slave 0x58: the game sets it up through its registers and reads the
// objects it sees, packed in the format it chose, from the object data at 0x37.
class CameraLogic final : public I2CSlave
{
public:
  static constexpr u8 kControlRegister = 0x30;
  static constexpr u8 kControlOn = 0x08;
  static constexpr u8 kModeRegister = 0x33;
  static constexpr u8 kModeBasic = 1;
  static constexpr u8 kModeExtended = 3;
  static constexpr u8 kModeFull = 5;
  static constexpr u8 kObjectData = 0x37;
  static constexpr std::size_t kObjectDataSize = 36;
  static constexpr u16 kResolutionX = 1024;
  static constexpr u16 kResolutionY = 768;

  int BusRead(u8 slave_addr, u8 addr, int count, u8* data_out) override;
  int BusWrite(u8 slave_addr, u8 addr, int count, const u8* data_in) override;

  void Reset();
  void DoState(PointerWrap& p);
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  bool IsEnabled() const { return m_enabled; }

  // Refills the object data from the points, before a data report with IR bytes.
  void Update(const std::array<CameraPoint, 4>& points);
  const u8* GetObjectData() const { return m_registers.data() + kObjectData; }

  // The two sensor-bar lights as the camera of a remote at this pose sees them, with the
  // camera's field of view (radians); points 2 and 3 are always absent.
  static std::array<CameraPoint, 4> GetCameraPoints(const Common::Matrix44& transform,
                                                    float field_of_view_x, float field_of_view_y);

private:
  RegisterBank m_registers{};
  bool m_enabled = false;
};

// The points of the "IRPassthrough" controls: an object whose size control is not above 0 is
// absent.
std::array<CameraPoint, 4> CameraPointsFromPassthrough(const ControllerEmu::IRPassthrough& group);
} // namespace WiimoteEmu
