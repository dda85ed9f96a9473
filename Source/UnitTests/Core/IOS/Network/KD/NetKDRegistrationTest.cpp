// Registration of the user id with an account service: a Python HTTP server on 127.0.0.1 checks
// each posted body against the console's settings (written with the test's own encoder) and
// answers with the reply the account URL's path asks for.

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Text/SettingsHandler.h"
#include "Core/IOS/IOSC.h"
#include "Core/IOS/Network/KD/NWC24Config.h"
#include "Core/IOS/Network/KD/NetKDRequest.h"
#include "Core/IOS/Network/KD/NetKDTime.h"
#include "KDDeviceFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/WaitFor.h"

namespace
{
using IOS::HLE::NetKDRequestDevice;
using IOS::HLE::NetKDTimeDevice;

constexpr u32 kDeviceId = 0x0BADF00D;
constexpr u64 kUserId = 0x0012'3456'789A'BCDE;
constexpr const char* kSerial = "LEH104223881";
const std::string kMlchkid(32, 'c');

class NetKDRegistrationTest : public KDDeviceFixture
{
protected:
  void SetUp() override
  {
    KDDeviceFixture::SetUp();
    Kernel().SetIOSC(IOS::HLE::IOSC(kDeviceId));
    WriteSettings({"AREA=EUR", "MODEL=RVL", "DVD=0", "MPCH=0x7FFE", "CODE=LEH",
                   std::string("SERNO=") + kSerial, "VIDEO=PAL", "GAME=EU"});
    const std::string port_file = m_folder / "port";
    m_port = StartServer(m_server,
                         {"/usr/bin/python3", Script("kd_account_server.py"), port_file, m_log,
                          std::to_string(kDeviceId), kSerial, m_folder.Path().string()},
                         port_file);
    ASSERT_FALSE(m_port.empty());
  }
  void TearDown() override
  {
    m_server.reset();
    KDDeviceFixture::TearDown();
  }

  std::string Url(const std::string& path) const
  {
    return fmt::format("http://127.0.0.1:{}{}", m_port, path);
  }
  // A reply body the server gives for the path "/reply/<name>".
  std::string Reply(const std::string& reply)
  {
    const std::string name = fmt::format("reply{}", m_replies++);
    File::WriteStringToFile(m_folder / name, reply);
    return name;
  }

  std::shared_ptr<NetKDRequestDevice>
  MakeDevice(std::chrono::milliseconds http_timeout = std::chrono::milliseconds{60000})
  {
    NetKDRequestDevice::Timing timing;
    timing.http_timeout = http_timeout;
    return std::make_shared<NetKDRequestDevice>(
        Kernel(), "/dev/net/kd/request",
        std::static_pointer_cast<NetKDTimeDevice>(Kernel().GetDeviceByName("/dev/net/kd/time")),
        std::move(timing));
  }

  // The registration's outcome in output word 0.
  s32 Register(NetKDRequestDevice& device)
  {
    EXPECT_EQ(Async(device, 16, 8), 0);
    EXPECT_EQ(Memory().Read_U32(kOut + 4), 0u);
    return static_cast<s32>(Memory().Read_U32(kOut));
  }

  std::vector<s32> Errors(NetKDRequestDevice& device)
  {
    EXPECT_EQ(Sync(device, 30, 0, 0, kOut, 256), 0);
    std::vector<s32> errors;
    for (u32 k = 0; k < Memory().Read_U32(kOut + 20) && k < 32; ++k)
      errors.push_back(static_cast<s32>(Memory().Read_U32(kOut + 4 * (32 + k))));
    return errors;
  }

  std::vector<std::string> PostedBodies() const
  {
    std::vector<std::string> lines;
    std::ifstream file(m_log);
    for (std::string line; std::getline(file, line);)
      lines.push_back(line);
    return lines;
  }

