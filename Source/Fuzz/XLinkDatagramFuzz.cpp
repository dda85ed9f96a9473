// The XLink Kai tunnel's datagram handler. The input is a run of datagrams, each a length byte
// and that many bytes (the last takes what is left). Whatever they hold, only frame datagrams of
// 5 to 2051 bytes reach the adapter, each as its bytes after the "e;e;" prefix, and the write
// pointer stays in the ring.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "AdapterRegisters.h"
#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/EXI/BBA/XLinkNetworkInterface.h"
#include "Core/HW/EXI/EXI_DeviceEthernet.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

using namespace AdapterRegisters;
using ExpansionInterface::XLinkNetworkInterface;

namespace
{
struct Tunnel
{
  CEXIETHERNET* bba;
  XLinkNetworkInterface* xlink;
};

Tunnel& GetTunnel()
{
  static Tunnel tunnel = []
  {
    Core::System& system = Fuzz::StartMachine(Fuzz::MachineMemory::Small);
    Config::SetCurrent(Config::MAIN_BBA_MAC, std::string("00:09:bf:01:02:03"));
    Config::SetCurrent(Config::MAIN_BBA_TAPSERVER_DESTINATION, std::string());
    auto* bba = new CEXIETHERNET(system, CEXIETHERNET::InterfaceKind::TAPServer);
    // Every frame is taken, into a ring of pages 1 to 15 clear of the registers.
    WriteMx(*bba, CEXIETHERNET::BBA_NCRB, {CEXIETHERNET::NCRB_PR});
    WriteMx(*bba, CEXIETHERNET::BBA_BP, {1, 0});
    WriteMx(*bba, CEXIETHERNET::BBA_RHBP, {15, 0});
    WriteMx(*bba, CEXIETHERNET::BBA_MISC2, {CEXIETHERNET::MISC2_AUTORCVR});
    // Never activated: its replies find no socket and are only logged.
    auto* xlink = new XLinkNetworkInterface(bba, "127.0.0.1", XLinkNetworkInterface::kDefaultPort,
                                            "orvex00:09:bf:01:02:03", true);
    return Tunnel{bba, xlink};
  }();
  return tunnel;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  std::vector<Bytes> seeds;
  const std::vector<std::string> datagrams{
      "connected;", "keepalive;0123456789", "message;hello",
      "chat;hi",    "directmessage;psst",   "e;e;" + std::string(60, '\xff'),
      "e;e;",       "disconnected",         "message"};
  Bytes all;
  for (const std::string& datagram : datagrams)
  {
    all.push_back(static_cast<u8>(datagram.size()));
    all.insert(all.end(), datagram.begin(), datagram.end());
    seeds.emplace_back(datagram.begin(), datagram.end());
  }
  seeds.push_back(all);
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Tunnel& tunnel = GetTunnel();
  std::size_t at = 0;
  while (at < size)
  {
    std::size_t length = data[at++];
    length = std::min(length, size - at);
    // The longest datagrams come from the tail of the input.
    if (at + length == size || length == 0)
      length = size - at;
    const u8* datagram = data + at;
    at += length;

    WriteMx(*tunnel.bba, CEXIETHERNET::BBA_RWP, {1, 0});
    WriteMx(*tunnel.bba, CEXIETHERNET::BBA_RRP, {1, 0});
    tunnel.bba->m_recv_buffer_length = 0xFFFF;
    tunnel.xlink->RecvStart();
    tunnel.xlink->HandleDatagram(datagram, length);

    const bool frame = length >= 4 && datagram[2] == 'e' && datagram[3] == ';';
    const bool taken = frame && length > 4 && length <= XLinkNetworkInterface::kMaxFrameDatagram;
    const u32 stored = tunnel.bba->m_recv_buffer_length;
    if (taken && stored != length - 4)
      Fuzz::Fail("a frame datagram reached the adapter cut or padded");
    if (!taken && stored != 0xFFFF)
      Fuzz::Fail("a datagram that is no whole frame reached the adapter");
    if (taken && !std::equal(datagram + 4, datagram + length, tunnel.bba->m_recv_buffer.begin()))
      Fuzz::Fail("the frame's bytes differ from the datagram's");
    const u16 write = ReadPointer(*tunnel.bba, CEXIETHERNET::BBA_RWP);
    if (write < 1 || write > 15)
      Fuzz::Fail("the write pointer left the ring");
  }
  OSD::ClearMessages();
  return 0;
}
