#pragma once

// Where the emulated network services record the guest's traffic: the decrypted TLS bytes as
// raw files, or every socket payload as a libpcap capture with synthetic Ethernet, IPv4 and TCP
// or UDP headers. Sockets report from the CPU thread, the broadband adapter from its own.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Common/CommonTypes.h"

struct sockaddr;

namespace Common
{
class PCAP;
}

namespace IOS::Net
{
enum class NetworkCaptureType : u32
{
  None = 0,
  Raw = 1,
  PCAP = 2,
};

class NetworkCaptureLogger
{
public:
  virtual ~NetworkCaptureLogger();

  virtual void OnSocketOpened(s32 socket) = 0;
  // Plaintext a TLS read returned or a TLS write sent.
  virtual void CaptureDecryptedRead(const u8* data, size_t length, s32 socket) = 0;
  virtual void CaptureDecryptedWrite(const u8* data, size_t length, s32 socket) = 0;
  // Bytes received or sent on a socket; a null address stands for the socket's peer.
  virtual void CaptureRead(const u8* data, size_t length, s32 socket, const sockaddr* from) = 0;
  virtual void CaptureWrite(const u8* data, size_t length, s32 socket, const sockaddr* to) = 0;
  // One Ethernet frame of the broadband adapter.
  virtual void CaptureAdapterFrame(const u8* data, size_t length) = 0;
  virtual NetworkCaptureType CaptureKind() const = 0;
};

class NullCaptureLogger final : public NetworkCaptureLogger
{
public:
  void OnSocketOpened(s32) override {}
  void CaptureDecryptedRead(const u8*, size_t, s32) override {}
  void CaptureDecryptedWrite(const u8*, size_t, s32) override {}
  void CaptureRead(const u8*, size_t, s32, const sockaddr*) override {}
  void CaptureWrite(const u8*, size_t, s32, const sockaddr*) override {}
  void CaptureAdapterFrame(const u8*, size_t) override {}
  NetworkCaptureType CaptureKind() const override { return NetworkCaptureType::None; }
};

// Appends the plain bytes of TLS reads and writes to "<game ID>_read.bin" and
// "<game ID>_write.bin" in the SSL dump folder, as the settings ask.
class RawSSLCaptureLogger final : public NetworkCaptureLogger
{
public:
  void OnSocketOpened(s32) override {}
  void CaptureDecryptedRead(const u8* data, size_t length, s32 socket) override;
  void CaptureDecryptedWrite(const u8* data, size_t length, s32 socket) override;
  void CaptureRead(const u8*, size_t, s32, const sockaddr*) override {}
  void CaptureWrite(const u8*, size_t, s32, const sockaddr*) override {}
  void CaptureAdapterFrame(const u8*, size_t) override {}
  NetworkCaptureType CaptureKind() const override { return NetworkCaptureType::Raw; }
};

// One capture file per logger, "<dump folder><game ID> <date>.pcap". Stream payloads carry
// per-socket, per-direction sequence numbers that rise by the bytes captured.
class PCAPCaptureLogger final : public NetworkCaptureLogger
{
public:
  PCAPCaptureLogger();
  ~PCAPCaptureLogger() override;

  void OnSocketOpened(s32 socket) override;
  void CaptureDecryptedRead(const u8* data, size_t length, s32 socket) override;
  void CaptureDecryptedWrite(const u8* data, size_t length, s32 socket) override;
  void CaptureRead(const u8* data, size_t length, s32 socket, const sockaddr* from) override;
  void CaptureWrite(const u8* data, size_t length, s32 socket, const sockaddr* to) override;
  void CaptureAdapterFrame(const u8* data, size_t length) override;
  NetworkCaptureType CaptureKind() const override { return NetworkCaptureType::PCAP; }

  const std::string& GetPath() const { return m_path; }

private:
  enum class Direction
  {
    Received,
    Sent,
  };

  void CaptureSocketPacket(Direction direction, const u8* data, size_t length, s32 socket,
                           const sockaddr* given);
  void AppendIPv4Packet(Direction direction, const u8* data, size_t length, s32 socket,
                        const sockaddr& from, const sockaddr& to);

  std::string m_path;
  // Every record is appended under this lock: sockets report from the CPU thread and the
  // adapter from its own, and a record is written in two parts.
  std::mutex m_file_lock;
  std::unique_ptr<Common::PCAP> m_file;
  std::map<s32, u32> m_read_sequence;
  std::map<s32, u32> m_write_sequence;
};
} // namespace IOS::Net