  std::string ExpectedBody() const
  {
    return fmt::format("mlid=w{:016}&hdid={}&rgncd={}", kUserId, kDeviceId, kSerial);
  }

  std::string m_log = m_folder / "bodies";
  int m_replies = 0;
  std::string m_port;
  std::optional<TestPeer::BackgroundProgram> m_server;
};
} // namespace

// The settings file holds what the test's encoder wrote, as our decoder reads it.
TEST_F(NetKDRegistrationTest, TheTestsEncoderMatchesTheDecoder)
{
  std::string bytes;
  ASSERT_TRUE(File::ReadFileToString(Host(kSettingsPath), bytes));
  ASSERT_EQ(bytes.size(), Common::SettingsHandler::SETTINGS_SIZE);
  Common::SettingsHandler::Buffer buffer;
  std::copy(bytes.begin(), bytes.end(), buffer.begin());
  const std::string text = Common::SettingsHandler::Decode(buffer);
  EXPECT_EQ(text.substr(0, text.find('\0')),
            fmt::format("AREA=EUR\nMODEL=RVL\nDVD=0\nMPCH=0x7FFE\nCODE=LEH\nSERNO={}\nVIDEO="
                        "PAL\nGAME=EU\n",
                        kSerial));
  EXPECT_EQ(Common::SettingsHandler::GetValue(text, "SERNO"), kSerial);
}

// A reply with code 100 and a 32-character check id registers: the exact body was posted, the
// account holds the password and the check id at stage 2, and a second request answers -36.
TEST_F(NetKDRegistrationTest, SuccessStoresTheAccount)
{
  for (const std::string code : {"100", "0x64"})
  {
    SCOPED_TRACE(code);
    std::filesystem::remove(m_log);
    WriteConfig(1, kUserId, 4,
                Url("/reply/" + Reply(fmt::format("cd={}\r\npasswd=hunter2\r\nmlchkid={}\r\n", code,
                                                  kMlchkid))));
    const std::shared_ptr<NetKDRequestDevice> device = MakeDevice();
    EXPECT_EQ(Register(*device), 0);
    EXPECT_EQ(PostedBodies(), std::vector<std::string>{ExpectedBody()});
    EXPECT_TRUE(Errors(*device).empty());

    const IOS::HLE::NWC24::NWC24Config stored(Kernel().GetFS());
    EXPECT_EQ(stored.CreationStage(), 2u);
    EXPECT_EQ(stored.GetPassword(), "hunter2");
    EXPECT_EQ(stored.GetMlchkid(), kMlchkid);
    EXPECT_EQ(stored.Checksum(), stored.CalculateChecksum());

    EXPECT_EQ(Register(*device), -36);
    EXPECT_EQ(Errors(*device), std::vector<s32>{-101236});
    EXPECT_EQ(PostedBodies().size(), 1u);
  }
}

