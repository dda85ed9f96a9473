/*
 * Gives byte access and pattern search over the emulated machine's memory, with one accessor per
 * address space. Bind copies the memory manager's region pointers and sizes into a single static
 * object, and Get hands out references into it. The block accessors work through those copied
 * pointers, and the composites route a physical address to the block that holds it. The effective
 * accessor goes through the MMU of the guard's system instead and needs no binding. Wider accesses
 * are built from single bytes unless an accessor overrides them.
 */
#include "Core/Debugger/MemoryView.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Core/CPUThreadGuard.h"
#include "Core/HW/DSP.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

namespace MemoryView
{
namespace
{
using PowerPC::MMU;

constexpr u32 kPageSize = 0x1000;
constexpr u32 kARAMSize = 0x1000000;
constexpr u32 kLockedCacheBase = 0xE0000000;

// Search of one contiguous host block of the given size.
std::optional<u32> FindContiguous(const u8* base, u32 size, u32 start, const u8* pattern,
                                  size_t length, bool forward)
{
  // An empty pattern would match at once, so it counts as not found.
  if (base == nullptr || length == 0 || length > size)
    return std::nullopt;
  if (forward)
  {
    if (start >= size)
      return std::nullopt;
    const u8* found = std::search(base + start, base + size, pattern, pattern + length);
    if (found == base + size)
      return std::nullopt;
    return static_cast<u32>(found - base);
  }
  if (start < length)
    return std::nullopt;
  for (s64 at = std::min<s64>(start, size) - static_cast<s64>(length); at >= 0; --at)
  {
    if (std::memcmp(base + at, pattern, length) == 0)
      return static_cast<u32>(at);
  }
  return std::nullopt;
}

// Addresses as the guest CPU uses them, so what they reach depends on the guest's current
// translation. The wide accesses are overridden to reach the MMU as one access instead of the base
// class's separate bytes. The host write functions take the value before the address, the reverse
// of this interface.
class EffectiveAccessor final : public Accessor
{
public:
  bool Accepts(const Core::CPUThreadGuard& guard, u32 address) const override
  {
    return MMU::HostIsRAMAddress(guard, address);
  }
  u8 Read8(const Core::CPUThreadGuard& guard, u32 address) const override
  {
    return MMU::HostRead_U8(guard, address);
  }
  void Write8(const Core::CPUThreadGuard& guard, u32 address, u8 value) override
  {
    MMU::HostWrite_U8(guard, value, address);
  }
  u16 Read16(const Core::CPUThreadGuard& guard, u32 address) const override
  {
    return MMU::HostRead_U16(guard, address);
  }
  void Write16(const Core::CPUThreadGuard& guard, u32 address, u16 value) override
  {
    MMU::HostWrite_U16(guard, value, address);
  }
  u32 Read32(const Core::CPUThreadGuard& guard, u32 address) const override
  {
    return MMU::HostRead_U32(guard, address);
  }
  void Write32(const Core::CPUThreadGuard& guard, u32 address, u32 value) override
  {
    MMU::HostWrite_U32(guard, value, address);
  }
  u64 Read64(const Core::CPUThreadGuard& guard, u32 address) const override
  {
    return MMU::HostRead_U64(guard, address);
  }
  void Write64(const Core::CPUThreadGuard& guard, u32 address, u64 value) override
  {
    MMU::HostWrite_U64(guard, value, address);
  }
  float ReadFloat(const Core::CPUThreadGuard& guard, u32 address) const override
  {
    return MMU::HostRead_F32(guard, address);
  }

