#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "Common/CommonTypes.h"

namespace Common
{
class PCAP;
}
namespace File
{
class IOFile;
}

namespace IOS::Net
{
enum class NetworkCaptureType : u32
{
  None = 0,
  Raw = 1,
  PCAP = 2,
};

// Where the emulated network services record the guest's traffic.
class NetworkCaptureLogger
{
public:
  virtual ~NetworkCaptureLogger();

  virtual void OnNewSocket(s32 socket) = 0;
  virtual void LogSSLRead(const u8* data, size_t length, s32 socket) = 0;
  virtual void LogSSLWrite(const u8* data, size_t length, s32 socket) = 0;
  virtual void LogRead(const u8* data, size_t length, s32 socket) = 0;
  virtual void LogWrite(const u8* data, size_t length, s32 socket) = 0;
  virtual void LogBBA(const u8* data, size_t length) = 0;
  virtual NetworkCaptureType GetCaptureType() const = 0;
};

class DummyNetworkCaptureLogger final : public NetworkCaptureLogger
{
public:
  void OnNewSocket(s32) override {}
  void LogSSLRead(const u8*, size_t, s32) override {}
  void LogSSLWrite(const u8*, size_t, s32) override {}
  void LogRead(const u8*, size_t, s32) override {}
  void LogWrite(const u8*, size_t, s32) override {}
  void LogBBA(const u8*, size_t) override {}
  NetworkCaptureType GetCaptureType() const override { return NetworkCaptureType::None; }
};

// Appends the plain bytes of SSL reads and writes to "<game ID>_read.bin" and
// "<game ID>_write.bin" in the SSL dump folder, as the settings ask.
class BinarySSLCaptureLogger final : public NetworkCaptureLogger
{
public:
  void OnNewSocket(s32) override {}
  void LogSSLRead(const u8* data, size_t length, s32 socket) override;
  void LogSSLWrite(const u8* data, size_t length, s32 socket) override;
  void LogRead(const u8*, size_t, s32) override {}
  void LogWrite(const u8*, size_t, s32) override {}
  void LogBBA(const u8*, size_t) override {}
  NetworkCaptureType GetCaptureType() const override { return NetworkCaptureType::Raw; }
};

// One capture file per logger, "<dump folder><game ID> <date>.pcap"; each payload becomes one
// packet, and each socket counts the bytes it read and wrote.
class PCAPCaptureLogger final : public NetworkCaptureLogger
{
public:
  PCAPCaptureLogger();
  ~PCAPCaptureLogger() override;

  void OnNewSocket(s32 socket) override;
  void LogSSLRead(const u8* data, size_t length, s32 socket) override;
  void LogSSLWrite(const u8* data, size_t length, s32 socket) override;
  void LogRead(const u8* data, size_t length, s32 socket) override;
  void LogWrite(const u8* data, size_t length, s32 socket) override;
  void LogBBA(const u8* data, size_t length) override;
  NetworkCaptureType GetCaptureType() const override { return NetworkCaptureType::PCAP; }

  const std::string& GetPath() const { return m_path; }
  u32 GetReadCount(s32 socket) const;
  u32 GetWriteCount(s32 socket) const;

private:
  void Log(const u8* data, size_t length);

  std::string m_path;
  std::unique_ptr<Common::PCAP> m_file;
  std::map<s32, u32> m_read_count;
  std::map<s32, u32> m_write_count;
};
} // namespace IOS::Net
