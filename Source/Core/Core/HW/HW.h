#pragma once

class PointerWrap;
struct Sram;

namespace Core
{
class System;
}

namespace HW
{
// Brings the hardware blocks up in their fixed order; the MMIO table is built last. An SRAM
// image, when given, replaces the SRAM file for this run and is not written back.
void Init(Core::System& system, const Sram* override_sram = nullptr);
// A fresh register map holding every block's registers (those of the Wii's blocks on Wii).
void RegisterMMIO(Core::System& system);
// Takes them down after the CPU loop has ended.
void Shutdown(Core::System& system);
// The hardware blocks' savestate section, each block followed by its marker.
void DoState(Core::System& system, PointerWrap& p);
} // namespace HW