  std::optional<u32> FindBytes(const Core::CPUThreadGuard& guard, u32 start, const u8* pattern,
                               size_t length, bool forward) const override
  {
    if (length == 0)
      return std::nullopt;
    // Signed 64 bits let the search step past either end of the 32-bit space: 0xFFFFFFFF + 1 and 0
    // - 1 both end the loop, where a u32 would wrap and go on for ever.
    s64 address = start;
    while (address >= 0 && address <= 0xFFFFFFFF)
    {
      const u32 at = static_cast<u32>(address);
      // Without the skip, a gap would cost one check per byte. From 0x80001234 the search resumes
      // at 0x80002000 going forward and at 0x80000FFF going backward.
      if (!MMU::HostIsRAMAddress(guard, at))
      {
        // Skip the rest of the page: to the next page's start, or the previous page's end.
        address = forward ? s64{at & ~(kPageSize - 1)} + kPageSize : s64{at & ~(kPageSize - 1)} - 1;
        continue;
      }
      if (MatchesAt(guard, at, pattern, length))
        return at;
      address += forward ? 1 : -1;
    }
    return std::nullopt;
  }

private:
  // Compares page by page, since neighbouring effective pages need not be neighbours in
  // physical memory.
  static bool MatchesAt(const Core::CPUThreadGuard& guard, u32 address, const u8* pattern,
                        size_t length)
  {
    Core::System& system = guard.GetSystem();
    // With the DR bit clear, data translation is off and the effective address is already the
    // physical one.
    const bool translate = (system.GetPPCState().msr & MSR::DR) != 0;
    size_t done = 0;
    while (done < length)
    {
      const u64 effective = u64{address} + done;
      if (effective > 0xFFFFFFFF)
        return false;
      // Bytes left in this page. At page offset 0xFF0 that is 0x10, so a pattern of 0x18 bytes is
      // compared as 0x10 and then 8, the second chunk with its own translation.
      const u32 in_page = kPageSize - static_cast<u32>(effective & (kPageSize - 1));
      const size_t chunk = std::min<size_t>(in_page, length - done);
      u32 physical = static_cast<u32>(effective);
      if (translate)
      {
        const std::optional<u32> translated = system.GetMMU().GetTranslatedAddress(physical);
        if (!translated)
          return false;
        physical = *translated;
      }
      // Addresses from the locked cache base up count as a mismatch before any host pointer is
      // requested, so patterns there are not found.
      if (physical >= kLockedCacheBase)
        return false;
      const u8* host = system.GetMemory().GetPointerForRange(physical, chunk);
      if (host == nullptr || std::memcmp(host, pattern + done, chunk) != 0)
        return false;
      done += chunk;
    }
    return true;
  }
};

// One region of host memory, addressed by offset from its start. It holds a pointer to the base
// pointer, so the owner can clear the base in one place: once that is null, Accepts fails, reads
// give 0 and writes are dropped, whatever m_size still says.
class BlockAccessor final : public Accessor
{
public:
  void Set(u8* const* base, u32 size)
  {
    m_base = base;
    m_size = size;
  }

  bool Accepts(const Core::CPUThreadGuard&, u32 address) const override
  {
    return m_base != nullptr && *m_base != nullptr && address < m_size;
  }
  u8 Read8(const Core::CPUThreadGuard& guard, u32 address) const override
  {
    return Accepts(guard, address) ? (*m_base)[address] : 0;
  }
  void Write8(const Core::CPUThreadGuard& guard, u32 address, u8 value) override
  {
    if (Accepts(guard, address))
      (*m_base)[address] = value;
  }
  u8* begin() const override { return m_base != nullptr ? *m_base : nullptr; }
  u8* end() const override { return begin() != nullptr ? begin() + m_size : nullptr; }
  std::optional<u32> FindBytes(const Core::CPUThreadGuard& guard, u32 start, const u8* pattern,
                               size_t length, bool forward) const override
  {
    // The first and last byte of a match at start must both lie in the region. The 32-bit sum can
    // wrap to a small, acceptable offset for a huge length, which the 64-bit test catches.
    if (length == 0 || !Accepts(guard, start) ||
        !Accepts(guard, static_cast<u32>(start + length - 1)) ||
        u64{start} + length - 1 > 0xFFFFFFFF)
    {
      return std::nullopt;
    }
    return FindContiguous(begin(), m_size, start, pattern, length, forward);
  }

private:
  u8* const* m_base = nullptr;
  u32 m_size = 0;
};

// Audio RAM, which Accepts grants only when the system is not a Wii. The methods with a guard
// fetch the pointer from its system on each call and work without binding, whereas begin and end
// depend on the DSP given to Set.
class AuxiliaryAccessor final : public Accessor
{
public:
  bool Accepts(const Core::CPUThreadGuard& guard, u32 address) const override
  {
    const Core::System& system = guard.GetSystem();
    return !system.IsWii() && address < kARAMSize && system.GetDSP().GetARAMPtr() != nullptr;
  }
  u8 Read8(const Core::CPUThreadGuard& guard, u32 address) const override
  {
    return Accepts(guard, address) ? guard.GetSystem().GetDSP().GetARAMPtr()[address] : 0;
  }
  void Write8(const Core::CPUThreadGuard& guard, u32 address, u8 value) override
  {
    if (Accepts(guard, address))
      guard.GetSystem().GetDSP().GetARAMPtr()[address] = value;
  }
  void Set(const DSP::DSPManager* dsp) { m_dsp = dsp; }

