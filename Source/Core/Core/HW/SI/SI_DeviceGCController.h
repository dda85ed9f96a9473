#pragma once

#include "Core/HW/SI/SI_Device.h"
#include "InputCommon/GCPadStatus.h"

namespace SerialInterface
{
// The standard GameCube controller: identifies itself, reports its origin and answers each
// poll with the emulated pad's state.
class CSIDevice_GCController : public ISIDevice
{
public:
  static constexpr u32 kControllerID = 0x09000000;
  static constexpr int kOriginLength = 10;

  CSIDevice_GCController(Core::System& system, SIDeviceType device, int device_number);

  int RunBuffer(u8* buffer, int request_length) override;
  PollResult GetData(u32& hi, u32& low) override;
  void SendCommand(u32 command, u8 poll) override;
  void DoState(PointerWrap& p) override;

  // The poll reply in the layout of the analog mode the guest chose.
  static void MapPadStatus(const GCPadStatus& pad, u32 mode, u32& hi, u32& low);

protected:
  virtual GCPadStatus GetPadStatus();

private:
  void WriteOrigin(u8* buffer) const;

  GCPadStatus m_origin;
  u32 m_mode = 3;
  u32 m_rumble = 0;
  bool m_calibrated = false;
};
} // namespace SerialInterface
