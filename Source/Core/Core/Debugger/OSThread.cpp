/*
 * Copies one thread record of the guest's operating system out of emulated memory, field by field
 * at fixed byte offsets, and answers questions from that copy. The constructor does all the record
 * reads, so it must be given an address in RAM. The later methods go back to guest memory just for
 * what the record points at: the marker word at the stack's end and the strings behind the two
 * specific pointers.
 */
#include "Core/Debugger/OSThread.h"

#include <bit>

#include <fmt/format.h>

#include "Core/PowerPC/MMU.h"

namespace
{
using PowerPC::MMU;

u32 Word(const Core::CPUThreadGuard& guard, u32 address)
{
  return MMU::HostRead_U32(guard, address);
}

u16 Half(const Core::CPUThreadGuard& guard, u32 address)
{
  return MMU::HostRead_U16(guard, address);
}

double Double(const Core::CPUThreadGuard& guard, u32 address)
{
  // The 64 bits are reinterpreted, not converted from an integer value.
  return std::bit_cast<double>(MMU::HostRead_U64(guard, address));
}
} // namespace

GuestThreadView::GuestThreadView(const Core::CPUThreadGuard& guard, u32 address)
    : m_address(address)
{
  // The three arrays do not overlap: the general registers fill bytes 0 to 127, m_fpr 144 to 399
  // and m_psf 456 to 711, right up to m_state at 712.
  for (u32 i = 0; i < 32; ++i)
  {
    m_gpr[i] = Word(guard, address + i * 4);
    m_fpr[i] = Double(guard, address + 144 + i * 8);
    m_psf[i] = Double(guard, address + 456 + i * 8);
  }
  m_cr = Word(guard, address + 128);
  m_lr = Word(guard, address + 132);
  m_ctr = Word(guard, address + 136);
  m_xer = Word(guard, address + 140);
  m_fpscr = MMU::HostRead_U64(guard, address + 400);
  m_srr0 = Word(guard, address + 408);
  m_srr1 = Word(guard, address + 412);
  m_context_mode = Half(guard, address + 416);
  m_context_state = Half(guard, address + 418);
  for (u32 i = 0; i < 8; ++i)
    m_gqr[i] = Word(guard, address + 420 + i * 4);
  m_state = Half(guard, address + 712);
  m_attributes = Half(guard, address + 714);
  m_suspend_count = static_cast<s32>(Word(guard, address + 716));
  m_effective_priority = static_cast<s32>(Word(guard, address + 720));
  m_base_priority = static_cast<s32>(Word(guard, address + 724));
  m_exit_value = Word(guard, address + 728);
  m_queue = Word(guard, address + 732);
  m_queue_next = Word(guard, address + 736);
  m_queue_previous = Word(guard, address + 740);
  m_join_queue = {Word(guard, address + 744), Word(guard, address + 748)};
  m_mutex = Word(guard, address + 752);
  m_owned_mutexes = {Word(guard, address + 756), Word(guard, address + 760)};
  m_next_active = Word(guard, address + 764);
  m_previous_active = Word(guard, address + 768);
  m_stack_start = Word(guard, address + 772);
  m_stack_end = Word(guard, address + 776);
  m_error = static_cast<s32>(Word(guard, address + 780));
  m_specific = {Word(guard, address + 784), Word(guard, address + 788)};
}

GuestThreadView::~GuestThreadView() = default;

GuestThreadContext GuestThreadView::SavedContext(const Core::CPUThreadGuard& guard) const
{
  if (!LooksValid(guard))
    return {};
  return GuestThreadContext{m_gpr,  m_cr,   m_lr,           m_ctr,           m_xer, m_fpr, m_fpscr,
                            m_srr0, m_srr1, m_context_mode, m_context_state, m_gqr, m_psf};
}

std::string GuestThreadView::SpecificText(const Core::CPUThreadGuard& guard) const
{
  std::string text;
  // The first pointer outside RAM ends the text, so a bad first entry hides the second as well.
  for (u32 pointer : m_specific)
  {
    if (!MMU::HostIsRAMAddress(guard, pointer))
      break;
    text += fmt::format("{:08x} \"{}\"\n", pointer, MMU::HostGetString(guard, pointer));
  }
  return text;
}

bool GuestThreadView::LooksValid(const Core::CPUThreadGuard& guard) const
{
  // The RAM test has to come first: m_stack_end can hold anything when the record is not a thread,
  // and the short circuit then skips the read.
  return MMU::HostIsRAMAddress(guard, m_stack_end) && Word(guard, m_stack_end) == kStackMagic;
}
