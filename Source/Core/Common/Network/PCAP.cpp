#include "Common/Network/PCAP.h"

#include <chrono>

#include "Common/FileSystem/IOFile.h"

namespace Common
{
namespace
{
#pragma pack(push, 1)
struct FileHeader
{
  u32 magic = 0xA1B2C3D4;
  u16 major = 2;
  u16 minor = 4;
  u32 timezone_offset = 0;
  u32 timestamp_accuracy = 0;
  u32 snapshot_length = 0xFFFF;
  u32 link_type;
};
struct RecordHeader
{
  u32 seconds;
  u32 microseconds;
  u32 captured_length;
  u32 wire_length;
};
#pragma pack(pop)
static_assert(sizeof(FileHeader) == 24);
static_assert(sizeof(RecordHeader) == 16);
} // namespace

PCAP::PCAP(std::unique_ptr<File::IOFile> file, u32 link_type) : m_file(std::move(file))
{
  WriteHeader(link_type);
}

PCAP::~PCAP() = default;

void PCAP::WriteHeader(u32 link_type)
{
  FileHeader header;
  header.link_type = link_type;
  m_file->WriteBytes(&header, sizeof(header));
}

void PCAP::AddPacket(const u8* data, std::size_t size)
{
  // One reading of the clock at 100 ns resolution, split into seconds and microseconds.
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<s64, std::ratio<1, 10'000'000>>>(
          std::chrono::system_clock::now().time_since_epoch())
          .count();
  RecordHeader header;
  header.seconds = static_cast<u32>(ticks / 10'000'000);
  header.microseconds = static_cast<u32>((ticks % 10'000'000) / 10);
  header.captured_length = static_cast<u32>(size);
  header.wire_length = static_cast<u32>(size);
  m_file->WriteBytes(&header, sizeof(header));
  m_file->WriteBytes(data, size);
}
} // namespace Common