// Replies that do not register leave the account at stage 1 and record their codes; one
// device takes them all, so its error ring holds them in order. The plain-HTTP URL is warned
// about once.
TEST_F(NetKDRegistrationTest, RepliesThatFail)
{
  struct Case
  {
    const char* name;
    std::string path;
    std::vector<s32> errors;
  };
  const std::string long_value(20000, '9');
  const Case cases[] = {
      {"ServerCode", "/reply/" + Reply("cd=110\n"), {-110110}},
      {"NotANumber", "/reply/" + Reply("cd=abc\n"), {-101232, -110000}},
      {"NoCode", "/reply/" + Reply("passwd=x\nmlchkid=" + kMlchkid + "\n"), {-110000}},
      {"NoEquals", "/reply/" + Reply("cd 100\nmlchkid " + kMlchkid), {-110000}},
      {"Overflow", "/reply/" + Reply("cd=99999999999999999999\n"), {-101232, -110000}},
      {"LongValue",
       "/reply/" + Reply("cd=" + long_value.substr(0, 2000) + "\n"),
       {-101232, -110000}},
      {"NulBytes", "/reply/" + Reply(std::string("cd=10\0000\n", 8)), {-101232, -110000}},
      {"ShortCheckId",
       "/reply/" + Reply("cd=100\nmlchkid=" + kMlchkid.substr(1) + "\n"),
       {-101232}},
      {"Status500", "/status/500", {-101232}},
      {"ClosedPort", "", {-101232}},
  };
  WriteConfig(1, kUserId, 4, "");
  LogCapture log({"IOS_WC24"});
  std::vector<s32> errors;
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.name);
    const std::string url =
        test.path.empty() ? fmt::format("http://127.0.0.1:{}/", ClosedPort()) : Url(test.path);
    WriteConfig(1, kUserId, 4, url);
    const std::shared_ptr<NetKDRequestDevice> device = MakeDevice();
    for (int repeat = 0; repeat < 2; ++repeat)
    {
      EXPECT_EQ(Register(*device), -32);
      errors = Errors(*device);
      std::vector<s32> expected = test.errors;
      expected.insert(expected.end(), test.errors.begin(), test.errors.end());
      expected.resize(test.errors.size() * (repeat + 1));
      EXPECT_EQ(errors, expected);
    }
    EXPECT_EQ(IOS::HLE::NWC24::NWC24Config(Kernel().GetFS()).CreationStage(), 1u);
  }
  const std::string text = log.Take();
  for (const char* line :
       {"Mail server returned non-success code: 110",
        "Mail server returned invalid CGI response code.",
        "Mail server returned non-success code: 0",
        "Mail server returned invalid mlchkid: "
        "ccccccccccccccccccccccccccccccc\n",
        "IOCTL_NWC24_REQUEST_REGISTER_USER_ID: Failed to request data at http://127.0.0.1:"})
  {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // Once for each device, each of which posted twice.
  size_t warnings = 0;
  for (size_t at = text.find("is not HTTPS"); at != std::string::npos;
       at = text.find("is not HTTPS", at + 1))
  {
    ++warnings;
  }
  EXPECT_EQ(warnings, std::size(cases));
}

// A server that stays silent past the client's time-out is no reply. The client measures its
// speed over a few seconds, so the few bytes of the post itself keep it going a while longer.
TEST_F(NetKDRegistrationTest, AServerPastTheTimeOutIsNoReply)
{
  WriteConfig(1, kUserId, 4,
              Url(fmt::format("/slow/30/{}", Reply("cd=100\nmlchkid=" + kMlchkid + "\n"))));
  const std::shared_ptr<NetKDRequestDevice> device = MakeDevice(std::chrono::milliseconds{1000});
  EXPECT_EQ(Register(*device), -32);
  EXPECT_EQ(Errors(*device), std::vector<s32>{-101232});
  EXPECT_EQ(PostedBodies().size(), 1u);
}

// A request in flight when the device goes is answered first: its handler writes its outcome
// and stores the account before the workers are joined.
TEST_F(NetKDRegistrationTest, ShutdownWaitsForTheRequestInFlight)
{
  WriteConfig(1, kUserId, 4,
              Url(fmt::format("/slow/1/{}", Reply("cd=100\nmlchkid=" + kMlchkid + "\n"))));
  std::shared_ptr<NetKDRequestDevice> device = MakeDevice();
  Memory().Memset(kOut, kFill, 16);
  WriteRequest(kBlock, IOS::HLE::IPC_CMD_IOCTL, 0, {16, 0, 0, kOut, 8});
  ASSERT_FALSE(device->IOCtl(IOS::HLE::IOCtlRequest(Memory(), kBlock)));
  ASSERT_TRUE(WaitFor([&] { return !PostedBodies().empty(); }, std::chrono::seconds{30}));
  device.reset();
  EXPECT_EQ(Memory().Read_U32(kOut), 0u);
  EXPECT_EQ(IOS::HLE::NWC24::NWC24Config(Kernel().GetFS()).CreationStage(), 2u);
}
