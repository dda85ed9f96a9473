/*
 * Holds a snapshot of one guest thread record and exposes it through small accessors. A caller
 * builds a GuestThreadView from an address, asks LooksValid whether the bytes resemble a thread,
 * and can then follow NextActive and PreviousActive to its neighbours. SavedContext hands out the
 * register part as a GuestThreadContext, whose optionals stay empty when that check fails.
 */
#pragma once

#include <array>
#include <optional>
#include <string>

#include "Common/CommonTypes.h"

namespace Core
{
class CPUThreadGuard;
}

// The register context a guest OS thread saved; every part is absent for a record that does
// not look like a thread.
struct GuestThreadContext
{
  // SavedContext fills these members by position, so their order must match its initializer list;
  // two swapped u32 members would still compile and show the wrong registers.
  std::optional<std::array<u32, 32>> gpr;
  std::optional<u32> cr;
  std::optional<u32> lr;
  std::optional<u32> ctr;
  std::optional<u32> xer;
  std::optional<std::array<double, 32>> fpr;
  std::optional<u64> fpscr;
  std::optional<u32> srr0;
  std::optional<u32> srr1;
  // Receives m_context_mode.
  std::optional<u16> dummy;
  std::optional<u16> state;
  std::optional<std::array<u32, 8>> gqr;
  std::optional<std::array<double, 32>> psf;
};

// One thread record of the guest's operating system, read once from guest memory.
class GuestThreadView
{
public:
  static constexpr u32 kActiveThreadQueueHead = 0x800000DC;
  static constexpr u32 kStackMagic = 0xDEADBABE;
  // Reaches to the end of the last word the constructor reads, 4 bytes at offset 788.
  static constexpr u32 kRecordSize = 792;

  GuestThreadView(const Core::CPUThreadGuard& guard, u32 address);
  virtual ~GuestThreadView();

  virtual GuestThreadContext SavedContext(const Core::CPUThreadGuard& guard) const;
  virtual u32 RecordAddress() const { return m_address; }
  virtual u16 ThreadState() const { return m_state; }
  virtual bool Suspended() const { return m_suspend_count > 0; }
  virtual bool Detached() const { return m_attributes != 0; }
  virtual s32 BasePriority() const { return m_base_priority; }
  virtual s32 CurrentPriority() const { return m_effective_priority; }
  virtual u32 StackTop() const { return m_stack_start; }
  virtual u32 StackBottom() const { return m_stack_end; }
  // The stack grows downward, so its start is the higher address: 0x80410000 minus 0x80400000
  // gives 0x10000 bytes.
  virtual u32 StackBytes() const { return m_stack_start - m_stack_end; }
  virtual s32 ErrorCode() const { return m_error; }
  virtual std::string SpecificText(const Core::CPUThreadGuard& guard) const;
  virtual bool LooksValid(const Core::CPUThreadGuard& guard) const;

  u32 NextActive() const { return m_next_active; }
  u32 PreviousActive() const { return m_previous_active; }

private:
  // From here on the members are set by the constructor and changed by no method; to see newer
  // guest state, build another view.
  u32 m_address;
  std::array<u32, 32> m_gpr{};
  u32 m_cr = 0;
  u32 m_lr = 0;
  u32 m_ctr = 0;
  u32 m_xer = 0;
  std::array<double, 32> m_fpr{};
  u64 m_fpscr = 0;
  u32 m_srr0 = 0;
  u32 m_srr1 = 0;
  u16 m_context_mode = 0;
  u16 m_context_state = 0;
  std::array<u32, 8> m_gqr{};
  std::array<double, 32> m_psf{};
  u16 m_state = 0;
  u16 m_attributes = 0;
  s32 m_suspend_count = 0;
  s32 m_effective_priority = 0;
  s32 m_base_priority = 0;
  u32 m_exit_value = 0;
  u32 m_queue = 0;
  u32 m_queue_next = 0;
  u32 m_queue_previous = 0;
  std::array<u32, 2> m_join_queue{};
  u32 m_mutex = 0;
  std::array<u32, 2> m_owned_mutexes{};
  u32 m_next_active = 0;
  u32 m_previous_active = 0;
  u32 m_stack_start = 0;
  u32 m_stack_end = 0;
  s32 m_error = 0;
  std::array<u32, 2> m_specific{};
};
