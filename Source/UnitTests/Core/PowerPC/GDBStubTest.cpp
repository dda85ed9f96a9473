// The GDB remote stub serving the debug_target program on the CPU thread: the protocol over a
// loopback socket, and a real gdb-multiarch session compared with the same session against
// qemu-ppc's stub running the program's Linux build.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "Core/PowerPC/GDBStub.h"
#include "TestSupport/LineMatcher.h"
#include "TestSupport/PowerPC/GuestDebugFixture.h"

namespace
{
u16 FreePort()
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::string Frame(std::string_view payload)
{
  u8 sum = 0;
  for (char c : payload)
    sum = static_cast<u8>(sum + static_cast<u8>(c));
  return fmt::format("${}#{:02x}", payload, sum);
}

class GDBStubTest : public GuestDebugFixture
{
protected:
  void TearDown() override
  {
    StopStub();
    GuestDebugFixture::TearDown();
  }

  // Ends the session and the CPU thread.
  void StopStub()
  {
    if (m_client >= 0)
    {
      SendRaw(Frame("k"));
      close(m_client);
      m_client = -1;
    }
    if (m_cpu_thread.joinable())
    {
      // The stub leaves the CPU stepping once the client is gone.
      while (GDBStub::IsActive())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      m_system.GetCPU().Stop();
      m_cpu_thread.join();
    }
  }

  // The CPU thread: wait for the client, then the CPU loop.
  void StartStub(u16 port)
  {
    m_cpu_thread = std::thread(
        [this, port]
        {
          Core::DeclareAsCPUThread();
          GDBStub::Init(port);
          m_system.GetCPU().Run();
          Core::UndeclareAsCPUThread();
        });
  }

