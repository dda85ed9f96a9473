// One instance of the broadband adapter with the shared-memory (IPC) interface, driven from a
// command file as a guest's driver would drive it, for the tests that run several instances at
// once. It logs what happens, one line each:
//   pid N           first, its process id
//   reset           the adapter was reset and its interface activated
//   sent 0|1        whether a transmission finished
//   frame HEX       a frame taken from the receive ring
//   holding         the channel's lock is taken, and a message half written, for good
// Commands, one a line, carried out in order: "reset", "recv on", "recv off", "send HEX",
// "hold" (take the shared channel's lock as a member would that is then killed mid-send),
// "quit".
//
// Usage: bba-peer COMMANDS LOG

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>

#include "AdapterRegisters.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/MsgHandler.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HW/EXI/BBA/IPCNetworkInterface.h"
#include "Core/HW/EXI/BBA/SharedMemoryChannel.h"
#include "Core/HW/EXI/EXI_DeviceEthernet.h"
#include "Core/HW/HW.h"
#include "Core/HW/Sram.h"
#include "Core/System.h"

namespace
{
using namespace AdapterRegisters;

Core::System& StartMachine()
{
  Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
  Config::SetCurrent(Config::MAIN_BBA_MAC, std::string("00:09:bf:00:00:01"));
  Core::DeclareAsCPUThread();
  Common::SetAlertsEnabled(false);
  Core::System& system = Core::System::GetInstance();
  system.Initialize();
  SConfig::Init(system);
  const Sram sram = SRAM::MakeDefault();
  HW::Init(system, &sram);
  return system;
}

std::vector<u8> FromHex(const std::string& text)
{
  std::vector<u8> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<u8>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Takes the channel's lock and starts a message it never finishes.
bool HoldChannelLock()
{
  using ExpansionInterface::SharedMemoryChannel;
  const std::string name = std::string("/") + ExpansionInterface::IPCNetworkInterface::kChannelName;
  const int fd = shm_open(name.c_str(), O_RDWR, 0);
  if (fd < 0)
    return false;
  void* mapping =
      mmap(nullptr, sizeof(SharedMemoryChannel::Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (mapping == MAP_FAILED)
    return false;
  auto* shared = static_cast<SharedMemoryChannel::Shared*>(mapping);
  if (pthread_mutex_lock(&shared->lock) != 0)
    return false;
  SharedMemoryChannel::Slot& slot =
      shared->slots[shared->next_sequence % SharedMemoryChannel::kSlotCount];
  slot.sequence = SharedMemoryChannel::kNoSequence;
  slot.size = 0xFFFFFFFF;
  return true;
}

std::string ToHex(const std::vector<u8>& bytes)
{
  std::string text;
  for (u8 byte : bytes)
    text += fmt::format("{:02x}", byte);
  return text;
}
} // namespace

int main(int argc, char** argv)
{
  if (argc != 3)
  {
    std::fprintf(stderr, "usage: bba-peer COMMANDS LOG\n");
    return 2;
  }
  const std::string commands_path = argv[1];
  std::ofstream log(argv[2], std::ios::app);
  log << "pid " << getpid() << std::endl;

  Core::System& system = StartMachine();
  auto bba = std::make_unique<CEXIETHERNET>(system, CEXIETHERNET::InterfaceKind::IPC);
  std::size_t done = 0;
  while (true)
  {
    while (const std::optional<std::vector<u8>> frame = TakeFrame(*bba))
      log << "frame " << ToHex(*frame) << std::endl;

    std::vector<std::string> lines;
    {
      std::ifstream commands(commands_path);
      for (std::string line; std::getline(commands, line);)
        lines.push_back(line);
    }
    for (; done < lines.size(); ++done)
    {
      const std::string& line = lines[done];
      if (line == "quit")
      {
        bba.reset();
        HW::Shutdown(system);
        return 0;
      }
      if (line == "reset")
      {
        StartAdapter(*bba);
        log << "reset" << std::endl;
      }
      else if (line == "recv on")
      {
        SetCommand(*bba, CEXIETHERNET::NCRA_SR);
        log << "recv on" << std::endl;
      }
      else if (line == "recv off")
      {
        SetCommand(*bba, 0, CEXIETHERNET::NCRA_SR);
        log << "recv off" << std::endl;
      }
      else if (line == "hold")
      {
        if (HoldChannelLock())
          log << "holding" << std::endl;
      }
      else if (line.starts_with("send "))
      {
        log << "sent " << Transmit(*bba, FromHex(line.substr(5))) << std::endl;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
