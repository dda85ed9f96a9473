// "/dev/net/kd/request" without the network: its registration in the kernel, the ioctl table,
// the statistics and their error ring, the scheduler and its stop, the user id and its
// scramble, and the reply parsing of the account service.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Core/IOS/IOSC.h"
#include "Core/IOS/Network/KD/NWC24Config.h"
#include "Core/IOS/Network/KD/NWC24UserId.h"
#include "Core/IOS/Network/KD/NetKDRequest.h"
#include "Core/IOS/Network/KD/NetKDTime.h"
#include "Core/IOS/Network/Socket.h"
#include "KDDeviceFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/WaitFor.h"

namespace
{
using IOS::HLE::NetKDRequestDevice;
using IOS::HLE::NetKDTimeDevice;
using Kind = NetKDRequestDevice::ErrorKind;
namespace UserId = IOS::HLE::NWC24::UserId;

constexpr u32 kDeviceId = 0x1234ABCD;

class NetKDRequestTest : public KDDeviceFixture
{
protected:
  std::shared_ptr<NetKDRequestDevice> MakeDevice(NetKDRequestDevice::Timing timing = {})
  {
    return std::make_shared<NetKDRequestDevice>(
        Kernel(), "/dev/net/kd/request",
        std::static_pointer_cast<NetKDTimeDevice>(Kernel().GetDeviceByName("/dev/net/kd/time")),
        std::move(timing));
  }

  // The first bytes of the statistics, as GET_SCHEDULER_STAT copies them.
  std::vector<u32> Statistics(NetKDRequestDevice& device, u32 size = 256)
  {
    EXPECT_EQ(Sync(device, 30, 0, 0, kOut, size), 0);
    std::vector<u32> words;
    for (u32 offset = 0; offset + 4 <= size; offset += 4)
      words.push_back(Memory().Read_U32(kOut + offset));
    return words;
  }

  // Files the lists of the scheduler need: a send list and a download list that are enabled.
  // A send list, and a download list without entries: the scheduled tasks find nothing to do
  // and reach no network.
  void MakeLists()
  {
    const std::string send = Host("/shared2/wc24/mbox/wc24send.ctl");
    File::CreateFullPath(send);
    const TestPeer::PeerResult result = TestPeer::RunProgram(
        {"/usr/bin/python3", Script("wc24_files.py"), "make", "send", "good", send});
    ASSERT_EQ(result.status, 0) << result.out;
    std::string dl(63488, '\0');
    dl.replace(0, 8, std::string("WcDl\0\0\0\1", 8));
    File::CreateFullPath(Host("/shared2/wc24/nwc24dl.bin"));
    ASSERT_TRUE(File::WriteStringToFile(Host("/shared2/wc24/nwc24dl.bin"), dl));
  }
};

// The inverse of the scramble, step by step from the last.
u64 Unscramble(u64 value)
{
  value ^= UserId::kSecondMask;
  value = ((value >> 1) | ((value & 1) << 52)) & UserId::kIdMask;
  std::array<u8, 16> nibble_inverse{};
  for (u8 i = 0; i < 16; ++i)
    nibble_inverse[UserId::kNibbleTable[i]] = i;
  u64 bytes = 0;
  for (u32 i = 0; i < 6; ++i)
  {
    const u8 byte = static_cast<u8>(value >> (8 * i));
    const u8 original =
        static_cast<u8>(nibble_inverse[byte >> 4] << 4 | nibble_inverse[byte & 0xF]);
    bytes |= u64(original) << (8 * UserId::kBytePermutation[i]);
  }
  value = (value & ~((u64(1) << 48) - 1)) | bytes;
  value = ((value << 10) | (value >> 43)) & UserId::kIdMask;
  return value ^ UserId::kFirstMask;
}

// The remainder of a carry-less division by the check polynomial.
u64 Remainder(u64 value)
{
  for (int bit = 52; bit >= 10; --bit)
  {
    if ((value >> bit) & 1)
      value ^= UserId::kCheckPolynomial << (bit - 10);
  }
  return value;
}
} // namespace

