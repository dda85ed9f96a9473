#pragma once

#include <array>

#include "Common/CommonTypes.h"
#include "Core/HW/EXI/EXI_Device.h"

namespace ExpansionInterface
{
// The IPL chip on channel 0: the boot ROM, the real-time clock and the SRAM, reached by a
// four-byte command (bit 31 write, bits 6-30 the address) followed by data bytes.
class CEXIIPL final : public IEXIDevice
{
public:
  // Addresses in the chip's register space: the RTC word, then the 64 SRAM bytes.
  static constexpr u32 kRegisterSpace = 0x800000;
  static constexpr u32 kRTCOffset = 0;
  static constexpr u32 kSRAMOffset = 4;
  static constexpr u32 kUARTAddress = 0x800400;
  static constexpr u32 kROMSize = 0x200000;

  explicit CEXIIPL(Core::System& system);

  void SetCS(int cs) override;
  bool IsPresent() const override;
  void DoState(PointerWrap& p) override;

  // Seconds of the emulated clock since the epoch (Unix seconds): the host's local time moved
  // by the custom-RTC offset.
  static u32 GetEmulatedTime(Core::System& system, u32 epoch);

  static constexpr u32 kUnixEpoch = 0;
  static constexpr u32 kGameCubeEpoch = 946684800;

private:
  void TransferByte(u8& byte) override;
  void UpdateRTC();

  u32 m_command = 0;
  u32 m_command_bytes_received = 0;
  u32 m_cursor = 0;
  std::array<u8, 4> m_rtc{};
};
} // namespace ExpansionInterface