  void Connect(u16 port, bool start = true)
  {
    if (start)
      StartStub(port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 500; ++attempt)
    {
      m_client = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(m_client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        return;
      close(m_client);
      m_client = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "could not connect to the stub";
  }

  void SendRaw(std::string_view bytes)
  {
    ASSERT_EQ(send(m_client, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  char ReadChar()
  {
    char c = 0;
    EXPECT_EQ(recv(m_client, &c, 1, MSG_WAITALL), 1);
    return c;
  }

  // One "$...#xx" packet; checks its checksum (upper-case digits).
  std::string ReadPacket()
  {
    while (ReadChar() != '$')
    {
    }
    std::string payload;
    for (char c; (c = ReadChar()) != '#';)
      payload.push_back(c);
    std::string sum{ReadChar(), ReadChar()};
    u8 computed = 0;
    for (char c : payload)
      computed = static_cast<u8>(computed + static_cast<u8>(c));
    EXPECT_EQ(sum, fmt::format("{:02X}", computed)) << payload;
    return payload;
  }

  std::string Command(std::string_view payload)
  {
    SendRaw(Frame(payload));
    EXPECT_EQ(ReadChar(), '+') << payload;
    return ReadPacket();
  }

  std::thread m_cpu_thread;
  int m_client = -1;
};

TEST_F(GDBStubTest, ProtocolAnswersAndErrors)
{
  m_ppc.pc = 0x80003100;
  Connect(FreePort());
  const std::string big_write = "M80001000,4:" + std::string(20, '0');
  struct Case
  {
    std::string command;
    std::string reply;
  };
  const Case cases[] = {
      {"qSupported:multiprocess+", "swbreak+;hwbreak+"},
      {"qAttached", "1"},
      {"qC", "QC1"},
      {"qfThreadInfo", "m1"},
      {"qsThreadInfo", "l"},
      {"qHostInfo", "cputype:18;cpusubtype:9;ostype:unknown;vendor:unknown;endian:big;ptrsize:4"},
      {"vMustReplyEmpty", ""},
      {"p40", "80003100"},
      {"p7b", "E01"},
      {"p8f", "E01"},
      {"p123", "E01"},
      {"p", "E01"},
      {"pzz", "E01"},
      {"Hg0", "OK"},
      {"Hc-1", "OK"},
      {"Hg1", "OK"},
      {"Hg2", "E01"},
      {"T1", "OK"},
      {"T2", "E01"},
      {"m80003100,1387", "E01"}, // 4999 bytes
      {"m00001000,4", "E00"},    // no translation for it
      {"m80003100", "E01"},
      {"m8000310g,4", "E01"},
      {"G1234", "E01"},
      {"G" + std::string(256, 'z'), "E01"},
      {"M80001000,4:0102", "E01"}, // fewer bytes than announced
      {big_write, "E01"},          // more
      {"M80001000,2:zz11", "E01"},
      {"M80001000,ffffffff:00", "E01"},
      {"M80001000", "E01"},
      {"M00001000,1:00", "E00"},
      {"P40=123", "E01"},
      {"P20=0000000000000000FF", "E01"},
      {"P7b=00000000", "E01"},
      {"Z9,80001000,4", "E01"},
      {"Z0,zz,4", "E01"},
      {"Z0,80001000", "E01"},
      {"Z2,80001000,0", "E01"},
      {"x", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Command(c.command), c.reply) << c.command;

  // Registers: one by one, and all GPRs at once.
  EXPECT_EQ(Command("P3=DEADBEEF"), "OK");
  EXPECT_EQ(Command("p3"), "DEADBEEF");
  EXPECT_EQ(Command("P21=3FF0000000000000"), "OK");
  EXPECT_EQ(Command("p21"), "3FF0000000000000");
  EXPECT_EQ(Command("p20").size(), 16u);
  std::string gprs;
  for (u32 i = 0; i < 32; ++i)
    gprs += fmt::format("{:08x}", 0x01010101u * i + 0xa0);
  EXPECT_EQ(Command("G" + gprs), "OK");
  std::string upper = gprs;
  for (char& ch : upper)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(Command("g"), upper);

  // Memory.
  EXPECT_EQ(Command("M80001000,4:cafe0102"), "OK");
  EXPECT_EQ(Command("m80001000,4"), "CAFE0102");
  EXPECT_EQ(Command("m80001000,0"), "");

  // Watchpoints and breakpoints, one of each left in place (checked once the stub is gone).
  EXPECT_EQ(Command("Z2,80001000,4"), "OK");
  EXPECT_EQ(Command("Z4,80001100,8"), "OK");
  EXPECT_EQ(Command("z4,80001100,8"), "OK");
  EXPECT_EQ(Command("Z0,80003200,4"), "OK");
  EXPECT_EQ(Command("Z1,80003300,4"), "OK");
  EXPECT_EQ(Command("z1,80003300,4"), "OK");

  // Bad framing: a wrong checksum and an oversized packet are refused, nothing runs.
  SendRaw("$P3=00000001#00");
  EXPECT_EQ(ReadChar(), '-');
  SendRaw("$" + std::string(12000, 'a') + "#00");
  EXPECT_EQ(ReadChar(), '-');
  EXPECT_EQ(Command("p3"), fmt::format("{:08X}", 0x01010101u * 3 + 0xa0));
  SendRaw("\x7f");
  EXPECT_EQ(Command("?"), fmt::format("T0f40:80003100;01:{:08x};", 0x01010101u + 0xa0));

  StopStub();
  ASSERT_EQ(m_power_pc.GetMemChecks().GetMemoryChecks().size(), 1u);
  const PowerPC::MemoryCheck& check = m_power_pc.GetMemChecks().GetMemoryChecks()[0];
  EXPECT_EQ(check.start, 0x80001000u);
  EXPECT_EQ(check.end, 0x80001003u);
  EXPECT_TRUE(check.on_write && !check.on_read && check.stop_on_hit && !check.log_hits);
  EXPECT_TRUE(m_power_pc.GetBreakPoints().IsAddressBreakPoint(0x80003200));
  EXPECT_FALSE(m_power_pc.GetBreakPoints().IsAddressBreakPoint(0x80003300));
}

TEST_F(GDBStubTest, ContinueBreakAndStep)
{
  Connect(FreePort());
  const u32 stop = Symbol("debug_stop");
  EXPECT_EQ(Command(fmt::format("Z0,{:x},4", stop)), "OK");
  SendRaw(Frame("c"));
  EXPECT_EQ(ReadChar(), '+');
  const std::string stopped = ReadPacket();
  EXPECT_TRUE(stopped.starts_with(fmt::format("T0540:{:08x};01:", stop))) << stopped;
  EXPECT_EQ(Command("p40"), fmt::format("{:08X}", stop));
  EXPECT_EQ(Command(fmt::format("z0,{:x},4", stop)), "OK");

  SendRaw(Frame("s"));
  EXPECT_EQ(ReadChar(), '+');
  EXPECT_TRUE(ReadPacket().starts_with(fmt::format("T0540:{:08x};", stop + 4)));

  // A break request stops the running guest with exactly one stop reply. The program ends
  // in a branch to itself, where it keeps running until interrupted.
  SendRaw(Frame("c"));
  EXPECT_EQ(ReadChar(), '+');
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  SendRaw("\x03");
  EXPECT_TRUE(ReadPacket().starts_with("T05"));
  EXPECT_EQ(Command("p40"), fmt::format("{:08X}", Symbol("guest_halt")));
}

// A packet arrives in pieces: the stub takes it when its end comes. One that never ends is
// dropped with a negative acknowledgement after its time limit; the stub goes on serving.
TEST_F(GDBStubTest, PartialPacketsNeitherBlockNorStick)
{
  m_ppc.pc = 0x80003100;
  Connect(FreePort());
  // Old stubs waited inside the packet for ever; fail instead of hanging.
  const timeval limit{10, 0};
  ASSERT_EQ(setsockopt(m_client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)), 0);

  const std::string framed = Frame("p40");
  SendRaw(framed.substr(0, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  SendRaw(framed.substr(3));
  EXPECT_EQ(ReadChar(), '+');
  EXPECT_EQ(ReadPacket(), "80003100");

  SendRaw("$m80000000,4");
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadChar(), '-');
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
  EXPECT_EQ(Command("p40"), "80003100");
}

// The listening socket as the kernel lists it: "ADDRESS:PORT" in hexadecimal, or empty.
std::string ListeningAddress(u16 port)
{
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  while (std::getline(tcp, line))
  {
    std::istringstream words(line);
    std::string slot, local, remote, state;
    words >> slot >> local >> remote >> state;
    if (state == "0A" && local.ends_with(fmt::format(":{:04X}", port)))
      return local;
  }
  return {};
}

// A signal that reaches the CPU thread while it waits for the client (a terminal resize, a
// profiler's timer) interrupts the wait; the stub goes on waiting rather than giving up.
TEST_F(GDBStubTest, WaitForClientSurvivesSignals)
{
  struct sigaction action
  {
  };
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  struct sigaction previous
  {
  };
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  const u16 port = FreePort();
  StartStub(port);
  for (int i = 0; i < 5; ++i)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pthread_kill(m_cpu_thread.native_handle(), SIGUSR1);
  }
  Connect(port, false);
  ASSERT_GE(m_client, 0);
  SendRaw(Frame("qAttached"));
  EXPECT_EQ(ReadChar(), '+');
  EXPECT_EQ(ReadPacket(), "1");
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(GDBStubTest, ListensOnLoopbackOnly)
{
  const u16 port = FreePort();
  StartStub(port);
  std::string local;
  for (int attempt = 0; attempt < 500 && local.empty(); ++attempt)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    local = ListeningAddress(port);
  }
  EXPECT_EQ(local, fmt::format("0100007F:{:04X}", port));
  Connect(port, false);
}

// gdb's printed values ("$N = ...") from a batch script.
std::vector<std::string> GdbValues(const std::string& elf, u16 port, const std::string& script)
{
  const std::string path = testing::TempDir() + fmt::format("gdb_script_{}.gdb", port);
  {
    std::ofstream file(path);
    file << "set pagination off\nset confirm off\nset architecture powerpc:common\n"
         << fmt::format("target remote 127.0.0.1:{}\n", port) << script;
  }
  const std::string out =
      RunCommand(fmt::format("timeout 60 gdb-multiarch -batch -nx -x {} {} 2>&1", path, elf));
  std::vector<std::string> values;
  static const TestSupport::LineMatcher value(R"(^\$\d+ = (.*)$)");
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
  {
    if (const auto match = value.Match(line))
      values.push_back((*match)[1]);
  }
  std::remove(path.c_str());
  if (values.empty())
    ADD_FAILURE() << out;
  return values;
}

TEST_F(GDBStubTest, GdbSessionAgreesWithQemu)
{
  ASSERT_FALSE(RunCommand("command -v gdb-multiarch").empty())
      << "gdb-multiarch is missing: run Tools/install-deps.sh";
  // Only values that do not depend on where the program was linked.
  const std::string script = R"(break debug_recurse
continue
continue
p/x $r4
p/x $pc - (unsigned int)&debug_recurse
stepi
stepi
stepi
p/x $pc - (unsigned int)&debug_recurse
p/x $r4
p/x $cr >> 28
p/x *(unsigned int(*)[4])&g_table
set var *(unsigned int*)&g_bias = 7
p/x *(unsigned int*)&g_bias
p/x $lr - (unsigned int)&debug_recurse
delete
break debug_stop
continue
p/x *(unsigned int*)&g_watched
stepi
stepi
stepi
p/x $pc - (unsigned int)&debug_stop
kill
)";

  const u16 qemu_port = FreePort();
  const std::string linux_elf = kGuestDir + "debug_target_linux";
  std::thread qemu(
      [&] {
        RunCommand(
            fmt::format("timeout 60 qemu-ppc -g {} {} >/dev/null 2>&1", qemu_port, linux_elf));
      });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto expected = GdbValues(linux_elf, qemu_port, script);
  qemu.join();

  const u16 port = FreePort();
  StartStub(port);
  const auto values = GdbValues(kGuestDir + "debug_target.elf", port, script);
  EXPECT_EQ(values, expected);
  ASSERT_EQ(values.size(), 10u);
  EXPECT_EQ(values[0], "0x4"); // second call of the recursion
  EXPECT_EQ(values[6], "0x7");
}
} // namespace