// The kernel has both devices in the console's order, and the guest reaches them by path.
TEST_F(NetKDRequestTest, TheKernelRegistersBothDevices)
{
  ASSERT_NE(
      std::dynamic_pointer_cast<NetKDTimeDevice>(Kernel().GetDeviceByName("/dev/net/kd/time")),
      nullptr);
  ASSERT_NE(std::dynamic_pointer_cast<NetKDRequestDevice>(
                Kernel().GetDeviceByName("/dev/net/kd/request")),
            nullptr);
  WriteOpen(kBlock, "/dev/net/kd/request");
  const s32 fd = Call(kBlock);
  ASSERT_GE(fd, 0);
  WriteRequest(kBlock, IOS::HLE::IPC_CMD_IOCTL, static_cast<u32>(fd), {4, 0, 0, kOut, 12});
  EXPECT_EQ(Call(kBlock), 0);
  EXPECT_EQ(Memory().Read_U32(kOut + 4), 1u);
  EXPECT_EQ(Memory().Read_U32(kOut + 8), 2u);
}

// Each ioctl of the table: its result, what it writes and its log line; numbers outside the
// table answer 0 and write nothing.
TEST_F(NetKDRequestTest, IOCtlTable)
{
  const std::shared_ptr<NetKDRequestDevice> device = MakeDevice();
  struct Case
  {
    u32 number;
    const char* line;
    // Output bytes written: word 0 (and the word at +4).
    u32 written;
  };
  const Case cases[] = {
      {1, "NET_KD_REQ: IOCTL_NWC24_SUSPEND_SCHEDULER - NI", 4},
      {2, "NET_KD_REQ: IOCTL_NWC24_EXEC_TRY_SUSPEND_SCHEDULER - NI", 0},
      {3, "NET_KD_REQ: IOCTL_NWC24_EXEC_RESUME_SCHEDULER - NI", 4},
      {4, "NET_KD_REQ: IOCTL_NWC24_KD_GET_TIME_TRIGGERS", 12},
      {6, "NET_KD_REQ: IOCTL_NWC24_STARTUP_SOCKET - NI", 8},
      {7, "NET_KD_REQ: IOCTL_NWC24_CLEANUP_SOCKET", 0},
      {8, "NET_KD_REQ: IOCTL_NWC24_LOCK_SOCKET - NI", 0},
      {9, "NET_KD_REQ: IOCTL_NWC24_UNLOCK_SOCKET - NI", 0},
      {13, "NET_KD_REQ: IOCTL_NWC24_SAVE_MAIL_NOW - NI", 0},
      {30, "NET_KD_REQ: IOCTL_NWC24_GET_SCHEDULER_STAT - buffer out size: 32", 32},
      {40, "NET_KD_REQ: IOCTL_NWC24_REQUEST_SHUTDOWN", 0},
      {5, "(fd 0) - IOCtl 0x5 (in_size=0x8, out_size=0x20)", 0},
      {12, "IOCtl 0xc", 0},
      {17, "IOCtl 0x11", 0},
      {39, "IOCtl 0x27", 0},
  };
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.number);
    LogCapture log({"IOS_WC24"});
    EXPECT_EQ(Sync(*device, test.number, kIn, 8, kOut, 32), 0);
    EXPECT_NE(log.Take().find(test.line), std::string::npos);
    const std::vector<u32> changed = ChangedBytes(0, 64);
    EXPECT_TRUE(std::all_of(changed.begin(), changed.end(),
                            [&](u32 offset) { return offset < test.written; }));
  }
  Sync(*device, 4, 0, 0, kOut, 12);
  EXPECT_EQ(Memory().Read_U32(kOut), 0u);
  EXPECT_EQ(Memory().Read_U32(kOut + 4), 1u);
  EXPECT_EQ(Memory().Read_U32(kOut + 8), 2u);
}

