/*
 * Drives emulated USB devices as a guest would and supplies the sound they capture. Control and
 * Iso write a request block and a filled buffer into guest memory, submit a message that points at
 * them, and read back the reply. They share the same fixed addresses, so only one request can be
 * outstanding at a time. ToneSource plays a sine into its own sound server, and StatOf measures
 * what a device captured from it.
 */
#include "MicFixture.h"

#include <algorithm>
#include <sstream>
#include <thread>

#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Request.h"

void MicFixture::SetUp()
{
  HardwareFixture::SetUp();
  StartMachine({.console = GuestMachine::Console::Wii,
                .hardware = GuestMachine::Hardware::Full,
                .boot_translation = false});
  // Kernel() dereferences this pointer without a check, so it has to be there before a test
  // submits anything.
  ASSERT_NE(m_system.GetIOS(), nullptr);
}

IOS::HLE::EmulationKernel& MicFixture::Kernel()
{
  return *m_system.GetIOS();
}

Memory::MemoryManager& MicFixture::Memory()
{
  return m_system.GetMemory();
}

namespace
{
// A fresh request block of the given command.
void WriteBlock(Memory::MemoryManager& memory, u32 block, IOS::HLE::IPCCommandType command)
{
  // Clearing the block also wipes the reply mark of the previous request, which ReplyOf would
  // otherwise take for an answer to this one.
  for (u32 offset = 0; offset < IOS::HLE::kRequestBlockSize; offset += 4)
    memory.Write_U32(0, block + offset);
  memory.Write_U32(command, block);
}

std::optional<s32> ReplyOf(Memory::MemoryManager& memory, u32 block)
{
  // An answered block has IPC_REPLY in its first word and the result in the second. No value means
  // that the device has not replied yet.
  if (memory.Read_U32(block) != IOS::HLE::IPC_REPLY)
    return std::nullopt;
  return static_cast<s32>(memory.Read_U32(block + 4));
}
} // namespace

MicFixture::Reply MicFixture::Control(IOS::HLE::USB::Device& device, u8 request_type, u8 request,
                                      u16 value, u16 index, u16 length, const std::vector<u8>& data)
{
  WriteBlock(Memory(), kBlock, IOS::HLE::IPC_CMD_IOCTLV);
  // Four bytes beyond the length are filled too and returned with the reply, so a device that
  // writes past its buffer changes an 0xEE there. The data passed in must fit in length + 4 bytes.
  std::vector<u8> buffer(length + 4u, 0xEE);
  std::copy(data.begin(), data.end(), buffer.begin());
  Memory().CopyToEmu(kData, buffer.data(), buffer.size());
  auto message = std::make_unique<IOS::HLE::USB::CtrlMessage>(
      Kernel(), IOS::HLE::Request(Memory(), kBlock), kData);
  message->request_type = request_type;
  message->request = request;
  message->value = value;
  message->index = index;
  message->length = length;
  EXPECT_EQ(device.SubmitTransfer(std::move(message)), 0);
  Reply reply{ReplyOf(Memory(), kBlock), buffer};
  Memory().CopyFromEmu(reply.data.data(), kData, reply.data.size());
  return reply;
}

MicFixture::IsoReply MicFixture::Iso(IOS::HLE::USB::Device& device, u8 endpoint, u8 packets,
                                     u16 packet_size, int* submit_result)
{
  WriteBlock(Memory(), kBlock, IOS::HLE::IPC_CMD_IOCTLV);
  auto message = std::make_unique<IOS::HLE::USB::IsoMessage>(
      Kernel(), IOS::HLE::Request(Memory(), kBlock), kData);
  message->endpoint = endpoint;
  message->num_packets = packets;
  message->packet_sizes_addr = kPackets;
  message->length = u32{packets} * packet_size;
  for (u32 i = 0; i < packets; ++i)
  {
    // Preset so that a packet size the device never writes reads back as 0xEEEE and not as a
    // plausible 0.
    Memory().Write_U16(0xEEEE, kPackets + i * 2);
    message->packet_sizes.push_back(packet_size);
  }
  // Kept because the message is moved into SubmitTransfer and cannot be read afterwards.
  const u32 length = message->length;
  std::vector<u8> filler(length, 0xEE);
  Memory().CopyToEmu(kData, filler.data(), filler.size());
  const int submitted = device.SubmitTransfer(std::move(message));
  // Passing a pointer lets a test expect a failed submission; without one, a nonzero result fails
  // the test.
  if (submit_result != nullptr)
    *submit_result = submitted;
  else
    EXPECT_EQ(submitted, 0);
  IsoReply reply{ReplyOf(Memory(), kBlock), {}, std::vector<u8>(length)};
  for (u32 i = 0; i < packets; ++i)
    reply.packets.push_back(Memory().Read_U16(kPackets + i * 2));
  Memory().CopyFromEmu(reply.data.data(), kData, length);
  return reply;
}

