#include "Core/NetworkCaptureLogger.h"

#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "Common/FileUtil.h"
#include "Common/IOFile.h"
#include "Common/NandPaths.h"
#include "Common/PCAP.h"
#include "Common/TimeUtil.h"
#include "Core/ConfigManager.h"

namespace IOS::Net
{
namespace
{
void AppendTo(const std::string& name, const u8* data, size_t length)
{
  const std::string folder = File::GetUserPath(File::D_DUMPSSL_IDX);
  File::CreateFullPath(folder);
  File::IOFile file(folder + Common::EscapeFileName(SConfig::GetInstance().GetGameID()) + name,
                    "ab");
  file.WriteBytes(data, length);
}
} // namespace

NetworkCaptureLogger::~NetworkCaptureLogger() = default;

void BinarySSLCaptureLogger::LogSSLRead(const u8* data, size_t length, s32)
{
  AppendTo("_read.bin", data, length);
}

void BinarySSLCaptureLogger::LogSSLWrite(const u8* data, size_t length, s32)
{
  AppendTo("_write.bin", data, length);
}

PCAPCaptureLogger::PCAPCaptureLogger()
{
  const std::string folder = File::GetUserPath(File::D_DUMPSSL_IDX);
  File::CreateFullPath(folder);
  const std::tm now = Common::GetLocalTimeStruct(std::time(nullptr)).value_or(std::tm{});
  m_path = fmt::format("{}{} {:%Y-%m-%d %Hh%Mm%Ss}.pcap", folder,
                       Common::EscapeFileName(SConfig::GetInstance().GetGameID()), now);
  m_file = std::make_unique<Common::PCAP>(std::make_unique<File::IOFile>(m_path, "wb"),
                                          Common::PCAP::kLinkTypeUser0);
}

PCAPCaptureLogger::~PCAPCaptureLogger() = default;

void PCAPCaptureLogger::OnNewSocket(s32 socket)
{
  m_read_count[socket] = 0;
  m_write_count[socket] = 0;
}

void PCAPCaptureLogger::Log(const u8* data, size_t length)
{
  m_file->AddPacket(data, length);
}

void PCAPCaptureLogger::LogSSLRead(const u8* data, size_t length, s32 socket)
{
  LogRead(data, length, socket);
}

void PCAPCaptureLogger::LogSSLWrite(const u8* data, size_t length, s32 socket)
{
  LogWrite(data, length, socket);
}

void PCAPCaptureLogger::LogRead(const u8* data, size_t length, s32 socket)
{
  m_read_count[socket] += static_cast<u32>(length);
  Log(data, length);
}

void PCAPCaptureLogger::LogWrite(const u8* data, size_t length, s32 socket)
{
  m_write_count[socket] += static_cast<u32>(length);
  Log(data, length);
}

void PCAPCaptureLogger::LogBBA(const u8* data, size_t length)
{
  Log(data, length);
}

u32 PCAPCaptureLogger::GetReadCount(s32 socket) const
{
  const auto it = m_read_count.find(socket);
  return it != m_read_count.end() ? it->second : 0;
}

u32 PCAPCaptureLogger::GetWriteCount(s32 socket) const
{
  const auto it = m_write_count.find(socket);
  return it != m_write_count.end() ? it->second : 0;
}
} // namespace IOS::Net
