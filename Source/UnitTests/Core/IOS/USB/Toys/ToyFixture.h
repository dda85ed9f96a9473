#pragma once

// A Wii-mode console for the emulated toy readers: control and interrupt transfer messages
// written as the guest's USB interfaces hand them over, each with its own request block, and
// their replies and reply delays read back.

#include <optional>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/IOS/USB/Common.h"
#include "TestSupport/HW/HardwareFixture.h"

namespace IOS::HLE
{
class EmulationKernel;
}

class ToyFixture : public HardwareFixture
{
protected:
  struct Reply
  {
    int submitted = 0;
    // The result in the request block; nullopt when no reply was written.
    std::optional<s32> result;
    // Microseconds until the reply is raised; nullopt when none is scheduled.
    std::optional<u32> delay_us;
    // The data buffer after the transfer.
    std::vector<u8> data;
  };

  void SetUp() override;

  IOS::HLE::EmulationKernel& Kernel();
  Memory::MemoryManager& Memory();

  // A class/interface control transfer whose buffer holds data zero-padded to length.
  Reply Control(IOS::HLE::USB::Device& device, u8 request_type, u8 request, u16 length,
                const std::vector<u8>& data = {}, u32 slot = kFreshSlot);
  // An interrupt transfer of length bytes holding data (0xEE after it).
  Reply Interrupt(IOS::HLE::USB::Device& device, u8 endpoint, u32 length,
                  const std::vector<u8>& data = {}, u32 slot = kFreshSlot);
  // The block and buffer of an earlier transfer in that slot, read again.
  Reply Reread(u32 slot, u32 length);

  // Each transfer gets a block and buffer of its own unless a slot is named.
  static constexpr u32 kFreshSlot = 0xFFFFFFFF;
  u32 m_next_slot = 1;

  static u32 BlockOf(u32 slot) { return 0x00012000 + slot * 0x40; }
  static u32 DataOf(u32 slot) { return 0x00020000 + slot * 0x100; }
};
