#pragma once

// The frames of a libpcap capture file (tcpdump's, or the adapter's own capture), as hex.

#include <span>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "TapserverPeer.h"
#include "TestSupport/PeerProcess.h"

namespace TapserverTest
{
inline std::vector<std::string> PcapFrames(const std::string& path)
{
  const std::string bytes = ReadFile(path);
  std::vector<std::string> frames;
  std::size_t at = 24;
  while (at + 16 <= bytes.size())
  {
    u32 length = 0;
    for (int i = 3; i >= 0; --i)
      length = (length << 8) | static_cast<u8>(bytes[at + 8 + i]);
    at += 16;
    if (at + length > bytes.size())
      break;
    frames.push_back(
        TestPeer::Hex(std::span(reinterpret_cast<const u8*>(bytes.data()) + at, length)));
    at += length;
  }
  return frames;
}
} // namespace TapserverTest
