/*
 * Boots the machine a test describes, with translation off at boot, and resets the host's SIMD
 * state after each test.
 */
#include "TestSupport/PowerPC/PowerPCFixture.h"

#include "Common/Host/FPURoundMode.h"

void PowerPCFixture::SetUp()
{
  ConsoleFixture::SetUp();
  Boot({});
}

void PowerPCFixture::TearDown()
{
  Common::LoadDefaultSIMDState();
  ConsoleFixture::TearDown();
}

void PowerPCFixture::Boot(Machine machine)
{
  StartMachine({
      .console = machine.wii ? GuestMachine::Console::Wii : GuestMachine::Console::GameCube,
      .mmu = machine.mmu,
      .dcache = machine.dcache,
      .core = machine.core,
      .hardware = machine.hardware,
      .boot_translation = false,
  });
}

void PowerPCFixture::MapKernelBATs()
{
  m_ppc.spr[SPR_DBAT0U] = 0x80001FFF;
  m_ppc.spr[SPR_DBAT0L] = 0x00000002;
  m_ppc.spr[SPR_IBAT0U] = 0x80001FFF;
  m_ppc.spr[SPR_IBAT0L] = 0x00000002;
  // The registers are stored directly into the array, so the MMU is told once both halves of each
  // pair are set.
  m_mmu.DBATUpdated();
  m_mmu.IBATUpdated();
}
