// Root certificates as Wii software hands them to "/dev/net/ssl": the input is the DER blob of
// a set-root-certificate request on a fresh context, laid into guest memory with the request
// blocks. Whatever the bytes, the request answers 0 or -1 in its result word and the context
// shuts down cleanly.
#include <cstdlib>
#include <cstring>
#include <string>

#include "Common/BigEndian.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Network/SSL.h"
#include "Core/IOS/Request.h"
#include "Core/System.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"

namespace
{
using namespace IOS::HLE;

constexpr u32 kBlock = 0x100;
constexpr u32 kVectors = 0x200;
constexpr u32 kResult = 0x300;
constexpr u32 kWord = 0x310;
constexpr u32 kHost = 0x320;
constexpr u32 kDer = 0x1000;
constexpr size_t kMaxDer = 0x8000;
constexpr char kHostName[] = "wc24.test";

void Put(u8* ram, u32 at, std::initializer_list<u32> words)
{
  for (const u32 word : words)
  {
    Common::PutBE32(ram + at, word);
    at += 4;
  }
}

// One ioctlv with the result word, the word at kWord and, for a second address, a second
// io-vector.
s32 SSLRequest(EmulationKernel& ios, u8* ram, u32 fd, u32 number, u32 word, u32 second,
               u32 second_size)
{
  std::memset(ram + kBlock, 0, 0x40);
  Put(ram, kBlock, {IPC_CMD_IOCTLV, 0, fd, number, 1, second ? 2u : 1u, kVectors});
  Put(ram, kVectors, {kResult, 4, kWord, 4, second, second_size});
  Put(ram, kWord, {word});
  Put(ram, kResult, {0xEEEEEEEE});
  ios.HandleIPCCommand(kBlock);
  return static_cast<s32>(Common::swap32(ram + kResult));
}

EmulationKernel& StartKernel(Core::System& system)
{
  static EmulationKernel ios(system);
  return ios;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  const std::filesystem::path folder = FreshScratchFolder();
  std::vector<Bytes> seeds;
  for (const char* key : {"rsa:2048", "rsa:1024", "ec -pkeyopt ec_paramgen_curve:prime256v1"})
  {
    const std::string out = (folder / "seed.der").string();
    const std::string command =
        std::string("openssl req -x509 -nodes -sha256 -subj /CN=wc24.test -days 30 -outform der "
                    "-keyout /dev/null -out '") +
        out + "' -newkey " + key + " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
      Fail("openssl could not make a seed certificate");
    FILE* file = std::fopen(out.c_str(), "rb");
    Bytes der(kMaxDer);
    der.resize(std::fread(der.data(), 1, der.size(), file));
    std::fclose(file);
    seeds.push_back(der);
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > kMaxDer)
    return 0;
  Core::System& system = Fuzz::StartMachine(Fuzz::MachineMemory::Small);
  EmulationKernel& ios = StartKernel(system);
  u8* ram = system.GetMemory().GetRAM();

  std::memset(ram, 0, kDer + kMaxDer);
  std::memcpy(ram + kHost, kHostName, sizeof(kHostName));
  std::memcpy(ram + 0x80, "/dev/net/ssl", sizeof("/dev/net/ssl"));
  Put(ram, kBlock, {IPC_CMD_OPEN, 0, 0, 0x80, 1});
  const std::optional<IPCReply> open = ios.HandleIPCCommand(kBlock);
  VELMORA_FUZZ_CHECK(open && open->return_value >= 0);
  const u32 fd = static_cast<u32>(open->return_value);

  const s32 id = SSLRequest(ios, ram, fd, IOCTLV_NET_SSL_NEW, 1, kHost, sizeof(kHostName));
  VELMORA_FUZZ_CHECK(id >= 1 && id <= NetSSLDevice::kSlotCount);
  std::memcpy(ram + kDer, data, size);
  const s32 result = SSLRequest(ios, ram, fd, IOCTLV_NET_SSL_SETROOTCA, static_cast<u32>(id), kDer,
                                static_cast<u32>(size));
  VELMORA_FUZZ_CHECK(result == SSL_OK || result == SSL_ERR_FAILED);
  VELMORA_FUZZ_CHECK(
      SSLRequest(ios, ram, fd, IOCTLV_NET_SSL_SHUTDOWN, static_cast<u32>(id), 0, 0) == SSL_OK);
  VELMORA_FUZZ_CHECK(!NetSSLDevice::GetSlot(id - 1).active);

  Put(ram, kBlock, {IPC_CMD_CLOSE, 0, fd});
  ios.HandleIPCCommand(kBlock);
  return 0;
}