  u8* begin() const override { return m_dsp != nullptr ? m_dsp->GetARAMPtr() : nullptr; }
  u8* end() const override { return begin() != nullptr ? begin() + kARAMSize : nullptr; }
  std::optional<u32> FindBytes(const Core::CPUThreadGuard& guard, u32 start, const u8* pattern,
                               size_t length, bool forward) const override
  {
    if (!Accepts(guard, start))
      return std::nullopt;
    return FindContiguous(guard.GetSystem().GetDSP().GetARAMPtr(), kARAMSize, start, pattern,
                          length, forward);
  }

private:
  // The bound system's DSP, whose audio RAM the host-side views (begin/end) show.
  const DSP::DSPManager* m_dsp = nullptr;
};

// Lets Get return a reference for Type::None as well, so callers need no null check.
class NullAccessor final : public Accessor
{
public:
  bool Accepts(const Core::CPUThreadGuard&, u32) const override { return false; }
  u8 Read8(const Core::CPUThreadGuard&, u32) const override { return 0; }
  void Write8(const Core::CPUThreadGuard&, u32, u8) override {}
  std::optional<u32> FindBytes(const Core::CPUThreadGuard&, u32, const u8*, size_t,
                               bool) const override
  {
    return std::nullopt;
  }
};

// Joins several regions into one address space. Each entry pairs a base with an accessor that sees
// offsets from that base, and the first to accept an offset wins. The accessors are not owned and
// must outlive the composite.
class CompositeAccessor final : public Accessor
{
public:
  explicit CompositeAccessor(std::vector<std::pair<u32, Accessor*>> entries)
      : m_entries(std::move(entries))
  {
  }

  bool Accepts(const Core::CPUThreadGuard& guard, u32 address) const override
  {
    return Find(guard, address) != nullptr;
  }
  u8 Read8(const Core::CPUThreadGuard& guard, u32 address) const override
  {
    const auto* entry = Find(guard, address);
    return entry != nullptr ? entry->second->Read8(guard, address - entry->first) : 0;
  }
  void Write8(const Core::CPUThreadGuard& guard, u32 address, u8 value) override
  {
    if (const auto* entry = Find(guard, address))
      entry->second->Write8(guard, address - entry->first, value);
  }
  std::optional<u32> FindBytes(const Core::CPUThreadGuard& guard, u32 start, const u8* pattern,
                               size_t length, bool forward) const override
  {
    // A search stays within a region that contains start and does not run on into the next one. A
    // match at offset 0x20 of the region based at 0x10000000 is returned as 0x10000020.
    for (const auto& [base, accessor] : m_entries)
    {
      if (!accessor->Accepts(guard, start - base))
        continue;
      if (const std::optional<u32> found =
              accessor->FindBytes(guard, start - base, pattern, length, forward))
      {
        return base + *found;
      }
    }
    return std::nullopt;
  }

private:
  const std::pair<u32, Accessor*>* Find(const Core::CPUThreadGuard& guard, u32 address) const
  {
    for (const auto& entry : m_entries)
    {
      // Below the base the subtraction wraps: 0x100 against 0x10000000 gives 0xF0000100, which a
      // block rejects as long as it is smaller than that.
      if (entry.second->Accepts(guard, address - entry.first))
        return &entry;
    }
    return nullptr;
  }

