#pragma once

#include <memory>
#include <string>

#include "Common/CommonTypes.h"

namespace Common
{
class PCAP;
}

namespace DSP
{
// An optional record of the DSP's register accesses and DMAs, for studying what a microcode does.
class CaptureLogger
{
public:
  virtual ~CaptureLogger() = default;
  virtual void LogRegisterRead(u16 address, u16 value) = 0;
  virtual void LogRegisterWrite(u16 address, u16 value) = 0;
  virtual void LogDMA(u16 control, u32 guest_address, u16 dsp_address, u16 length,
                      const u8* data) = 0;
};

class NullCaptureLogger final : public CaptureLogger
{
public:
  void LogRegisterRead(u16, u16) override {}
  void LogRegisterWrite(u16, u16) override {}
  void LogDMA(u16, u32, u16, u16, const u8*) override {}
};

// Records go to a PCAP file of link type 147, one packet each.
class PCAPCaptureLogger final : public CaptureLogger
{
public:
  explicit PCAPCaptureLogger(const std::string& path);
  ~PCAPCaptureLogger() override;

  void LogRegisterRead(u16 address, u16 value) override;
  void LogRegisterWrite(u16 address, u16 value) override;
  void LogDMA(u16 control, u32 guest_address, u16 dsp_address, u16 length, const u8* data) override;

private:
  void LogRegisterAccess(bool read, u16 address, u16 value);

  std::unique_ptr<Common::PCAP> m_pcap;
};
} // namespace DSP