// Ioctls 4, 30 and 40 refuse output (and for 40 input) buffers at address 0, off a word
// boundary or too small, with their log line and without writing.
TEST_F(NetKDRequestTest, MalformedBuffersAreRefused)
{
  const std::shared_ptr<NetKDRequestDevice> device = MakeDevice();
  struct Case
  {
    u32 number;
    u32 in;
    u32 in_size;
    u32 out;
    u32 out_size;
  };
  const Case cases[] = {
      {4, 0, 0, 0, 12},    {4, 0, 0, kOut + 2, 12},   {4, 0, 0, kOut, 8},
      {30, 0, 0, 0, 256},  {30, 0, 0, kOut + 1, 256}, {30, 0, 0, kOut, 12},
      {40, kIn, 8, 0, 4},  {40, kIn, 8, kOut + 2, 4}, {40, kIn, 8, kOut, 3},
      {40, 0, 8, kOut, 4}, {40, kIn + 2, 8, kOut, 4}, {40, kIn, 4, kOut, 4},
  };
  for (const Case& test : cases)
  {
    SCOPED_TRACE(fmt::format("ioctl {} in {:#x}/{} out {:#x}/{}", test.number, test.in,
                             test.in_size, test.out, test.out_size));
    LogCapture log({"IOS_WC24"});
    EXPECT_EQ(Sync(*device, test.number, test.in, test.in_size, test.out, test.out_size), -4);
    const char* name = test.number == 4    ? "IOCTL_NWC24_KD_GET_TIME_TRIGGERS"
                       : test.number == 30 ? "IOCTL_NWC24_GET_SCHEDULER_STAT"
                                           : "IOCTL_NWC24_REQUEST_SHUTDOWN";
    EXPECT_NE(log.Take().find(fmt::format("NET_KD_REQ: {} = IPC_EINVAL", name)), std::string::npos);
    EXPECT_TRUE(ChangedBytes(0, 0x300).empty());
  }
}

// REQUEST_SHUTDOWN refused keeps the guest sockets; accepted, it closes those of every network
// device, as CLEANUP_SOCKET does.
TEST_F(NetKDRequestTest, ShutdownAndCleanupCloseTheGuestSockets)
{
  const std::shared_ptr<NetKDRequestDevice> device = MakeDevice();
  IOS::HLE::SocketManager& sockets = *Kernel().GetSocketManager();
  for (const u32 number : {40u, 7u})
  {
    SCOPED_TRACE(number);
    const s32 first = sockets.CreateSocket(2, 1, 0);
    const s32 second = sockets.CreateSocket(2, 2, 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(Sync(*device, 40, kIn, 4, kOut, 4), -4);
    EXPECT_NE(sockets.GetSocket(first), nullptr);
    EXPECT_EQ(Sync(*device, number, kIn, 8, kOut, 4), 0);
    EXPECT_EQ(sockets.GetSocket(first), nullptr);
    EXPECT_EQ(sockets.GetSocket(second), nullptr);
    EXPECT_TRUE(ChangedBytes(0, 64).empty());
  }
}

// A new device's statistics; then 40 errors fill the ring in order, word 5 counts them and
// word 2 holds the last; a 16-byte buffer gets the first 16 bytes only.
TEST_F(NetKDRequestTest, StatisticsAndTheErrorRing)
{
  const std::shared_ptr<NetKDRequestDevice> device = MakeDevice();
  std::vector<u32> expected(64, 0);
  expected[1] = 0xFFFFFFFF;
  EXPECT_EQ(Statistics(*device), expected);

  std::vector<s32> stored;
  const std::pair<Kind, s32> kinds[] = {
      {Kind::Account, -32},        {Kind::Download, -5},   {Kind::DownloadClient, -7},
      {Kind::DownloadServer, 404}, {Kind::CheckMail, -14}, {Kind::SendMail, -3},
      {Kind::CgiReply, 110},
  };
  const s32 formulas[] = {-101232, -107205, -107307, -117404, -102214, -105003, -110110};
  for (int k = 0; k < 40; ++k)
  {
    const auto& [kind, code] = kinds[k % 7];
    device->RecordError(kind, code);
    stored.push_back(formulas[k % 7]);
  }
  const std::vector<u32> words = Statistics(*device);
  EXPECT_EQ(words[5], 40u);
  EXPECT_EQ(static_cast<s32>(words[2]), stored.back());
  for (int k = 8; k < 40; ++k)
    EXPECT_EQ(static_cast<s32>(words[32 + k % 32]), stored[k]) << "error " << k;

  EXPECT_EQ(Statistics(*device, 16).size(), 4u);
  EXPECT_TRUE(ChangedBytes(16, 0x300).empty());

  // The formulas wrap on 32 bits rather than overflow.
  device->RecordError(Kind::CgiReply, std::numeric_limits<s32>::max());
  EXPECT_EQ(Statistics(*device)[2], static_cast<u32>(-110000) - 0x7FFFFFFFu);
}

// Statistics are copied under their lock while a worker records errors.
TEST_F(NetKDRequestTest, StatisticsCopyWhileErrorsAreRecorded)
{
  const std::shared_ptr<NetKDRequestDevice> device = MakeDevice();
  std::atomic<bool> done = false;
  std::thread recorder(
      [&]
      {
        for (int k = 0; k < 2000; ++k)
          device->RecordError(Kind::SendMail, -1);
        done = true;
      });
  while (!done)
  {
    const std::vector<u32> words = Statistics(*device, 64);
    EXPECT_TRUE(words[2] == 0 || static_cast<s32>(words[2]) == -105001);
  }
  recorder.join();
  EXPECT_EQ(Statistics(*device)[5], 2000u);
}

TEST_F(NetKDRequestTest, FindCgiValue)
{
  struct Case
  {
    std::string reply;
    const char* key;
    std::string value;
  };
  const Case cases[] = {
      {"cd=100\npasswd=abc\n", "cd", "100"},
      {"cd=100\r\n", "cd", "100"},
      {"x=1\n  cd = \t 42 \r\n", "cd", ""},
      {"x=1\ncd= \t 42 \r\n", "cd", "42"},
      {"CD=100\n", "cd", ""},
      {"cd=1=2\ncd=3\n", "cd", "3"},
      {"cd=1=2\n", "cd", ""},
      {"cd100\n", "cd", ""},
      {"no equals here", "cd", ""},
      {"", "cd", ""},
      {"cd=5\ncd=6\n", "cd", "5"},
      {"cd=\n", "cd", ""},
      {std::string("cd=1\0002\n", 6), "cd", std::string("1\0002", 3)},
      {"mlchkid=" + std::string(100000, 'm') + "\n", "mlchkid", std::string(100000, 'm')},
  };
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.reply.substr(0, 40));
    EXPECT_EQ(NetKDRequestDevice::FindCgiValue(test.reply, test.key), test.value);
  }
}