MicFixture::IsoReply MicFixture::IsoWithData(IOS::HLE::USB::Device& device, u8 endpoint, u8 packets,
                                             u16 packet_size, std::chrono::milliseconds wait)
{
  IsoReply reply;
  WaitFor(
      [&]
      {
        // Each attempt is a new transfer that overwrites the last reply. When the time runs out,
        // the caller gets the last empty one, so it has to check the sizes itself.
        reply = Iso(device, endpoint, packets, packet_size);
        return !reply.packets.empty() && reply.packets[0] != 0;
      },
      wait);
  return reply;
}

bool MicFixture::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds wait)
{
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The condition is tested before the clock, so it runs at least once, and any side effects it
  // has are repeated about every 2 ms.
  while (!condition())
  {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

SoxStat StatOf(const TestPeer::ScratchDir& scratch, const std::vector<u8>& samples, u32 rate,
               bool big_endian)
{
  const std::string raw = scratch.Write("capture.raw", samples);
  const std::string stat =
      TestPeer::Run("sox -t raw -r " + std::to_string(rate) + " -e signed -b 16 -c 1 " +
                    (big_endian ? "-B " : "-L ") + raw + " -n stat 2>&1");
  SoxStat result;
  const auto number_after = [&stat](const std::string& label) -> std::string
  {
    const std::size_t at = stat.find(label);
    // The fallback "0" keeps stoi and stod from throwing when sox printed no such line; the
    // caller's comparison then fails instead.
    return at == std::string::npos ? "0" : stat.substr(at + label.size());
  };
  result.frequency = std::stoi(number_after("Rough   frequency:"));
  result.rms = std::stod(number_after("RMS     amplitude:"));
  return result;
}

ToneSource::ToneSource(const TestPeer::ScratchDir& scratch) : m_server(scratch.Path() / "pulse")
{
  if (!m_server.Running())
    return;
  bool ok = false;
  // Capture streams open the default source, so pointing it at the monitor lets them hear what is
  // played.
  TestPeer::Run(std::string("pactl set-default-source ") + PulseAudioServer::kMonitor, &ok);
  EXPECT_TRUE(ok) << "default source";
}

void ToneSource::Play(const std::string& effects)
{
  // Only one tone plays at a time. The effects go unquoted into a shell command, so "gain -n -20"
  // becomes three arguments for sox, and the tone ends by itself after 60 seconds.
  Stop();
  // The sink's clock paces the tone; a source fed faster than real time would pass a 32 ms ring
  // by in one burst.
  m_player = std::make_unique<TestPeer::BackgroundProgram>(std::vector<std::string>{
      "sh", "-c",
      "sox -q -n -t raw -r 16000 -e signed -b 16 -c 1 - synth 60 sine 1000 " + effects +
          " | pacat --raw --format=s16le --rate=16000 --channels=1 --latency-msec=20 -d velmora & "
          // Ending the player ends the pipe: sox stops at its next write.
          "trap 'kill $! 2>/dev/null' TERM; wait"});
}

void ToneSource::Stop()
{
  m_player.reset();
}

std::vector<u32> ToneSource::CaptureRates() const
{
  std::vector<u32> rates;
  std::istringstream lines(TestPeer::Run("pactl list source-outputs 2>/dev/null"));
  std::string line;
  while (std::getline(lines, line))
  {
    // Only 16-bit mono streams match. The label is 32 characters long, and stoul stops at the
    // unit, so "16000Hz" gives 16000.
    const std::size_t at = line.find("Sample Specification: s16le 1ch ");
    if (at != std::string::npos)
      rates.push_back(static_cast<u32>(std::stoul(line.substr(at + 32))));
  }
  return rates;
}
