/*
 * Starts the full hardware without boot translation and moves its clock without running guest
 * code: cycles are taken from the CPU's current slice and CoreTiming then runs what has fallen
 * due.
 */
#include "TestSupport/HW/HardwareFixture.h"

#include <algorithm>

#include "Core/CoreTiming.h"
#include "Core/HW/Memmap.h"
#include "MMIO/MMIO.h"

void HardwareFixture::SetUp()
{
  ConsoleFixture::SetUp();
  StartMachine({
      .hardware = GuestMachine::Hardware::Full,
      .boot_translation = false,
  });
}

void HardwareFixture::AdvanceTicks(s64 ticks)
{
  CoreTiming::CoreTimingManager& core_timing = m_system.GetCoreTiming();
  const s64 target = core_timing.GetTicks() + ticks;
  while (core_timing.GetTicks() < target)
  {
    const s64 remaining = target - core_timing.GetTicks();
    // Takes no more than the slice has left, so events run at slice ends. With 25000 ticks wanted
    // and 20000 cycles left, the first pass spends 20000 and the remaining 5000 wait until after
    // Advance.
    m_ppc.cycles_left -= static_cast<s32>(std::min<s64>(remaining, m_ppc.cycles_left));
    core_timing.Advance();
  }
}

template <typename T> T HardwareFixture::Read(u32 address)
{
  return m_system.GetMemory().GetMMIOMapping()->Read<T>(address);
}

template <typename T> void HardwareFixture::Write(u32 address, T value)
{
  m_system.GetMemory().GetMMIOMapping()->Write<T>(address, value);
}

// The template bodies are visible only here, so other sources can link just these three widths.
template u8 HardwareFixture::Read<u8>(u32);
template u16 HardwareFixture::Read<u16>(u32);
template u32 HardwareFixture::Read<u32>(u32);
template void HardwareFixture::Write<u8>(u32, u8);
template void HardwareFixture::Write<u16>(u32, u16);
template void HardwareFixture::Write<u32>(u32, u32);