TEST_F(NetKDRequestTest, ParseCgiCode)
{
  struct Case
  {
    std::string text;
    std::optional<s32> code;
  };
  const Case cases[] = {
      {"100", 100},
      {"0x64", 100},
      {"0144", 100},
      {"-5", -5},
      {"+7", 7},
      {"", 0},
      {"abc", std::nullopt},
      {"100abc", std::nullopt},
      {"0x", std::nullopt},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<s32>::min()},
      {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-99999999999999999999", std::nullopt},
      {std::string("10\0001", 4), std::nullopt},
      {"08", std::nullopt},
  };
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(NetKDRequestDevice::ParseCgiCode(test.text), test.code);
  }
}

// Undone, an id is its fields over a check value that makes it a multiple of the polynomial.
TEST_F(NetKDRequestTest, GeneratedIdsCarryTheirFieldsAndCheckValue)
{
  std::vector<u64> ids;
  for (const u32 device_id : {0u, 1u, kDeviceId, 0xFFFFFFFFu})
  {
    for (u8 generation = 0; generation < 32; generation += 7)
    {
      for (const auto& [model, area] : {std::pair<u8, u8>{1, 2}, {0, 0}, {7, 7}, {2, 6}})
      {
        const u64 id = NetKDRequestDevice::GenerateUserId(device_id, generation, model, area);
        EXPECT_EQ(id, NetKDRequestDevice::GenerateUserId(device_id, generation, model, area));
        EXPECT_LE(id, UserId::kIdMask);
        const u64 raw = Unscramble(id);
        EXPECT_EQ(Remainder(raw), 0u);
        EXPECT_EQ((raw >> 10) & 0x1F, generation);
        EXPECT_EQ((raw >> 15) & 0xFFFFFFFF, device_id);
        EXPECT_EQ((raw >> 47) & 7, model);
        EXPECT_EQ((raw >> 50) & 7, area);
        ids.push_back(id);
      }
    }
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "two inputs, one id";
}

// REQUEST_GENERATED_USER_ID by creation stage: an id from the settings at stage 0, the stage's
// own outcome otherwise.
TEST_F(NetKDRequestTest, GeneratedUserIdByStage)
{
  Kernel().SetIOSC(IOS::HLE::IOSC(kDeviceId));
  const u64 old_id = 0x0001'0203'0405'0607;
  struct Case
  {
    const char* name;
    u32 stage;
    std::vector<std::string> settings;
    std::optional<s32> outcome;
    u32 stage_after;
    // The id written: the new one from area and model codes, or the old one.
    std::optional<std::pair<u8, u8>> codes;
    u32 errors;
  };
  const Case cases[] = {
      {"Europe", 0, {"AREA=EUR", "MODEL=RVL", "SERNO=1"}, 0, 1, std::pair<u8, u8>{1, 2}, 0},
      {"Korea", 0, {"AREA=KOR", "MODEL=RVD"}, 0, 1, std::pair<u8, u8>{2, 4}, 0},
      {"UnknownArea", 0, {"AREA=XYZ", "MODEL=RVT"}, 0, 1, std::pair<u8, u8>{0, 7}, 0},
      {"CaseMatters", 0, {"AREA=eur", "MODEL=rvl"}, 0, 1, std::pair<u8, u8>{7, 7}, 0},
      {"NoModel", 0, {"AREA=EUR"}, -1, 0, std::nullopt, 1},
      {"NoSettings", 0, {}, -1, 0, std::nullopt, 1},
      {"Generated", 1, {"AREA=EUR", "MODEL=RVL"}, -35, 1, std::nullopt, 0},
      {"Registered", 2, {"AREA=EUR", "MODEL=RVL"}, -36, 2, std::nullopt, 0},
      {"OtherStage", 5, {"AREA=EUR", "MODEL=RVL"}, std::nullopt, 5, std::nullopt, 0},
  };
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.name);
    WriteConfig(test.stage, old_id, 9, "https://account.example/");
    File::Delete(Host(kSettingsPath));
    if (!test.settings.empty())
      WriteSettings(test.settings);
    const std::shared_ptr<NetKDRequestDevice> device = MakeDevice();
    EXPECT_EQ(Sync(*device, 15, 0, 0, kOut, 16), 0);
    EXPECT_EQ(Memory().Read_U32(kOut),
              test.outcome ? static_cast<u32>(*test.outcome) : 0xA5A5A5A5u);
    const u64 id = test.codes ? NetKDRequestDevice::GenerateUserId(kDeviceId, 9, test.codes->first,
                                                                   test.codes->second)
                              : old_id;
    EXPECT_EQ(Memory().Read_U64(kOut + 4), id);
    EXPECT_EQ(Memory().Read_U32(kOut + 12), test.stage_after);
    EXPECT_TRUE(ChangedBytes(16, 64).empty());
    const std::vector<u32> words = Statistics(*device);
    EXPECT_EQ(words[5], test.errors);
    EXPECT_EQ(static_cast<s32>(words[32]), test.errors ? -101203 : 0);

    // What changed is stored, the backup too.
    const IOS::HLE::NWC24::NWC24Config stored(Kernel().GetFS());
    EXPECT_EQ(stored.Id(), id);
    EXPECT_EQ(stored.CreationStage(), test.stage_after);
    EXPECT_EQ(stored.IdGen(), test.codes ? 10u : 9u);
    EXPECT_EQ(File::Exists(Host("/shared2/wc24/nwc24msg.cbk")), test.codes.has_value());
    File::Delete(Host("/shared2/wc24/nwc24msg.cbk"));
  }
}

