#pragma once

#include "Common/CommonTypes.h"

namespace WiimoteCommon
{
// The output reports a console sends to a remote.
enum class OutputReportID : u8
{
  Rumble = 0x10,
  LED = 0x11,
  ReportMode = 0x12,
  IRLogicEnable = 0x13,
  SpeakerEnable = 0x14,
  RequestStatus = 0x15,
  WriteData = 0x16,
  ReadData = 0x17,
  SpeakerMute = 0x19,
  IRLogicEnable2 = 0x1A,
};

// What the emulated Bluetooth connection of one remote talks to: an emulated remote or a real
// one. The connection tells its source when it takes it and when it lets it go.
class HIDWiimote
{
public:
  virtual ~HIDWiimote() = default;

  virtual void EventLinked() = 0;
  virtual void EventUnlinked() = 0;
  // One output report from the console: the report id, then its payload.
  virtual void InterruptDataOutput(const u8* data, u32 size) = 0;
};
} // namespace WiimoteCommon
