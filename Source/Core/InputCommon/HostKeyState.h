#pragma once

// Which keys of the host keyboard are down right now, by the Windows virtual-key codes the
// emulated USB keyboard's layout tables are written in. Windows asks the system for each code;
// Linux reads the X server's key map through a connection of its own and names each down key by
// its unshifted key symbol.

#include <bitset>
#include <memory>

namespace ciface
{
class HostKeyState
{
public:
  HostKeyState();
  ~HostKeyState();
  HostKeyState(const HostKeyState&) = delete;
  HostKeyState& operator=(const HostKeyState&) = delete;

  // Bit v is set while the key of virtual-key code v is down; none without a keyboard.
  std::bitset<256> Read();

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};
} // namespace ciface