// A second generation answers -35 with the same id; short output buffers keep what follows.
TEST_F(NetKDRequestTest, GeneratedUserIdTwiceAndShortBuffers)
{
  WriteConfig(0, 0, 31, "https://account.example/");
  WriteSettings({"AREA=USA", "MODEL=RVL"});
  const std::shared_ptr<NetKDRequestDevice> device = MakeDevice();
  for (const u32 size : {0u, 4u, 11u})
  {
    SCOPED_TRACE(size);
    Sync(*device, 15, 0, 0, kOut, size);
    const std::vector<u32> changed = ChangedBytes(0, 64);
    EXPECT_TRUE(
        std::all_of(changed.begin(), changed.end(), [&](u32 offset) { return offset < size; }));
  }
  Sync(*device, 15, 0, 0, kOut, 16);
  EXPECT_EQ(static_cast<s32>(Memory().Read_U32(kOut)), -35);
  EXPECT_EQ(Memory().Read_U64(kOut + 4),
            NetKDRequestDevice::GenerateUserId(IOS::HLE::kDefaultDeviceId, 31, 1, 1));
  EXPECT_EQ(IOS::HLE::NWC24::NWC24Config(Kernel().GetFS()).IdGen(), 0u) << "31 + 1 wraps";
}

// Registration before an id, after it, and without console keys, without the network.
TEST_F(NetKDRequestTest, RegistrationThatNeedsNoServer)
{
  struct Case
  {
    const char* name;
    bool console_keys;
    u32 stage;
    bool settings;
    u32 settings_size;
    s32 outcome;
    u32 stage_after;
    s32 error;
  };
  const Case cases[] = {
      {"DefaultId", false, 0, false, 256, 0, 2, 0},
      {"NoId", true, 0, true, 256, -34, 0, -101234},
      {"Registered", true, 2, true, 256, -36, 2, -101236},
      {"NoSettings", true, 1, false, 256, -16, 1, -101216},
      {"ShortSettings", true, 1, true, 255, -18, 1, -101218},
  };
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.name);
    Kernel().SetIOSC(test.console_keys ? IOS::HLE::IOSC(kDeviceId) : IOS::HLE::IOSC());
    WriteConfig(test.stage, 77, 0, "http://127.0.0.1:9/never");
    File::Delete(Host(kSettingsPath));
    if (test.settings)
    {
      WriteSettings({"AREA=EUR", "MODEL=RVL", "SERNO=42"});
      std::string bytes;
      File::ReadFileToString(Host(kSettingsPath), bytes);
      File::WriteStringToFile(Host(kSettingsPath), bytes.substr(0, test.settings_size));
    }
    const std::shared_ptr<NetKDRequestDevice> device = MakeDevice();
    ASSERT_EQ(Async(*device, 16, 8), 0);
    EXPECT_EQ(static_cast<s32>(Memory().Read_U32(kOut)), test.outcome);
    EXPECT_EQ(Memory().Read_U32(kOut + 4), 0u);
    EXPECT_EQ(IOS::HLE::NWC24::NWC24Config(Kernel().GetFS()).CreationStage(), test.stage_after);
    const std::vector<u32> words = Statistics(*device);
    EXPECT_EQ(words[5], test.error ? 1u : 0u);
    EXPECT_EQ(static_cast<s32>(words[2]), test.error);
  }
}

