#pragma once

#include <cstddef>
#include <memory>

#include "Common/CommonTypes.h"

namespace File
{
class IOFile;
}

namespace Common
{
// Writes packets in the classic libpcap capture format, little-endian.
class PCAP
{
public:
  static constexpr u32 kLinkTypeEthernet = 1;
  static constexpr u32 kLinkTypeUser0 = 147;

  PCAP(std::unique_ptr<File::IOFile> file, u32 link_type);
  ~PCAP();

  void WriteHeader(u32 link_type);
  void AddPacket(const u8* data, std::size_t size);

private:
  std::unique_ptr<File::IOFile> m_file;
};
} // namespace Common
