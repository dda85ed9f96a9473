#pragma once

class PointerWrap;

namespace Core
{
class System;
}

namespace HW
{
// Brings the hardware blocks up in their fixed order; the MMIO table is built last.
void Init(Core::System& system);
// Takes them down after the CPU loop has ended.
void Shutdown(Core::System& system);
// The hardware blocks' savestate section, each block followed by its marker.
void DoState(Core::System& system, PointerWrap& p);
} // namespace HW