// Two asynchronous requests are answered by Update only, in the order they were issued.
TEST_F(NetKDRequestTest, AsynchronousRepliesComeFromUpdateInOrder)
{
  WriteConfig(0, 0, 0, "https://account.example/");
  const std::shared_ptr<NetKDRequestDevice> device = MakeDevice();
  Kernel().AddDevice(device);
  WriteOpen(kBlock, "/dev/net/kd/request");
  const u32 fd = static_cast<u32>(Call(kBlock));
  const u32 first = kBlock + 0x100;
  const u32 second = kBlock + 0x200;
  WriteRequest(first, IOS::HLE::IPC_CMD_IOCTL, fd, {16, 0, 0, kOut, 8});
  WriteRequest(second, IOS::HLE::IPC_CMD_IOCTL, fd, {16, 0, 0, kOut + 0x40, 8});
  Post(first);
  Post(second);
  std::vector<u32> replies;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds{30};
  while (replies.size() < 2 && std::chrono::steady_clock::now() < end)
  {
    if (const u32 reply = NextReply(kStep))
      replies.push_back(reply);
  }
  EXPECT_EQ(replies, (std::vector<u32>{first, second}));
  EXPECT_EQ(Memory().Read_U32(first + 4), 0u);
  // Without console keys both register at once.
  EXPECT_EQ(Memory().Read_U32(kOut), 0u);
  EXPECT_EQ(Memory().Read_U32(kOut + 0x40), 0u);
}

