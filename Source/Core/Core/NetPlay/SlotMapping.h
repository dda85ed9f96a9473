#pragma once

#include <array>

#include "Core/NetPlay/WireTypes.h"

namespace NetPlay
{
// The index of the entry where `pid`'s count of entries reaches n, counting from -1; 4 when
// none does. An n of -1 gives 0 when entry 0 is not `pid`'s.
int NthOwnedSlot(int n, const PortMap& map, PlayerId pid);
// 4 when `pid` does not own the slot, else the number of lower slots it owns.
int SlotToLocalIndex(int slot, const PortMap& map, PlayerId pid);
bool Owns(const PortMap& map, PlayerId pid);
int CountOwned(const PortMap& map, PlayerId pid);
// Every slot below `slot` has no owner.
bool NoOwnedSlotBefore(int slot, const PortMap& map);
// `pid`'s slots first, in slot order, then the others: the local index each slot answers.
std::array<int, 4> LocalFirstSlotOrder(const PortMap& map, PlayerId pid);
} // namespace NetPlay
