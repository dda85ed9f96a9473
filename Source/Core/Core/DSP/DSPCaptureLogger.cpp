/*
 * Turns register accesses and DMAs into byte records and adds each to a PCAP file as a packet. The
 * first byte gives the kind of record, and wider fields are little-endian whatever the host.
 * Register reads and writes share one layout and differ in a flag byte, while a DMA record carries
 * the transferred bytes after its header.
 */
#include "Core/DSP/DSPCaptureLogger.h"

#include <array>
#include <cstring>
#include <vector>

#include "Common/FileSystem/IOFile.h"
#include "Common/Network/PCAP.h"

namespace DSP
{
namespace
{
constexpr u8 kRegisterAccessRecord = 0;
constexpr u8 kDMARecord = 1;
constexpr std::size_t kRegisterRecordSize = 6;
constexpr std::size_t kDMAHeaderSize = 11;

void PutLE16(u8* out, u16 value)
{
  out[0] = static_cast<u8>(value);
  out[1] = static_cast<u8>(value >> 8);
}

// 0x80001234 is stored as the bytes 34 12 00 80.
void PutLE32(u8* out, u32 value)
{
  PutLE16(out, static_cast<u16>(value));
  PutLE16(out + 2, static_cast<u16>(value >> 16));
}
} // namespace

PCAPCaptureLogger::PCAPCaptureLogger(const std::string& path)
    : m_pcap(std::make_unique<Common::PCAP>(std::make_unique<File::IOFile>(path, "wb"),
                                            Common::PCAP::kLinkTypeUser0))
{
}

// Defined here because destroying m_pcap needs the complete PCAP type, which the header only
// declares.
PCAPCaptureLogger::~PCAPCaptureLogger() = default;

void PCAPCaptureLogger::LogRegisterRead(u16 address, u16 value)
{
  LogRegisterAccess(true, address, value);
}

void PCAPCaptureLogger::LogRegisterWrite(u16 address, u16 value)
{
  LogRegisterAccess(false, address, value);
}

void PCAPCaptureLogger::LogRegisterAccess(bool read, u16 address, u16 value)
{
  std::array<u8, kRegisterRecordSize> record{};
  record[0] = kRegisterAccessRecord;
  record[1] = read ? 1 : 0;
  PutLE16(&record[2], address);
  PutLE16(&record[4], value);
  m_pcap->AddPacket(record.data(), record.size());
}

void PCAPCaptureLogger::LogDMA(u16 control, u32 guest_address, u16 dsp_address, u16 length,
                               const u8* data)
{
  // A 32-byte DMA makes a 43-byte record.
  std::vector<u8> record(kDMAHeaderSize + length);
  record[0] = kDMARecord;
  PutLE16(&record[1], control);
  PutLE32(&record[3], guest_address);
  PutLE16(&record[7], dsp_address);
  PutLE16(&record[9], length);
  // memcpy does not accept a null pointer even for zero bytes, so an empty DMA skips it.
  if (length != 0)
    std::memcpy(record.data() + kDMAHeaderSize, data, length);
  m_pcap->AddPacket(record.data(), record.size());
}
} // namespace DSP
