#pragma once

class PointerWrap;

namespace Core
{
class System;
}

namespace State
{
// Walks the whole machine in its fixed savestate order.
void DoState(Core::System& system, PointerWrap& p);
} // namespace State
