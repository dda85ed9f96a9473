#include "InputCommon/HostKeyState.h"

#include <windows.h>

namespace ciface
{
struct HostKeyState::Impl
{
};

HostKeyState::HostKeyState() = default;
HostKeyState::~HostKeyState() = default;

std::bitset<256> HostKeyState::Read()
{
  std::bitset<256> down;
  for (int code = 0; code < 256; ++code)
  {
    // Bit 15 of the asynchronous state: the key is down now.
    if ((static_cast<unsigned short>(GetAsyncKeyState(code)) & 0x8000) != 0)
      down.set(static_cast<std::size_t>(code));
  }
  return down;
}
} // namespace ciface
