/*
 * Answers ownership questions about a four-entry port map and converts between console slots and a
 * player's local indices, with 4 meaning no slot.
 */
#include "Core/NetPlay/SlotMapping.h"

#include <algorithm>

namespace NetPlay
{
// With map {1, 2, 1, 0}, pid 1 and n = 1, the count reaches 0 at slot 0 and 1 at slot 2, so the
// result is 2.
int NthOwnedSlot(int n, const PortMap& map, PlayerId pid)
{
  int count = -1;
  for (int slot = 0; slot < 4; ++slot)
  {
    if (map[slot] == pid)
      ++count;
    if (count == n)
      return slot;
  }
  return 4;
}

int SlotToLocalIndex(int slot, const PortMap& map, PlayerId pid)
{
  if (slot < 0 || slot >= 4 || map[slot] != pid)
    return 4;
  return static_cast<int>(std::count(map.begin(), map.begin() + slot, pid));
}

bool Owns(const PortMap& map, PlayerId pid)
{
  return std::find(map.begin(), map.end(), pid) != map.end();
}

int CountOwned(const PortMap& map, PlayerId pid)
{
  return static_cast<int>(std::count(map.begin(), map.end(), pid));
}

bool NoOwnedSlotBefore(int slot, const PortMap& map)
{
  // The clamp keeps the range inside the map; an empty range gives true.
  return std::all_of(map.begin(), map.begin() + std::clamp(slot, 0, 4),
                     [](PlayerId owner) { return owner == 0; });
}

// Map {2, 1, 0, 1} with pid 1 gives {2, 0, 3, 1}.
std::array<int, 4> LocalFirstSlotOrder(const PortMap& map, PlayerId pid)
{
  std::array<int, 4> order{};
  int next = 0;
  for (const bool local : {true, false})
  {
    for (int slot = 0; slot < 4; ++slot)
    {
      if ((map[slot] == pid) == local)
        order[slot] = next++;
    }
  }
  return order;
}
} // namespace NetPlay
