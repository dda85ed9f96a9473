#pragma once

// A Wii-mode console for the emulated microphones: transfer messages written as the guest's
// interfaces hand them over, their replies read back from the request block, and a private
// sound server whose default source plays a tone the test chooses.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/IOS/USB/Common.h"
#include "TestSupport/HW/HardwareFixture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/PulseAudioServer.h"

namespace IOS::HLE
{
class EmulationKernel;
}

class MicFixture : public HardwareFixture
{
protected:
  struct Reply
  {
    // The result written into the block; nullopt when no reply was written.
    std::optional<s32> result;
    // The data buffer after the transfer, with 4 bytes past the request's length.
    std::vector<u8> data;
  };
  struct IsoReply
  {
    std::optional<s32> result;
    std::vector<u16> packets;
    std::vector<u8> data;
  };

  void SetUp() override;

  IOS::HLE::EmulationKernel& Kernel();
  Memory::MemoryManager& Memory();

  // A control transfer; the buffer holds `data`, then a 0xEE filler.
  Reply Control(IOS::HLE::USB::Device& device, u8 request_type, u8 request, u16 value, u16 index,
                u16 length, const std::vector<u8>& data = {});
  // An isochronous IN transfer of `packets` packets of `packet_size` bytes.
  IsoReply Iso(IOS::HLE::USB::Device& device, u8 endpoint, u8 packets, u16 packet_size,
               int* submit_result = nullptr);
  // Iso transfers until one carries data, within the wait.
  IsoReply IsoWithData(IOS::HLE::USB::Device& device, u8 endpoint, u8 packets, u16 packet_size,
                       std::chrono::milliseconds wait = std::chrono::seconds(20));

  static bool WaitFor(const std::function<bool()>& condition,
                      std::chrono::milliseconds wait = std::chrono::seconds(20));

  static constexpr u32 kBlock = 0x00012000;
  static constexpr u32 kPackets = 0x00013000;
  static constexpr u32 kData = 0x00020000;
};

// Samples as the sox reader sees them: "Rough frequency" and "RMS amplitude" of a raw mono
// 16-bit file.
struct SoxStat
{
  int frequency = 0;
  double rms = 0;
};
SoxStat StatOf(const TestPeer::ScratchDir& scratch, const std::vector<u8>& samples, u32 rate,
               bool big_endian);

// A private sound server whose default source is the null sink's monitor, and a tone played into
// that sink at real-time pace: `effects` are sox effects after the 1 kHz sine (e.g. "gain -20").
// Skips the test when pulseaudio or sox are missing.
class ToneSource
{
public:
  explicit ToneSource(const TestPeer::ScratchDir& scratch);
  bool Running() const { return m_server.Running(); }
  void Play(const std::string& effects);
  void Stop();
  // The capture streams the server has, and the rate of each.
  std::vector<u32> CaptureRates() const;

private:
  PulseAudioServer m_server;
  std::unique_ptr<TestPeer::BackgroundProgram> m_player;
};
