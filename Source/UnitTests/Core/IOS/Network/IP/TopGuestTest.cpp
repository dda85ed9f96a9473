// The guest program ios_sockets uses "/dev/net/ip/top" through the IPC registers against socat
// echo servers on 127.0.0.1; its results and buffers are checked against the table of its steps.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../KernelFixture.h"
#include "../LoopbackPeers.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/Network/HostSocketTables.h"
#include "GuestImage.h"
#include "GuestMachine.h"

namespace
{
using LoopbackPeers::SocatEcho;

class TopGuestTest : public KernelFixture
{
protected:
  u32 Result(u32 index) { return Memory().Read_U32(0x2000 + 4 * index); }
  std::string Text(u32 address, u32 size)
  {
    std::string text(size, '\0');
    Memory().CopyFromEmu(text.data(), address, size);
    return text;
  }

  static constexpr u32 kPorts = 0x17000;
  static constexpr u32 kData = 0x18000;
};

TEST_F(TopGuestTest, StepsMatchTheTable)
{
  SocatEcho udp(SocatEcho::Kind::Udp);
  SocatEcho tcp(SocatEcho::Kind::Tcp);
  ASSERT_TRUE(udp.IsRunning() && tcp.IsRunning());
  std::string error;
  const auto image =
      GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/ios_sockets.dol", error);
  ASSERT_TRUE(image) << error;
  ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
  Memory().Write_U32(udp.Port(), kPorts);
  Memory().Write_U32(tcp.Port(), kPorts + 4);
  GuestMachine::SetUpBootTranslation(m_system);
  GuestMachine::StepInterpreterWhile(m_system, 2'000'000'000, [this] { return Result(0) != 1; });
  ASSERT_EQ(Result(0), 1u) << "the program did not finish its steps";

  struct Step
  {
    const char* what;
    s32 result;
  };
  // -1 stands for "a descriptor or socket number", checked to be one.
  const std::vector<Step> steps = {
      {"open", -1},
      {"UDP socket", -1},
      {"send to the UDP echo", 14},
      {"receive from the UDP echo", 14},
      {"UDP socket name", 0},
      {"TCP socket", -1},
      {"connect", 0},
      {"send over TCP", 14},
      {"receive over TCP", 14},
      {"TCP peer name", 0},
      {"non-blocking", 0},
      {"receive with nothing waiting", IOS::HLE::SO_EWOULDBLOCK},
      {"dotted quad", 1},
      {"close TCP", 0},
      {"close UDP", 0},
  };
  for (u32 i = 0; i < steps.size(); ++i)
  {
    SCOPED_TRACE(steps[i].what);
    const s32 result = static_cast<s32>(Result(8 + i));
    if (steps[i].result == -1)
      EXPECT_TRUE(result >= 0 && result < 24) << result;
    else
      EXPECT_EQ(result, steps[i].result);
  }

  EXPECT_EQ(Text(kData, 14), "guest over udp");
  // The UDP source record: length, family, the echo's port and address.
  EXPECT_EQ(Memory().Read_U8(kData + 32 + 1), 2);
  EXPECT_EQ(Memory().Read_U16(kData + 32 + 2), udp.Port());
  EXPECT_EQ(Memory().Read_U32(kData + 32 + 4), 0x7F000001u);
  // The UDP socket's name: an 8-byte record of a bound IPv4 address with a port.
  EXPECT_EQ(Memory().Read_U8(kData + 0x100), 8);
  EXPECT_NE(Memory().Read_U16(kData + 0x102), 0);
  EXPECT_EQ(Text(kData + 0x200, 14), "guest over tcp");
  // The TCP peer is the echo server.
  EXPECT_EQ(Memory().Read_U8(kData + 0x300), 8);
  EXPECT_EQ(Memory().Read_U8(kData + 0x301), 2);
  EXPECT_EQ(Memory().Read_U16(kData + 0x302), tcp.Port());
  EXPECT_EQ(Memory().Read_U32(kData + 0x304), 0x7F000001u);
  EXPECT_EQ(Memory().Read_U32(kData + 0x504), 0x0A010203u);
}
} // namespace
