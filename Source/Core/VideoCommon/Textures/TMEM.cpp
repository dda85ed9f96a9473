/*
 * Tracks for eight texture units which ranges of texture memory their even and odd banks cover, to
 * tell whether a bound texture can still be there at the next draw. A register write through
 * ConfigurationChanged sets a bank and invalidates the unit, Bind works out the bank sizes and
 * marks the unit cached when the texture fits, and FinalizeBinds, run once the units of a draw are
 * bound, takes that mark from units whose banks overlap. InvalidateAll drops the states but keeps
 * the banks.
 */
#include "VideoCommon/Textures/TMEM.h"

#include <array>

#include "Common/ChunkFile.h"

namespace TMEM
{
namespace
{
struct Bank
{
  u32 width;
  u32 height;
  u32 base;
  u32 size;
};

enum class State : u32
{
  Invalid = 0,
  Valid = 1,
  Cached = 2,
};

struct Unit
{
  Bank even;
  Bank odd;
  State state;
};
static_assert(sizeof(Unit) == 36);

std::array<Unit, 8> s_units{};

u32 SingleSize(const Bank& bank)
{
  if (bank.width == bank.height)
  {
    if (bank.width == 3)
      return 32768;
    if (bank.width == 4)
      return 131072;
    if (bank.width == 5)
      return 524288;
  }
  return (1u << (bank.width + bank.height)) * 512;
}

u32 DoubleSize(const Bank& bank)
{
  if (bank.width == bank.height && bank.width >= 3 && bank.width <= 5)
    return 2 * SingleSize(bank);
  return (1u << (bank.width + bank.height)) * 1024;
}

bool Overlap(const Bank& a, const Bank& b)
{
  if (a.size == 0 || b.size == 0)
    return false;
  return a.base < b.base + b.size && b.base < a.base + a.size;
}

bool Overlap(const Unit& a, const Unit& b)
{
  return Overlap(a.even, b.even) || Overlap(a.even, b.odd) || Overlap(a.odd, b.even) ||
         Overlap(a.odd, b.odd);
}

Bank ConfigBank(u32 value)
{
  // The size stays 0 until Bind, and Overlap treats an empty bank as touching nothing.
  return {(value >> 15) & 7, (value >> 18) & 7, (value & 0x7FFF) * 32, 0};
}
} // namespace

void ConfigurationChanged(u32 bp_address, u32 value)
{
  // Address bits 0, 1 and 5 give the unit, bits 2 to 4 the register: 0xAD gives unit 1 | 4 = 5 and
  // register 3, the even bank.
  const u32 unit = (bp_address & 3) | ((bp_address >> 3) & 4);
  s_units[unit].state = State::Invalid;
  switch ((bp_address >> 2) & 7)
  {
  case 3:
    s_units[unit].even = ConfigBank(value);
    break;
  case 4:
    s_units[unit].odd = ConfigBank(value);
    break;
  default:
    break;
  }
}

void InvalidateAll()
{
  for (Unit& unit : s_units)
    unit.state = State::Invalid;
}

void Bind(u32 unit_index, int width, int height, bool is_mipmapped, bool is_32_bit)
{
  Unit& unit = s_units[unit_index & 7];
  const u32 texel_bits = static_cast<u32>(width) * static_cast<u32>(height) * 32;
  unit.even.size = SingleSize(unit.even);
  if (!is_mipmapped && !is_32_bit)
  {
    unit.odd.size = 0;
    unit.state = texel_bits <= unit.even.size ? State::Cached : State::Valid;
    return;
  }
  unit.odd.size = SingleSize(unit.odd);
  // The texture cache passes width and height in blocks, counted here with 32 bytes each. The fit
  // is tested against the single bank sizes, before the doubling below.
  const bool fits = texel_bits <= unit.even.size && texel_bits <= unit.odd.size;
  if (is_mipmapped)
  {
    unit.even.size = DoubleSize(unit.even);
    if (is_32_bit)
      unit.odd.size = DoubleSize(unit.odd);
  }
  unit.state = fits ? State::Cached : State::Valid;
}

void FinalizeBinds(u32 used_units_mask)
{
  for (u32 u = 0; u < 8; ++u)
  {
    if (!(used_units_mask & (1u << u)))
      continue;
    if (Overlap(s_units[u].even, s_units[u].odd))
      s_units[u].state = State::Valid;
    for (u32 v = 0; v < 8; ++v)
    {
      if (v == u || s_units[u].state == State::Invalid || s_units[v].state == State::Invalid)
        continue;
      if (Overlap(s_units[u], s_units[v]))
      {
        s_units[u].state = State::Valid;
        s_units[v].state = State::Valid;
      }
    }
  }
}

bool IsCached(u32 unit)
{
  return s_units[unit & 7].state == State::Cached;
}

bool IsValid(u32 unit)
{
  return s_units[unit & 7].state != State::Invalid;
}

void Init()
{
  s_units = {};
}

void DoState(PointerWrap& p)
{
  p.DoArray(s_units.data(), s_units.size());
  if (p.IsReadMode())
  {
    for (Unit& unit : s_units)
    {
      if (static_cast<u32>(unit.state) > 2)
        unit.state = State::Invalid;
    }
  }
}
} // namespace TMEM