// The device's three threads carry their names, cut to the 15 bytes Linux keeps.
TEST_F(NetKDRequestTest, ThreadsAreNamed)
{
  const auto names = []
  {
    std::multiset<std::string> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      found.insert(name);
    }
    return found;
  };
  const char* const kNames[] = {"WiiConnect24 Wo", "WiiConnect24 Sc", "KD Scheduler Ti"};
  // The kernel's own device names its threads as they start.
  for (const char* name : kNames)
    ASSERT_TRUE(WaitFor([&] { return names().count(name) == 1; }, std::chrono::seconds{30}));
  const std::multiset<std::string> before = names();
  std::shared_ptr<NetKDRequestDevice> device = MakeDevice();
  for (const char* name : kNames)
  {
    EXPECT_TRUE(WaitFor([&] { return names().count(name) == before.count(name) + 1; },
                        std::chrono::seconds{30}))
        << name;
  }
  device.reset();
  for (const char* name : kNames)
    EXPECT_EQ(names().count(name), before.count(name)) << name;
}

// With a short minute the first mail task runs after one minute and the first download after
// two; mail keeps its cadence, and downloads slow to their idle span: the order of the tasks is
// the scheduler's.
TEST_F(NetKDRequestTest, SchedulerCadence)
{
  MakeLists();
  Kernel().SetIOSC(IOS::HLE::IOSC(kDeviceId));
  constexpr auto kMinute = std::chrono::milliseconds{60};
  std::mutex mutex;
  std::vector<std::pair<u8, std::chrono::steady_clock::duration>> tasks;
  const auto start = std::chrono::steady_clock::now();
  NetKDRequestDevice::Timing timing;
  timing.minute = kMinute;
  timing.on_scheduled_task = [&](u8 task)
  {
    std::lock_guard lock(mutex);
    tasks.emplace_back(task, std::chrono::steady_clock::now() - start);
  };
  std::shared_ptr<NetKDRequestDevice> device = MakeDevice(std::move(timing));
  EXPECT_TRUE(WaitFor(
      [&]
      {
        std::lock_guard lock(mutex);
        return std::count_if(tasks.begin(), tasks.end(), [](auto& t) { return t.first == 1; }) >= 3;
      },
      std::chrono::seconds{60}));
  device.reset();

  std::vector<u8> order;
  int mails = 0;
  int downloads = 0;
  // The first download finds nothing due, which slows downloads to one every 11 minutes.
  for (const auto& [task, at] : tasks)
  {
    order.push_back(task);
    // A task never comes before its minute; later ones may lag on a busy machine.
    const int minute = task == 0 ? ++mails : 2 + 11 * downloads++;
    EXPECT_GE(at, minute * kMinute) << (task == 0 ? "mail " : "download ") << minute;
  }
  std::vector<u8> expected{0, 0, 1};
  for (int round = 0; round < 2; ++round)
  {
    expected.insert(expected.end(), 11, 0);
    expected.push_back(1);
  }
  ASSERT_GE(order.size(), expected.size());
  order.resize(expected.size());
  EXPECT_EQ(order, expected);
}

// Without console keys no mail task runs; the stop event ends a wait of an hour at once.
TEST_F(NetKDRequestTest, StopEndsTheTimerWithinItsWait)
{
  MakeLists();
  std::atomic<int> tasks = 0;
  NetKDRequestDevice::Timing timing;
  timing.minute = std::chrono::hours{1};
  timing.on_scheduled_task = [&](u8) { ++tasks; };
  std::shared_ptr<NetKDRequestDevice> device = MakeDevice(std::move(timing));
  std::this_thread::sleep_for(std::chrono::milliseconds{100});
  const auto start = std::chrono::steady_clock::now();
  device.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{30});
  EXPECT_EQ(tasks, 0);

  // A default-id console only downloads.
  std::vector<u8> seen;
  std::mutex mutex;
  NetKDRequestDevice::Timing fast;
  fast.minute = std::chrono::milliseconds{20};
  fast.on_scheduled_task = [&](u8 task)
  {
    std::lock_guard lock(mutex);
    seen.push_back(task);
  };
  device = MakeDevice(std::move(fast));
  EXPECT_TRUE(WaitFor(
      [&]
      {
        std::lock_guard lock(mutex);
        return seen.size() >= 2;
      },
      std::chrono::seconds{60}));
  device.reset();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0);
}
