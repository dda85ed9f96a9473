#include "Core/HW/WII_IPC.h"

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Core/CPUThreadGuard.h"
#include "Core/CoreTiming.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/IOS/IOS.h"
#include "Core/System.h"
#include "MMIO/MMIO.h"

namespace IOS
{
namespace
{
// How long the IOS side takes to raise an acknowledgement or a reply.
constexpr s64 kIPCReplyDelay = 1200;
} // namespace

WiiIPC::WiiIPC(Core::System& system, CoreTiming::CoreTimingManager& core_timing,
               DVD::DVDInterface& dvd_interface, ProcessorInterface::InterruptLine interrupt)
    : m_system(system), m_core_timing(core_timing), m_dvd_interface(dvd_interface),
      m_interrupt(interrupt)
{
}

WiiIPC::~WiiIPC() = default;

void WiiIPC::Init()
{
  InitState();
  m_update_interrupts = m_core_timing.RegisterEvent(
      "IPCInterrupt", CoreTiming::Bind<&WiiIPC::UpdateInterrupts>(*this));
}

void WiiIPC::Shutdown() {}

void WiiIPC::InitState()
{
  m_ppc_msg = 0;
  m_arm_msg = 0;
  m_ctrl = 0;
  m_ppc_irq_flags = 0;
  m_ppc_irq_mask = kIPCInterrupt;
  m_arm_irq_flags = 0;
  m_arm_irq_mask = 0;
  // Pins 0-5, 8-12 and 14-23 are outputs.
  m_gpio_dir = 0x00FFDF3F;
  m_gpio_out = 0;
  m_resets = 0xFFFFFFFF;
}

void WiiIPC::Put(ControlBit bit, bool value)
{
  if (value)
    m_ctrl |= bit;
  else
    m_ctrl &= static_cast<u8>(~bit);
}

// The guest sees the bits as X1, Y2, Y1, X2, IY1, IY2 from bit 0 up.
u32 WiiIPC::ReadControl() const
{
  return (Has(X1) ? 1u : 0u) | (Has(Y2) ? 2u : 0u) | (Has(Y1) ? 4u : 0u) | (Has(X2) ? 8u : 0u) |
         (Has(IY1) ? 0x10u : 0u) | (Has(IY2) ? 0x20u : 0u);
}

void WiiIPC::WriteControl(u32 value)
{
  const bool was_posted = Has(X1);
  Put(X1, (value & 1) != 0);
  Put(X2, (value & 8) != 0);
  if (value & 4)
    Put(Y1, false);
  if (value & 2)
    Put(Y2, false);
  Put(IY1, (value & 0x10) != 0);
  Put(IY2, (value & 0x20) != 0);

  if (((value & 4) && Has(IY1)) || ((value & 2) && Has(IY2)))
    m_ppc_irq_flags |= kIPCInterrupt;

  // A newly posted request (X1) goes to the IOS kernel, which takes it with ClearX1 and answers
  // through GenerateAck and GenerateReply. Clearing Y1 or Y2 may free the way for its next one.
  IOS::HLE::EmulationKernel* ios = m_system.GetIOS();
  if (Has(X1) && !was_posted)
  {
    DEBUG_LOG_FMT(WII_IPC, "Request posted at {:08x}", m_ppc_msg);
    if (ios != nullptr)
      ios->EnqueueIPCRequest(m_ppc_msg);
  }
  else if (ios != nullptr)
  {
    ios->UpdateIPC();
  }

  ScheduleUpdate(0);
}

void WiiIPC::WriteGPIOOutput(u32 value, bool ppc_side)
{
  const u32 from_value = ppc_side ? kGPIOOwnedByPPC : ~kGPIOOwnedByPPC;
  m_gpio_out = (m_gpio_out & ~from_value) | (value & from_value);
  if (m_gpio_out & kGPIODIEject)
  {
    INFO_LOG_FMT(WII_IPC, "Ejecting disc due to GPIO write");
    const Core::CPUThreadGuard guard(m_system);
    m_dvd_interface.ScheduleEject(guard, DVD::EjectOrigin::Guest);
  }
}

void WiiIPC::WriteResetControl(u32 value)
{
  const bool falling_drive_reset = (m_resets & kResetDrive) && !(value & kResetDrive);
  m_resets = value;
  if (!falling_drive_reset)
    return;
  const bool spinup = (m_gpio_out & kGPIODISpin) == 0;
  INFO_LOG_FMT(WII_IPC, "Resetting DI {} spinup", spinup ? "with" : "without");
  m_dvd_interface.ResetDriveState(spinup);
}

void WiiIPC::RegisterMMIO(MMIO::Mapping& mmio, u32 base)
{
  mmio.Register<u32>(base | IPC_PPCMSG, MMIO::InvalidRead<u32>(),
                     MMIO::DirectWrite<u32>(&m_ppc_msg));
  mmio.Register<u32>(base | IPC_PPCCTRL,
                     MMIO::ComplexRead<u32>([this](u32) { return ReadControl(); }),
                     MMIO::ComplexWrite<u32>([this](u32, u32 value) { WriteControl(value); }));
  mmio.Register<u32>(base | IPC_ARMMSG, MMIO::DirectRead<u32>(&m_arm_msg),
                     MMIO::InvalidWrite<u32>());
  for (const u32 offset : {0x018u, 0x024u})
    mmio.Register<u32>(base | offset, MMIO::InvalidRead<u32>(), MMIO::Nop<u32>());

  mmio.Register<u32>(base | PPC_IRQFLAG, MMIO::InvalidRead<u32>(),
                     MMIO::ComplexWrite<u32>(
                         [this](u32, u32 value)
                         {
                           m_ppc_irq_flags &= ~value;
                           if (IOS::HLE::EmulationKernel* ios = m_system.GetIOS())
                             ios->UpdateIPC();
                           ScheduleUpdate(0);
                         }));
  mmio.Register<u32>(base | PPC_IRQMASK, MMIO::InvalidRead<u32>(),
                     MMIO::ComplexWrite<u32>(
                         [this](u32, u32 value)
                         {
                           m_ppc_irq_mask = value;
                           if (value & kIPCInterrupt)
                           {
                             INFO_LOG_FMT(WII_IPC, "Resetting ...");
                             InitState();
                           }
                           ScheduleUpdate(0);
                         }));
  mmio.Register<u32>(base | 0x064, MMIO::Constant<u32>(0xFFFFFFFF), MMIO::InvalidWrite<u32>());

  for (const bool ppc_side : {true, false})
  {
    const u32 out = ppc_side ? GPIOB_OUT : GPIO_OUT;
    const u32 dir = ppc_side ? GPIOB_DIR : GPIO_DIR;
    const u32 in = ppc_side ? GPIOB_IN : GPIO_IN;
    const u32 from_value = ppc_side ? kGPIOOwnedByPPC : ~kGPIOOwnedByPPC;
    mmio.Register<u32>(base | out, MMIO::DirectRead<u32>(&m_gpio_out),
                       MMIO::ComplexWrite<u32>([this, ppc_side](u32, u32 value)
                                               { WriteGPIOOutput(value, ppc_side); }));
    mmio.Register<u32>(base | dir, MMIO::DirectRead<u32>(&m_gpio_dir),
                       MMIO::ComplexWrite<u32>(
                           [this, from_value](u32, u32 value)
                           { m_gpio_dir = (m_gpio_dir & ~from_value) | (value & from_value); }));
    mmio.Register<u32>(
        base | in,
        MMIO::ComplexRead<u32>([this](u32)
                               { return m_dvd_interface.IsDiscInside() ? kGPIOSlotIn : 0u; }),
        MMIO::Nop<u32>());
  }

  for (const u32 offset : {0x180u, 0x1CCu, 0x1D0u})
    mmio.Register<u32>(base | offset, MMIO::Constant<u32>(0), MMIO::Nop<u32>());

  mmio.Register<u32>(base | HW_RESETS, MMIO::DirectRead<u32>(&m_resets),
                     MMIO::ComplexWrite<u32>([this](u32, u32 value) { WriteResetControl(value); }));
}

void WiiIPC::GenerateAck(u32)
{
  Put(Y2, true);
  ScheduleUpdate(kIPCReplyDelay);
}

void WiiIPC::GenerateReply(u32 address)
{
  Put(Y1, true);
  m_arm_msg = address;
  ScheduleUpdate(kIPCReplyDelay);
}

void WiiIPC::ClearX1()
{
  Put(X1, false);
}

bool WiiIPC::IsReady() const
{
  return !Has(Y1) && !Has(Y2) && (m_ppc_irq_flags & kIPCInterrupt) == 0;
}

void WiiIPC::ScheduleUpdate(s64 cycles)
{
  m_core_timing.ScheduleEvent(cycles, m_update_interrupts);
}

void WiiIPC::UpdateInterrupts(u64, s64)
{
  if ((Has(Y1) && Has(IY1)) || (Has(Y2) && Has(IY2)))
    m_ppc_irq_flags |= kIPCInterrupt;
  if ((Has(X1) && Has(IX1)) || (Has(X2) && Has(IX2)))
    m_ppc_irq_flags |= kARMInterrupt;
  m_interrupt.Set((m_ppc_irq_flags & m_ppc_irq_mask) != 0);
}

void WiiIPC::DoState(PointerWrap& p)
{
  p.Do(m_ppc_msg);
  p.Do(m_arm_msg);
  p.Do(m_ctrl);
  p.Do(m_ppc_irq_flags);
  p.Do(m_ppc_irq_mask);
  p.Do(m_arm_irq_flags);
  p.Do(m_arm_irq_mask);
  p.Do(m_gpio_dir);
  p.Do(m_gpio_out);
  p.Do(m_resets);
}
} // namespace IOS
