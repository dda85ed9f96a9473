/*
 * Recognises the few x86 instruction forms that guarded chunk code uses for guest memory, and
 * converts values between register and guest form. The decoder turns instruction bytes into a
 * GuardedAccess, whose size and flags then steer GuardedLoadResult and GuardedStoreValue.
 * Separately, the guard view's base is reserved once and serves the address test.
 */
#include "Core/PowerPC/StaticRecomp/StaticRecompGuardedMemory.h"

#include "Common/Swap.h"

namespace StaticRecomp
{
namespace
{
// The ModRM byte's fields.
constexpr u8 Mod(u8 modrm)
{
  return modrm >> 6;
}
constexpr u8 Reg(u8 modrm)
{
  return (modrm >> 3) & 7;
}
constexpr u8 Rm(u8 modrm)
{
  return modrm & 7;
}
} // namespace

// Works from prefixes through opcode and ModRM to SIB, and gives up at the first byte that does
// not fit. The bytes 0F 38 F0 04 0B decode to a 4-byte load into register 0, base 3, index 1,
// length 5.
std::optional<GuardedAccess> DecodeGuardedAccess(const u8* code, std::size_t available)
{
  std::size_t at = 0;
  const auto next = [&](u8* out)
  {
    if (at >= available)
      return false;
    *out = code[at++];
    return true;
  };
  u8 byte = 0;
  if (!next(&byte))
    return std::nullopt;
  bool operand_size = false;
  // The 0x66 prefix is accepted ahead of REX; x86 ignores a REX that is not directly before the
  // opcode.
  if (byte == 0x66)
  {
    operand_size = true;
    if (!next(&byte))
      return std::nullopt;
  }
  u8 rex = 0;
  if ((byte & 0xF0) == 0x40)
  {
    rex = byte;
    if (!next(&byte))
      return std::nullopt;
  }
  const bool rex_w = (rex & 8) != 0;

  GuardedAccess access;
  if (byte == 0x88 && !operand_size && !rex_w)
  {
    access.size = 1;
    access.store = true;
  }
  else if (byte == 0x0F)
  {
    u8 second = 0;
    if (!next(&second))
      return std::nullopt;
    if ((second == 0xB6 || second == 0xB7) && !operand_size && !rex_w)
    {
      access.size = second == 0xB6 ? 1 : 2;
      access.swapped_halfword = second == 0xB7;
    }
    else if (second == 0x38)
    {
      u8 third = 0;
      if (!next(&third) || (third != 0xF0 && third != 0xF1))
        return std::nullopt;
      access.store = third == 0xF1;
      access.size = rex_w ? 8 : operand_size ? 2 : 4;
      // A halfword load has no form of its own: generated code loads it zero-extended.
      if (access.size == 2 && !access.store)
        return std::nullopt;
    }
    else
    {
      return std::nullopt;
    }
  }
  else
  {
    return std::nullopt;
  }
  // Turns away 0x66 together with REX.W, where the size came out as 8.
  if (operand_size && access.size != 2)
    return std::nullopt;

  u8 modrm = 0;
  u8 sib = 0;
  // Rm 4 with a memory mode is what announces a SIB byte.
  if (!next(&modrm) || Rm(modrm) != 4 || Mod(modrm) == 3 || !next(&sib))
    return std::nullopt;
  // Scale 1, an index (100 without REX.X means none), and a base register.
  const u8 index = static_cast<u8>(((sib >> 3) & 7) | ((rex & 2) << 2));
  const u8 base_low = sib & 7;
  if ((sib >> 6) != 0 || index == 4)
    return std::nullopt;
  switch (Mod(modrm))
  {
  case 0:
    // Base 101 with mod 00 is a disp32 without base.
    if (base_low == 5)
      return std::nullopt;
    break;
  case 1:
  {
    u8 displacement = 0;
    if (!next(&displacement) || displacement != 0)
      return std::nullopt;
    break;
  }
  default:
    return std::nullopt;
  }

  access.value_register = static_cast<u8>(Reg(modrm) | ((rex & 4) << 1));
  access.base_register = static_cast<u8>(base_low | ((rex & 1) << 3));
  access.index_register = index;
  // Without a REX prefix the byte registers 4 to 7 are AH, CH, DH and BH.
  if (access.size == 1 && access.store && rex == 0 && access.value_register >= 4)
  {
    // Numbers 4 to 7 become 0 to 3, so BH (7) is recorded as RBX (3) and GuardedStoreValue takes
    // bits 8 to 15.
    access.high_byte = true;
    access.value_register = static_cast<u8>(access.value_register - 4);
  }
  access.length = static_cast<u8>(at);
  return access;
}

u64 GuardedLoadResult(const GuardedAccess& access, u64 guest_value)
{
  switch (access.size)
  {
  case 1:
    return guest_value & 0xFF;
  case 2:
    // The guest value 0x1234 reaches the register as 0x3412, the order a plain little-endian load
    // would give.
    return Common::swap16(static_cast<u16>(guest_value));
  case 4:
    return guest_value & 0xFFFFFFFF;
  default:
    return guest_value;
  }
}

u64 GuardedStoreValue(const GuardedAccess& access, u64 register_value)
{
  switch (access.size)
  {
  case 1:
    return (access.high_byte ? register_value >> 8 : register_value) & 0xFF;
  case 2:
    return register_value & 0xFFFF;
  case 4:
    return register_value & 0xFFFFFFFF;
  default:
    return register_value;
  }
}

u8* GuardViewBase()
{
  // Initialised once even with several threads; a failed reservation is kept as null and not tried
  // again.
  static u8* const base = ReserveGuardView();
  return base;
}

bool IsInGuardView(uintptr_t address)
{
  const uintptr_t base = reinterpret_cast<uintptr_t>(GuardViewBase());
  // The null test matters because otherwise every low address would fall in the range.
  return base != 0 && address >= base && address - base < kGuardViewSize;
}
} // namespace StaticRecomp
