#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Common/CommonTypes.h"

// The fault side of a guarded module's memory accesses: the decoder of the fixed instruction
// forms its chunk functions use (module/StaticRecompContract.h), the guard view that stores take
// while a reservation is held or a write journal is installed, and the host text of a module.
namespace StaticRecomp
{
// One decoded guarded access. Registers are x86 numbers (0 RAX ... 15 R15).
struct GuardedAccess
{
  u8 size = 0; // 1, 2, 4 or 8 bytes
  bool store = false;
  // movzwl: the register takes the guest's halfword in memory order (generated code swaps it).
  bool swapped_halfword = false;
  u8 value_register = 0;
  // A byte store from AH, CH, DH or BH (value_register then names RAX ... RBX).
  bool high_byte = false;
  u8 base_register = 0;
  u8 index_register = 0;
  u8 length = 0; // bytes of the whole instruction
  bool operator==(const GuardedAccess&) const = default;
};

// The access at code when its bytes are one of the guarded forms with a scale of 1 and no
// displacement (a zero disp8 for a base of RBP or R13); nullopt for anything else. Reads at most
// available bytes.
std::optional<GuardedAccess> DecodeGuardedAccess(const u8* code, std::size_t available);

// The register's new 64-bit value after a guarded load of the guest value (zero-extended, as
// the checked path gives it) with the register's old value old.
u64 GuardedLoadResult(const GuardedAccess& access, u64 guest_value);
// The guest value a guarded store writes, from its value register's contents.
u64 GuardedStoreValue(const GuardedAccess& access, u64 register_value);

// The interrupted code's general registers as the resume routine saved them (x86 order; the
// stack pointer's slot is not restored), its flags, and where it goes on. The completion of the
// access writes the loaded register and the resume address; the routine restores the rest.
struct GuardedFaultFrame
{
  u64 gpr[16];
  u64 rflags;
  u64 resume;
};

// The routine a fault handler resumes a thread in to complete a guarded access outside the
// signal: it saves every register of the interrupted code into a GuardedFaultFrame, calls
// StaticRecompCore::CompletePendingFault with it, restores the registers and goes on at the
// frame's resume address. Null where the host has none (then no access is guarded).
const void* GuardedResumeRoutine();

// A host address range that never maps anything: 4 GiB of guest addresses and a guard page
// above, so that any guest address added to its base faults. Process-wide, reserved on first
// use; null where the host cannot reserve it.
u8* GuardViewBase();
bool IsInGuardView(uintptr_t address);
// 4 GiB of guest addresses and an 8-byte access's overhang past the last one.
constexpr std::size_t kGuardViewSize = (std::size_t{1} << 32) + 0x10000;
// The host's reservation of kGuardViewSize inaccessible bytes (Posix/ and Win32/ forms), null
// when it cannot be made.
u8* ReserveGuardView();

// The executable ranges of the loaded image (library or program) that holds address.
struct HostRange
{
  uintptr_t begin = 0;
  uintptr_t end = 0;
};
std::vector<HostRange> FindImageText(const void* address);
} // namespace StaticRecomp
