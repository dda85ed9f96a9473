// The broadband adapter's built-in network fed one guest frame per input, in a network namespace
// of its own with no interface up, so that nothing it opens reaches the machine's network. A
// frame is taken only when it is ARP or IPv4 and long enough for its headers; whatever the
// interface queues for the guest goes through its read thread into the adapter's ring.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sched.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/EXI/BBA/BuiltIn.h"
#include "Core/HW/EXI/EXI_DeviceEthernet.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"

using ExpansionInterface::BuiltInNetworkInterface;
using ExpansionInterface::CEXIETHERNET;

namespace
{
void WritePointer(CEXIETHERNET& bba, u16 address, u16 value)
{
  bba.SetCS(1);
  bba.ImmWrite(0xC0000000 | (u32{address} << 8), 4);
  bba.ImmWrite(u32{static_cast<u8>(value)} << 24, 1);
  bba.ImmWrite(u32{static_cast<u8>(value >> 8)} << 24, 1);
}

u16 ReadPointer(CEXIETHERNET& bba, u16 address)
{
  bba.SetCS(1);
  bba.ImmWrite(0x80000000 | (u32{address} << 8), 4);
  const u32 value = bba.ImmRead(2) >> 16;
  return static_cast<u16>((value >> 8) | ((value & 0xFF) << 8));
}

// Frames a guest sends, made by scapy.
const char* const kSeedFrames[] = {
    "Ether(src='00:09:bf:01:02:03',dst='ff:ff:ff:ff:ff:ff')/ARP(op=1,hwsrc='00:09:bf:01:02:03',"
    "psrc='127.0.0.2',pdst='127.0.0.1')",
    "Ether(src='00:09:bf:01:02:03')/IP(src='0.0.0.0',dst='255.255.255.255')/UDP(sport=68,dport=67)"
    "/BOOTP(chaddr=bytes.fromhex('0009bf010203'),xid=1)/DHCP(options=[('message-type','discover'),"
    "'end'])",
    "Ether(src='00:09:bf:01:02:03')/IP(src='127.0.0.2',dst='127.0.0.1')/UDP(sport=4000,dport=53)/"
    "DNS(rd=1,qd=DNSQR(qname='example.test'))",
    "Ether(src='00:09:bf:01:02:03')/IP(src='127.0.0.2',dst='127.0.0.1')/TCP(sport=4000,dport=80,"
    "flags='S',seq=1000)",
    "Ether(src='00:09:bf:01:02:03')/IP(src='127.0.0.2',dst='127.0.0.1')/TCP(sport=4000,dport=80,"
    "flags='PA',seq=1001,ack=16777217)/Raw(b'GET / HTTP/1.0\\r\\n\\r\\n')",
    "Ether(src='00:09:bf:01:02:03')/IP(src='127.0.0.2',dst='127.0.0.1',ihl=6,options=[IPOption("
    "b'\\x01\\x01\\x01\\x01')])/TCP(sport=4000,dport=80,flags='FA')",
    "Ether(src='00:09:bf:01:02:03')/IP(src='127.0.0.2',dst='239.255.255.250')/UDP(sport=1900,"
    "dport=1900)/Raw(b'M'*200)",
    "Ether(src='00:09:bf:01:02:03')/IP(src='127.0.0.2',dst='224.0.0.1',proto=2)/Raw(b'\\x11'*8)",
};
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  std::string script = "from scapy.all import *\nimport sys\n";
  for (const char* frame : kSeedFrames)
    script += std::string("print(raw(") + frame + ").hex())\n";
  const std::string path = (Fuzz::FreshScratchFolder() / "seeds.py").string();
  if (FILE* file = std::fopen(path.c_str(), "w"))
  {
    std::fputs(script.c_str(), file);
    std::fclose(file);
  }
  std::vector<Bytes> seeds;
  FILE* scapy = popen(("/usr/bin/python3 " + path).c_str(), "r");
  if (!scapy)
    return seeds;
  char line[8192];
  while (std::fgets(line, sizeof(line), scapy))
  {
    Bytes frame;
    for (const char* at = line; at[0] && at[1] && at[0] != '\n'; at += 2)
      frame.push_back(static_cast<u8>(std::strtoul(std::string(at, 2).c_str(), nullptr, 16)));
    seeds.push_back(frame);
  }
  pclose(scapy);
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  struct Network
  {
    CEXIETHERNET* adapter;
    BuiltInNetworkInterface* net;
  };
  static const Network network = []
  {
    // Sockets made from here on, and by the read thread started below, live in the new
    // namespace; without one the target does not run.
    if (unshare(CLONE_NEWNET) != 0)
    {
      std::fprintf(stderr, "built-in-network: a private network namespace is needed (root)\n");
      std::abort();
    }
    Core::System& system = Fuzz::StartMachine(Fuzz::MachineMemory::Small);
    Config::SetCurrent(Config::MAIN_BBA_MAC, std::string("00:09:bf:01:02:03"));
    Config::SetCurrent(Config::MAIN_BBA_TAPSERVER_DESTINATION, std::string("127.0.0.1"));
    auto* adapter = new CEXIETHERNET(system, CEXIETHERNET::InterfaceKind::TAPServer);
    WritePointer(*adapter, CEXIETHERNET::BBA_BP, 1);
    WritePointer(*adapter, CEXIETHERNET::BBA_RHBP, 15);
    WritePointer(*adapter, CEXIETHERNET::BBA_RWP, 1);
    WritePointer(*adapter, CEXIETHERNET::BBA_RRP, 1);
    auto* net = new BuiltInNetworkInterface(adapter, "127.0.0.1", "127.0.0.2");
    net->Activate();
    net->RecvStart();
    return Network{adapter, net};
  }();

  const bool taken = network.net->SendFrame(data, static_cast<u32>(size));
  if (taken &&
      (size < 14 || ((data[12] << 8 | data[13]) != 0x0806 && (data[12] << 8 | data[13]) != 0x0800)))
  {
    Fuzz::Fail("a frame that is neither ARP nor IPv4 was taken");
  }
  // The guest reads everything delivered so far.
  WritePointer(*network.adapter, CEXIETHERNET::BBA_RRP,
               ReadPointer(*network.adapter, CEXIETHERNET::BBA_RWP));
  return 0;
}