  std::vector<std::pair<u32, Accessor*>> m_entries;
};

// The composites point at mem1 and mem2 in this same object, and after Bind the block accessors
// point at its base pointers. It must not be copied or moved, since the copy would still refer to
// the original's members.
struct Spaces
{
  EffectiveAccessor effective;
  AuxiliaryAccessor auxiliary;
  BlockAccessor mem1;
  BlockAccessor mem2;
  BlockAccessor fake_vmem;
  NullAccessor none;
  CompositeAccessor physical_gamecube{{{0x00000000, &mem1}}};
  CompositeAccessor physical_wii{{{0x00000000, &mem1}, {0x10000000, &mem2}}};
  // The memory manager's region pointers, copied at binding time.
  u8* mem1_base = nullptr;
  u8* mem2_base = nullptr;
  u8* fake_vmem_base = nullptr;
  bool wii = false;
  bool initialized = false;
};

Spaces& GetSpaces()
{
  static Spaces spaces;
  return spaces;
}
} // namespace

Accessor::~Accessor() = default;

// Big-endian, as the guest stores it: bytes 0x12 and 0x34 read as 0x1234. Each byte is checked on
// its own, so in a block whose last byte is 0xAB a read there gives 0xAB00.
u16 Accessor::Read16(const Core::CPUThreadGuard& guard, u32 address) const
{
  return static_cast<u16>(Read8(guard, address) << 8 | Read8(guard, address + 1));
}

void Accessor::Write16(const Core::CPUThreadGuard& guard, u32 address, u16 value)
{
  Write8(guard, address, static_cast<u8>(value >> 8));
  Write8(guard, address + 1, static_cast<u8>(value));
}

u32 Accessor::Read32(const Core::CPUThreadGuard& guard, u32 address) const
{
  return u32{Read16(guard, address)} << 16 | Read16(guard, address + 2);
}

void Accessor::Write32(const Core::CPUThreadGuard& guard, u32 address, u32 value)
{
  Write16(guard, address, static_cast<u16>(value >> 16));
  Write16(guard, address + 2, static_cast<u16>(value));
}

u64 Accessor::Read64(const Core::CPUThreadGuard& guard, u32 address) const
{
  return u64{Read32(guard, address)} << 32 | Read32(guard, address + 4);
}

void Accessor::Write64(const Core::CPUThreadGuard& guard, u32 address, u64 value)
{
  Write32(guard, address, static_cast<u32>(value >> 32));
  Write32(guard, address + 4, static_cast<u32>(value));
}

// Reinterprets the bits without converting the number: 0x3F800000 reads as 1.0.
float Accessor::ReadFloat(const Core::CPUThreadGuard& guard, u32 address) const
{
  return std::bit_cast<float>(Read32(guard, address));
}

Accessor& Get(Type type)
{
  Spaces& spaces = GetSpaces();
  switch (type)
  {
  case Type::Effective:
    return spaces.effective;
  case Type::Auxiliary:
    return spaces.auxiliary;
  case Type::Physical:
    // The layout follows the system seen by the last Bind. Before the first one it is the GameCube
    // layout, whose block accepts nothing yet.
    return spaces.wii ? static_cast<Accessor&>(spaces.physical_wii) : spaces.physical_gamecube;
  case Type::Mem1:
    return spaces.mem1;
  case Type::Mem2:
    return spaces.mem2;
  case Type::FakeVMEM:
    return spaces.fake_vmem;
  case Type::None:
    break;
  }
  return spaces.none;
}

// Only copies of the pointers are kept, so this has to run again after the regions are
// reallocated. A region whose pointer is null needs no special case, because its accessor then
// rejects every address.
void Bind(Core::System& system)
{
  Spaces& spaces = GetSpaces();
  const Memory::MemoryManager& memory = system.GetMemory();
  spaces.mem1_base = memory.GetRAM();
  spaces.mem2_base = memory.GetEXRAM();
  spaces.fake_vmem_base = memory.GetFakeVMEM();
  spaces.mem1.Set(&spaces.mem1_base, memory.GetRamSizeReal());
  spaces.mem2.Set(&spaces.mem2_base, memory.GetExRamSizeReal());
  spaces.fake_vmem.Set(&spaces.fake_vmem_base, memory.GetFakeVMemSize());
  spaces.auxiliary.Set(&system.GetDSP());
  spaces.wii = system.IsWii();
  spaces.initialized = true;
}

// Clearing the bases is enough to close the blocks and the composites over them, as both look at
// the base on each access. References from Get stay valid, and sizes and the wii flag keep their
// values until the next Bind.
void Unbind()
{
  Spaces& spaces = GetSpaces();
  spaces.mem1_base = nullptr;
  spaces.mem2_base = nullptr;
  spaces.fake_vmem_base = nullptr;
  spaces.auxiliary.Set(nullptr);
  spaces.initialized = false;
}

bool IsBound()
{
  return GetSpaces().initialized;
}
} // namespace MemoryView
