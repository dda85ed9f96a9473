#pragma once

#include "Common/CommonTypes.h"

class PointerWrap;

// Which texture units' data stays cached in texture memory across draws.
namespace TMEM
{
void ConfigurationChanged(u32 bp_address, u32 value);
void InvalidateAll();
void Bind(u32 unit, int width, int height, bool is_mipmapped, bool is_32_bit);
void FinalizeBinds(u32 used_units_mask);
bool IsCached(u32 unit);
bool IsValid(u32 unit);
void Init();
void DoState(PointerWrap& p);
} // namespace TMEM
