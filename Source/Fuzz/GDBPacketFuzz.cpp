// The GDB stub's packet reader and command handlers, fed over a loopback connection by a
// client of this process: every input is the byte stream of one session (packets, checksums,
// acknowledgements, break bytes), served on this thread as the CPU thread serves it. Register
// and memory commands reach a machine with 64 KiB of MEM1; nothing may crash, hang or touch
// memory outside the guest's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "Core/PowerPC/BreakPoints.h"
#include "Core/PowerPC/GDBStub.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "FuzzMachine.h"
#include "FuzzSupport.h"

namespace
{
// A port the system has just handed out, for the stub to listen on.
u16 FreePort()
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
  {
    Fuzz::Fail("no loopback port for the stub");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// Starts the stub and returns the client's end of its connection.
int Connect()
{
  const u16 port = FreePort();
  int client = -1;
  std::thread connector(
      [&client, port]
      {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int attempt = 0; attempt < 500; ++attempt)
        {
          const int fd = socket(AF_INET, SOCK_STREAM, 0);
          if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
          {
            client = fd;
            return;
          }
          close(fd);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
  GDBStub::Init(port);
  connector.join();
  if (client < 0 || !GDBStub::IsActive())
    Fuzz::Fail("the stub did not take the connection: client " + std::to_string(client) +
               ", errno " + std::to_string(errno) + ", port " + std::to_string(port));
  return client;
}

void Drain(int client)
{
  char buffer[4096];
  while (recv(client, buffer, sizeof(buffer), MSG_DONTWAIT) > 0)
  {
  }
}

Fuzz::Bytes Packet(const std::string& body)
{
  u8 sum = 0;
  for (const char c : body)
    sum = u8(sum + u8(c));
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string text = "$" + body + "#" + kHex[sum >> 4] + kHex[sum & 15];
  return {text.begin(), text.end()};
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  std::vector<Bytes> seeds;
  for (const char* body :
       {"?", "g", "p40", "P40=80003100", "m80000000,40", "M80000010,4:60000000", "Z0,80003100,4",
        "z0,80003100,4", "Z2,80001000,8", "qSupported", "Hg0", "T1", "s", "c"})
  {
    seeds.push_back(Packet(body));
  }
  Bytes session = Packet("qAttached");
  for (const std::string& body :
       {"G" + std::string(8 * 70, '0'), std::string("m0,4"), std::string("k")})
  {
    const Bytes next = Packet(body);
    session.push_back('+');
    session.insert(session.end(), next.begin(), next.end());
  }
  session.push_back(0x03);
  seeds.push_back(session);
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Core::System& system = Fuzz::StartMachine(Fuzz::MachineMemory::Small);
  const int client = Connect();
  for (size_t sent = 0; GDBStub::IsActive();)
  {
    if (sent < size)
    {
      const ssize_t n = send(client, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0)
        sent += size_t(n);
    }
    GDBStub::ProcessCommands(false);
    Drain(client);
    if (sent == size)
    {
      // The stub has read what came; an unfinished packet stays unanswered.
      GDBStub::ProcessCommands(false);
      break;
    }
  }
  Drain(client);
  // The client resets the connection before the stub closes its end, so neither side keeps a
  // port in TIME_WAIT: a run makes thousands of sessions.
  const linger reset{1, 0};
  setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  close(client);
  GDBStub::Deinit();
  system.GetPowerPC().GetBreakPoints().Clear();
  system.GetPowerPC().GetMemChecks().Clear();
  return 0;
}
