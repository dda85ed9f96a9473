// The two emulated microphones' descriptors and control requests, the scanner that makes them,
// and their transfers without a sound server.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Config/ValueText.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/USB/Emulated/LogitechMic.h"
#include "Core/IOS/USB/Emulated/WiiSpeak.h"
#include "Core/IOS/USB/Host.h"
#include "Core/IOS/USB/USBScanner.h"
#include "MicFixture.h"
#include "TestSupport/LogCapture.h"

namespace
{
using namespace IOS::HLE::USB;
using Bytes = std::vector<u8>;

// Sends guest-shaped control and isochronous transfers to the emulated microphones and compares
// the reply's result, its data bytes and the device's state with fixed expectations. Several tests
// build a device directly on m_system, while the scanner test opens a host interface and takes the
// devices the scan found. The request tables run their rows in order against one device, so a read
// row sees what earlier writes stored, and moving a row can change the expected answers. kFailed
// is the result of a refused Logitech audio request, distinct from the kUSBStalled of a bad rate
// or a short register block.
constexpr s32 kFailed = -3;

class MicRequestsTest : public MicFixture
{
protected:
  // The data stage's first bytes.
  static Bytes Head(const Reply& reply, std::size_t count)
  {
    // count may go up to 4 bytes past wLength, because the reply's buffer is read back that far;
    // more would run off the vector.
    return Bytes(reply.data.begin(), reply.data.begin() + count);
  }
  // Answers a Wii Speak register request with the block's arguments.
  Reply Register(WiiSpeak& speak, bool write, u8 reg, u16 arg1, u16 arg2 = 0)
  {
    // The block is a zero byte, the register, then both arguments high byte first: 0x2004 travels
    // as 20 04 at offsets 2 and 3. Reads send arguments too, since some registers select by them
    // and unknown ones hand them back.
    return Control(speak, write ? 0x41 : 0xC1, write ? 0x01 : 0x02, 0, 0, 6,
                   {0, reg, static_cast<u8>(arg1 >> 8), static_cast<u8>(arg1),
                    static_cast<u8>(arg2 >> 8), static_cast<u8>(arg2)});
  }
  // Counts 16-bit words of the block, high byte first: n = 1 is bytes 2 and 3, n = 2 is bytes 4
  // and 5. Word 0 holds the register, not an argument.
  u16 Arg(const Reply& reply, int n) { return reply.data[2 * n] << 8 | reply.data[2 * n + 1]; }
};

TEST_F(MicRequestsTest, LogitechDescriptorsAndItsConfigurationBlock)
{
  LogitechMic mic(m_system, 2);
  // The last byte is the microphone's index plus one, so index 2 gives 03 and several microphones
  // keep distinct ids.
  EXPECT_EQ(mic.GetId(), 0x046D0A030903u);
  const DeviceDescriptor device = mic.GetDeviceDescriptor();
  EXPECT_EQ(device.bcdUSB, 0x0200);
  EXPECT_EQ(device.bMaxPacketSize0, 8);
  EXPECT_EQ(mic.GetVid(), 0x046D);
  EXPECT_EQ(mic.GetPid(), 0x0A03);
  ASSERT_EQ(mic.GetConfigurations().size(), 1u);
  EXPECT_EQ(mic.GetConfigurations()[0].wTotalLength, 121);
  // Alternate settings count separately here: interface 0 once and interface 1 twice.
  EXPECT_EQ(mic.GetInterfaces(0).size(), 3u);
  EXPECT_TRUE(mic.HasClass(1));
  EXPECT_TRUE(mic.GetEndpoints(0, 1, 0).empty());
  ASSERT_EQ(mic.GetEndpoints(0, 1, 1).size(), 1u);
  EXPECT_EQ(mic.GetEndpoints(0, 1, 1)[0].bEndpointAddress, 0x84);
  EXPECT_EQ(mic.GetEndpoints(0, 1, 1)[0].wMaxPacketSize, 96);
  EXPECT_EQ(mic.GetNumberOfAltSettings(1), 2);
  EXPECT_EQ(mic.GetNumberOfAltSettings(0), 0);

  // The block's descriptors chain to its total length, and its rate list is the five rates.
  std::size_t at = 0;
  int descriptors = 0;
  while (at < LogitechMic::kConfigurationBlock.size())
  {
    // A zero length byte would keep the walk in place forever, so it has to end the test at once.
    ASSERT_NE(LogitechMic::kConfigurationBlock[at], 0);
    at += LogitechMic::kConfigurationBlock[at];
    ++descriptors;
  }
  // A last descriptor that claimed too many bytes would carry the walk beyond 121, so equality
  // also proves that the lengths add up exactly.
  EXPECT_EQ(at, 121u);
  EXPECT_EQ(descriptors, 12);

  // Value 0x0200 asks for descriptor type 2, index 0. The total length comes back in USB order, 79
  // 00 for 121, and the result is 0 instead of a byte count.
  const Reply short_read = Control(mic, 0x80, 0x06, 0x0200, 0, 9);
  EXPECT_EQ(short_read.result, 0);
  EXPECT_EQ(Head(short_read, 9), (Bytes{0x09, 0x02, 0x79, 0x00, 0x02, 0x01, 0x03, 0x80, 0x3C}));
  EXPECT_EQ(short_read.data[9], 0xEE) << "nothing past wLength";
  // Asking for more than the block holds writes its 121 bytes and leaves the filler from index 121
  // on.
  const Reply full = Control(mic, 0x80, 0x06, 0x0200, 0, 255);
  EXPECT_EQ(Head(full, 121), Bytes(LogitechMic::kConfigurationBlock.begin(),
                                   LogitechMic::kConfigurationBlock.end()));
  EXPECT_EQ(full.data[121], 0xEE);

  const Reply set_interface = Control(mic, 0x01, 0x0B, 0, 1, 0);
  EXPECT_EQ(set_interface.result, 0) << "wLength";
  EXPECT_EQ(Control(mic, 0x01, 0x0B, 0, 1, 7).result, 7);
}

TEST_F(MicRequestsTest, LogitechAudioControlRequests)
{
  LogitechMic mic(m_system, 0);
  struct Case
  {
    const char* what;
    u8 type;
    u8 request;
    u16 value;
    u16 index;
    u16 length;
    Bytes data;
    s32 result;
    // Left empty where the data stage is not compared, as for writes and refusals.
    Bytes answer;
  };
  // Value carries the selector in its high byte and the channel in its low byte; volume is
  // accepted for channels 0 and 1 and refused for 2. Volumes go high byte first. 0xFE has bit 0
  // clear, so it unmutes. The 0 dB row sets the volume with type 0xA1, which the other volume
  // writes do not use. Truncated reads return the leading bytes: 48000 is 00 BB 80, so two bytes
  // give 00 BB.
  const std::vector<Case> cases{
      {"mute on", 0x21, 0x01, 0x0100, 0x0200, 1, {0x01}, 0, {}},
      {"mute reads 1", 0xA1, 0x81, 0x0100, 0x0200, 1, {}, 1, {0x01}},
      {"mute takes bit 0", 0x21, 0x01, 0x0100, 0x0200, 1, {0xFE}, 0, {}},
      {"mute reads 0", 0xA1, 0x81, 0x0100, 0x0200, 1, {}, 1, {0x00}},
      {"volume -128 dB", 0x21, 0x01, 0x0201, 0x0200, 2, {0x80, 0x00}, 0, {}},
      {"volume reads its floor", 0xA1, 0x81, 0x0201, 0x0200, 2, {}, 2, {0x80, 0x00}},
      {"volume +8 dB", 0x21, 0x01, 0x0200, 0x0200, 2, {0x08, 0x00}, 0, {}},
      {"volume reads its top", 0xA1, 0x81, 0x0200, 0x0200, 2, {}, 2, {0x08, 0x00}},
      {"volume 0 dB", 0xA1, 0x01, 0x0201, 0x0200, 2, {0x00, 0x00}, 0, {}},
      {"volume reads about 0 dB", 0xA1, 0x81, 0x0201, 0x0200, 2, {}, 2, {0x00, 0x00}},
      {"minimum", 0xA1, 0x82, 0x0201, 0x0200, 2, {}, 2, {0x80, 0x01}},
      {"maximum", 0xA1, 0x83, 0x0201, 0x0200, 2, {}, 2, {0x08, 0x00}},
      {"resolution", 0xA1, 0x84, 0x0201, 0x0200, 2, {}, 2, {0x00, 0x88}},
      {"automatic gain", 0x21, 0x01, 0x0700, 0x0200, 1, {0x01}, 0, {}},
      {"volume on channel 2", 0x21, 0x01, 0x0202, 0x0200, 2, {0x00, 0x00}, kFailed, {}},
      {"volume read on channel 2", 0xA1, 0x81, 0x0202, 0x0200, 2, {}, kFailed, {}},
      {"unknown selector", 0x21, 0x01, 0x0300, 0x0200, 1, {0x00}, kFailed, {}},
      {"unknown get", 0xA1, 0x81, 0x0100, 0x0500, 1, {}, kFailed, {}},
      {"unknown request type", 0x40, 0x01, 0, 0, 0, {}, kFailed, {}},
      // Data stages that do not fit their data: refused, or answered only as far as they go.
      {"volume with 1 byte", 0x21, 0x01, 0x0201, 0x0200, 1, {0x08}, kFailed, {}},
      {"mute with no data", 0x21, 0x01, 0x0100, 0x0200, 0, {}, kFailed, {}},
      {"volume read into 1 byte", 0xA1, 0x81, 0x0201, 0x0200, 1, {}, 1, {0x00}},
      {"rate read into 2 bytes", 0x22, 0x81, 0x0100, 0x0084, 2, {}, 2, {0x00, 0xBB}},
      {"rate with 2 bytes", 0x22, 0x01, 0x0100, 0x0084, 2, {0x44, 0xAC}, kFailed, {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const Reply reply = Control(mic, c.type, c.request, c.value, c.index, c.length, c.data);
    EXPECT_EQ(reply.result, c.result);
    if (!c.answer.empty())
    {
      EXPECT_EQ(Head(reply, c.answer.size()), c.answer);
    }
    // No row sends more data than its length, so the byte at that index is still filler unless the
    // device wrote too far.
    EXPECT_EQ(reply.data[c.length], 0xEE) << "nothing past wLength";
  }
  EXPECT_EQ(mic.GetState().sample_rate, 48000u) << "the short rate changed nothing";
}

TEST_F(MicRequestsTest, LogitechSamplingFrequencyRequests)
{
  LogCapture log({"IOS_USB"});
  LogitechMic mic(m_system, 1);
  const auto set_rate = [&](u32 rate, u8 channel = 0)
  {
    // The rate is sent low byte first, but get_rate receives it high byte first: 44100 (0xAC44)
    // goes out as 44 AC 00 and comes back as 00 AC 44.
    return Control(mic, 0x22, 0x01, static_cast<u16>(0x0100 | channel), 0x0084, 3,
                   {static_cast<u8>(rate), static_cast<u8>(rate >> 8), static_cast<u8>(rate >> 16)})
        .result;
  };
  const auto get_rate = [&]
  {
    const Reply reply = Control(mic, 0x22, 0x81, 0x0100, 0x0084, 3);
    return Head(reply, 3);
  };
  EXPECT_EQ(get_rate(), (Bytes{0x00, 0xBB, 0x80}));
  EXPECT_EQ(set_rate(44100), 0);
  EXPECT_EQ(get_rate(), (Bytes{0x00, 0xAC, 0x44})) << "most significant byte first";
  // The sizes match 32 samples per 1000 Hz, rounded down: 44100 gives 1411.2, hence 1411, and 1000
  // gives 32. By the same sum 999 gives 31, one sample short of a block.
  EXPECT_EQ(LogitechMicCapture::RingSizeFor(44100), 1411u);

  // A rate whose ring holds no 32-sample block stalls, and the rate stays.
  for (const u32 rate : {0u, 1u, 999u})
  {
    SCOPED_TRACE(rate);
    EXPECT_EQ(set_rate(rate), IOS::HLE::USB::kUSBStalled);
    EXPECT_EQ(mic.GetState().sample_rate, 44100u);
  }
  EXPECT_EQ(set_rate(1000), 0) << "exactly one block";
  EXPECT_EQ(LogitechMicCapture::RingSizeFor(1000), 32u);
  EXPECT_EQ(set_rate(16000), 0) << "a rate the descriptor does not list";
  EXPECT_EQ(get_rate(), (Bytes{0x00, 0x3E, 0x80}));

  // Other channels are answered with success, so the result alone does not tell the guest that the
  // rate was left as it was.
  EXPECT_EQ(set_rate(8000, 1), 0);
  EXPECT_EQ(set_rate(8000, 2), 0);
  EXPECT_EQ(mic.GetState().sample_rate, 16000u) << "only channel 0 sets the rate";
  const std::string text = log.Take();
  EXPECT_NE(text.find("Enndpoint Control Failed index=0084 value=0100 ret=-7004"),
            std::string::npos);
  EXPECT_NE(text.find("Unsupported SAMPLER_FREQ_CONTROL set [cn=0]"), std::string::npos);
}

TEST_F(MicRequestsTest, WiiSpeakDescriptorsAndRequests)
{
  LogCapture log({"IOS_USB"});
  std::string text;
  const auto saw = [&](std::string_view line)
  {
    // Text gathers across calls, so a line taken from the log by one check can still be found by a
    // later one. A match may therefore stem from an earlier request.
    text += log.Take();
    return text.find(line) != std::string::npos;
  };
  WiiSpeak speak(m_system);
  EXPECT_EQ(speak.GetId(), 0x057E03080901u);
  EXPECT_EQ(speak.GetDeviceDescriptor().bcdDevice, 0x0214);
  EXPECT_EQ(speak.GetDeviceDescriptor().bMaxPacketSize0, 0x10);
  EXPECT_EQ(speak.GetConfigurations()[0].wTotalLength, 48);
  EXPECT_EQ(speak.GetInterfaces(0).size(), 2u);
  ASSERT_EQ(speak.GetEndpoints(0, 0, 1).size(), 3u);
  EXPECT_EQ(speak.GetEndpoints(0, 0, 1)[2].wMaxPacketSize, 64);
  EXPECT_EQ(speak.GetNumberOfAltSettings(0), 0);

  // Before the first attach there is no capture: the loudness reads 0.
  const Reply loudness = Register(speak, false, 0x38, 0x2004, 0xAAAA);
  EXPECT_EQ(loudness.result, 0);
  EXPECT_EQ(Arg(loudness, 1), 0x2004);
  // The request carried 0xAAAA here, so the 0 was written by the device and is no echo.
  EXPECT_EQ(Arg(loudness, 2), 0);

  // Register writes, then reads of what they stored; the register's lowest bit is ignored.
  struct Case
  {
    const char* what;
    u8 reg;
    u16 write1;
    u16 write2;
    u16 read1;
    u16 read2;
  };
  // Rows whose read differs from the write show that the answer comes from stored state: 5 reads
  // back as 1, rate 7 as 3 and gain 0x0009 as 0x0303. Register 0x38 differs: its first argument
  // picks what is meant, 0x1010 for the speaker flag and 0x2004 for the loudness, and the value
  // comes back in the second.
  const std::vector<Case> cases{
      {"sampling on", 0x00, 5, 0, 1, 0},
      {"sampling through 0x01", 0x01, 0, 0, 0, 0},
      {"11025 Hz", 0x02, 1, 0, 1, 0},
      {"8000 Hz through 0x03", 0x03, 0, 0, 0, 0},
      {"an unknown rate is 16000 Hz", 0x02, 7, 0, 3, 0},
      {"30 dB", 0x04, 0x0302, 0, 0x0302, 0},
      {"an unknown gain is 36 dB", 0x04, 0x0009, 0, 0x0303, 0},
      {"muted", 0x0C, 1, 0, 1, 0},
      {"flag 0x14", 0x14, 2, 0, 1, 0},
      {"speaker on", 0x38, 0x1010, 0, 0x1010, 1},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Register(speak, true, c.reg, c.write1, c.write2).result, 0);
    // Passes the written first argument again because register 0x38 needs it as a selector.
    const Reply read = Register(speak, false, c.reg, c.write1, 0);
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(Arg(read, 1), c.read1);
    EXPECT_EQ(Arg(read, 2), c.read2);
  }
  EXPECT_TRUE(speak.GetState().speaker);
  EXPECT_TRUE(saw("Wii Speak unsupported SAMPLER_FREQ set (arg1=0007, arg2=0000)"));
  EXPECT_TRUE(saw("Wii Speak unsupported SAMPLER_GAIN set (arg1=0009, arg2=0000)"));

  // Registers outside the map change nothing and answer the block as it came.
  EXPECT_EQ(Register(speak, true, 0x40, 1, 2).result, 0);
  const Reply outside = Register(speak, false, 0xFE, 0x1234, 0x5678);
  EXPECT_EQ(Arg(outside, 1), 0x1234);
  EXPECT_EQ(Arg(outside, 2), 0x5678);
  EXPECT_TRUE(saw("Wii Speak unsupported register set (reg=40, arg1=0001, arg2=0002)"));
  EXPECT_TRUE(saw("Wii Speak unsupported register get (reg=fe"));
  // A block shorter than its arguments stalls and stores nothing.
  EXPECT_EQ(Control(speak, 0x41, 0x01, 0, 0, 4, {0, 0x0C, 0, 0}).result,
            IOS::HLE::USB::kUSBStalled);
  // The table left mute on, and the 4-byte block named register 0x0C with a zero argument. Had it
  // been stored, mute would now be off.
  EXPECT_TRUE(speak.GetState().mute);

  // The reset handshake: 0 after a reset request, then 1.
  EXPECT_EQ(Control(speak, 0x41, 0x00, 0, 0, 0).result, 0);
  // Reading advances the handshake, so these two identical requests must stay in this order.
  EXPECT_EQ(Control(speak, 0xC1, 0x06, 0, 0, 1).data[0], 0);
  EXPECT_EQ(Control(speak, 0xC1, 0x06, 0, 0, 1).data[0], 1);
  EXPECT_EQ(Control(speak, 0xC1, 0x06, 0, 0, 0).data[0], 0xEE) << "nothing past wLength";

  const Reply get_interface = Control(speak, 0x81, 0x0A, 0, 0, 1);
  // The result counts the byte returned; the byte itself is 1 although no interface was set before
  // in this test.
  EXPECT_EQ(get_interface.result, 1);
  EXPECT_EQ(get_interface.data[0], 1);
  EXPECT_EQ(Control(speak, 0x01, 0x0B, 0, 1, 3).result, 3);
  EXPECT_EQ(Control(speak, 0x40, 0x33, 0, 0, 0).result, 0) << "unknown: answered 0";
  EXPECT_TRUE(saw("Unknown command"));
}

TEST_F(MicRequestsTest, GainSettingsAreSignedDecibelsAndBadTextReadsAsZero)
{
  struct Case
  {
    const char* text;
    s16 gain;
  };
  for (const Case& c : {Case{"-6", -6}, Case{"12", 12}, Case{"-32768", -32768}, Case{"40000", 0},
                        Case{"-40000", 0}, Case{"loud", 0}, Case{"", 0}})
  {
    SCOPED_TRACE(c.text);
    // A number outside the s16 range falls back to the default 0 and is neither clamped nor
    // wrapped; 40000 wrapped would have been -25536.
    const s16 read = Config::ParseValueOr<s16>(std::string(c.text), 0);
    EXPECT_EQ(read, c.gain);
  }
  // The modifier is kept per microphone, so the index here must match the one given to the capture
  // below.
  Config::SetCurrent(Config::MAIN_LOGITECH_MIC_VOLUME_MODIFIER[3], s16{-12});
  Config::SetCurrent(Config::MAIN_WII_SPEAK_VOLUME_MODIFIER, s16{-3});
  const LogitechMicState state;
  EXPECT_EQ(LogitechMicCapture(m_system, state, 3).GetGainDecibels(), -12);
  const WiiSpeakState speak;
  EXPECT_EQ(WiiSpeakCapture(m_system, speak).GetGainDecibels(), -3);
}

// A guest interface the scanner reports to, opened as the guest's first open does.
class ScannedHost final : public IOS::HLE::USBHostDevice
{
public:
  using USBHostDevice::USBHostDevice;
  // Runs before the base destructor, so the scanner drops the host while its base part is still
  // whole.
  ~ScannedHost() override { UnregisterFromScanner(); }
};

TEST_F(MicRequestsTest, WithoutASoundServerTheScannedDevicesAnswerWithoutSamples)
{
  // Declared first so that it is destroyed last, after the host and the devices.
  NoSoundServer no_server;
  Config::SetCurrent(Config::MAIN_EMULATE_WII_SPEAK, true);
  Config::SetCurrent(Config::MAIN_WII_SPEAK_MUTED, false);
  for (std::size_t i = 0; i < 4; ++i)
    Config::SetCurrent(Config::MAIN_EMULATE_LOGITECH_MIC[i], i != 2);

  auto host = std::make_shared<ScannedHost>(Kernel(), "/dev/usb/test");
  // The command word must be in memory before OpenRequest is built from the block.
  Memory().Write_U32(IOS::HLE::IPC_CMD_OPEN, kBlock);
  host->Open(IOS::HLE::OpenRequest(Memory(), kBlock));
  // Without this wait the device list could be read before the scan has filled it.
  m_system.GetUSBScanner().WaitForFirstScan();
  const auto devices = m_system.GetUSBScanner().GetDevices();
  std::vector<u64> ids;
  for (const auto& [id, device] : devices)
    ids.push_back(id);
  // Index 2 is switched off above, hence the gap at ...03.
  EXPECT_EQ(ids,
            (std::vector<u64>{0x046D0A030901, 0x046D0A030902, 0x046D0A030904, 0x057E03080901}));

  for (const auto& [id, device] : devices)
  {
    SCOPED_TRACE(id);
    ASSERT_TRUE(device->Attach());
    const bool speak = device->GetVid() == WiiSpeak::kVendorId;
    if (speak)
    {
      // Turns sampling on through register 0. The raw block is used because Register takes a
      // WiiSpeak, while the scanner hands out plain devices.
      EXPECT_EQ(Control(*device, 0x41, 0x01, 0, 0, 6, {0, 0, 0, 1, 0, 0}).result, 0);
    }
    const IsoReply reply = Iso(*device, speak ? 0x81 : 0x84, 8, speak ? 32 : 96);
    // With no samples the Logitech microphone still answers the full 768 bytes and the Wii Speak
    // 0. The packet sizes, not the result, tell how much data came.
    EXPECT_EQ(reply.result, speak ? 0 : 8 * 96);
    EXPECT_EQ(reply.packets, std::vector<u16>(8, 0));
    // Other endpoints are answered too, without data.
    EXPECT_EQ(Iso(*device, 0x83, 2, 16).packets, std::vector<u16>(2, 0xEEEE));
  }
  // Drops the host before the alerts are checked, so that an alert raised while it unregisters
  // counts too.
  host.reset();
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(MicRequestsTest, IsochronousBuffersOutsideGuestMemoryAreRefused)
{
  LogCapture log({"IOS_USB"});
  LogitechMic mic(m_system, 0);
  WiiSpeak speak(m_system);
  for (IOS::HLE::USB::Device* device :
       {static_cast<IOS::HLE::USB::Device*>(&mic), static_cast<IOS::HLE::USB::Device*>(&speak)})
  {
    // The buffer starts inside the 24 MiB of main memory but ends outside: 0x017FFF00 + 0x200 =
    // 0x01800100, past 0x01800000. Checking the start address alone would let it through.
    auto message =
        std::make_unique<IsoMessage>(Kernel(), IOS::HLE::Request(Memory(), kBlock), 0x017FFF00);
    message->endpoint = 0x84;
    message->num_packets = 1;
    message->packet_sizes = {0x200};
    message->length = 0x200;
    message->packet_sizes_addr = kPackets;
    EXPECT_EQ(device->SubmitTransfer(std::move(message)), IOS::HLE::USB::kUSBInvalid);
  }
  EXPECT_TRUE(log.Contains("Logitech USB Microphone command invalid"));
  EXPECT_TRUE(log.Contains("Wii Speak command invalid"));
  EXPECT_TRUE(m_alerts.texts().empty());
}
} // namespace
