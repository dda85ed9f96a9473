// The emulated toy base through interrupt transfer messages as the guest's HID interface hands
// them over: its answers and their checksums, the read queue, figure blocks, the challenge
// generator against a model of it, and the scanner showing each toy reader only when it is on.

#include <array>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Request.h"
#include "Core/IOS/USB/Emulated/Infinity.h"
#include "Core/IOS/USB/Emulated/Skylander.h"
#include "Core/IOS/USB/Host.h"
#include "Core/IOS/USB/USBScanner.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "ToyFixture.h"

using IOS::HLE::USB::InfinityBase;
using IOS::HLE::USB::InfinityFigure;
using IOS::HLE::USB::InfinityProtocol;
using IOS::HLE::USB::InfinityUSB;

namespace
{
// A command report: 0xFF, length, command, sequence, parameters.
std::vector<u8> Report(u8 command, u8 sequence, std::vector<u8> parameters = {})
{
  std::vector<u8> report(32, 0);
  report[0] = 0xFF;
  report[1] = static_cast<u8>(parameters.size() + 2);
  report[2] = command;
  report[3] = sequence;
  std::copy(parameters.begin(), parameters.end(), report.begin() + 4);
  return report;
}

// An answer as the base builds it: 0xAA, n, sequence, bytes, checksum, zeros.
std::vector<u8> Answer(u8 sequence, std::vector<u8> bytes)
{
  std::vector<u8> answer(32, 0);
  answer[0] = 0xAA;
  answer[1] = static_cast<u8>(bytes.size() + 1);
  answer[2] = sequence;
  std::copy(bytes.begin(), bytes.end(), answer.begin() + 3);
  u8 sum = 0;
  for (std::size_t i = 0; i < bytes.size() + 3; ++i)
    sum += answer[i];
  answer[bytes.size() + 3] = sum;
  return answer;
}

const std::vector<u8> kRead = {0xAA};
} // namespace

class InfinityTest : public ToyFixture
{
protected:
  void SetUp() override
  {
    ToyFixture::SetUp();
    for (u8 position = 0; position < InfinityBase::kPositionCount; ++position)
      Base().PlaceFigure(position, InfinityFigure{});
    Base().SetProtocol(IOS::HLE::USB::kInfinityProtocol);
  }
  void TearDown() override
  {
    Base().SetProtocol(IOS::HLE::USB::kInfinityProtocol);
    ToyFixture::TearDown();
  }

  InfinityBase& Base() { return m_system.GetInfinityBase(); }

  // One command, then one read of its answer.
  std::vector<u8> Exchange(const std::vector<u8>& report)
  {
    const Reply command = Interrupt(m_device, 0x01, 32, report);
    EXPECT_EQ(command.result, 32);
    EXPECT_EQ(command.delay_us, 500u);
    const Reply read = Interrupt(m_device, 0x81, 32, kRead);
    EXPECT_EQ(read.result, 32);
    EXPECT_EQ(read.delay_us, 1000u);
    return read.data;
  }

  InfinityUSB m_device;
};

TEST_F(InfinityTest, CommandAnswersAndChecksums)
{
  struct Case
  {
    std::vector<u8> report;
    std::vector<u8> answer;
  };
  const std::vector<Case> cases{
      {Report(0x90, 5), {0xAA, 0x01, 0x05, 0xB0}},
      {Report(0x92, 6), Answer(6, {})},
      {Report(0xB5, 7), Answer(7, {})},
      {Report(0xA1, 8), Answer(8, {})},
      // Order 0xFF finds position 0, which holds no figure.
      {Report(0xB4, 9, {0xFF}), Answer(9, std::vector<u8>(8, 0))},
      // Block 5 addresses image block 20, past the image.
      {Report(0xA2, 10, {0xFF, 5}), Answer(10, std::vector<u8>(17, 0))},
      {Report(0xA3, 11, {0xFF, 0}), Answer(11, {0x00})},
      {Report(0x81, 12, {1, 2, 3, 4, 5, 6, 7, 8}), Answer(12, {})},
      {Report(0x77, 13), std::vector<u8>(32, 0)},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(fmt::format("command {:#04x}", c.report[2]));
    const std::vector<u8> answer = Exchange(c.report);
    EXPECT_EQ(std::vector<u8>(answer.begin(), answer.begin() + c.answer.size()), c.answer);
    EXPECT_EQ(std::vector<u8>(answer.begin() + c.answer.size(), answer.end()),
              std::vector<u8>(32 - c.answer.size(), 0));
  }
  // The identification answer: AA 15 00, twenty bytes, the checksum over 23 bytes.
  const std::vector<u8> id = Exchange(Report(0x80, 0x33));
  std::vector<u8> zeros(20, 0);
  EXPECT_EQ(id, Answer(0x00, zeros));
  InfinityProtocol protocol;
  for (u8 i = 0; i < 20; ++i)
    protocol.identification[i] = static_cast<u8>(0xC0 + i);
  protocol.known = true;
  Base().SetProtocol(protocol);
  EXPECT_EQ(Exchange(Report(0x80, 0x33)),
            Answer(0x00, std::vector<u8>(protocol.identification.begin(),
                                         protocol.identification.end())));
}

TEST_F(InfinityTest, AnswersAndReadsWaitForEachOther)
{
  // Two commands before any read: two answers queued, read in order.
  EXPECT_EQ(Interrupt(m_device, 0x01, 32, Report(0x90, 1)).result, 32);
  EXPECT_EQ(Interrupt(m_device, 0x01, 32, Report(0x90, 2)).result, 32);
  // A read starting with 0x00 waits even with answers queued.
  const Reply zero_read = Interrupt(m_device, 0x81, 32, {0x00});
  EXPECT_FALSE(zero_read.delay_us);
  const Reply first = Interrupt(m_device, 0x81, 32, {0xAB});
  EXPECT_EQ(first.delay_us, 1000u);
  EXPECT_EQ(first.data, Answer(1, {}));
  const Reply second = Interrupt(m_device, 0x81, 32, kRead);
  EXPECT_EQ(second.data, Answer(2, {}));
  // A third read waits; the next command answers the oldest waiting read, the 0x00 one.
  const u32 third_slot = 90;
  const Reply third = Interrupt(m_device, 0x81, 32, kRead, third_slot);
  EXPECT_FALSE(third.delay_us);
  Interrupt(m_device, 0x01, 32, Report(0x90, 3));
  Interrupt(m_device, 0x01, 32, Report(0x96, 4));
  const Reply after = Reread(third_slot, 32);
  EXPECT_EQ(after.delay_us, 1000u);
  EXPECT_EQ(after.data, Answer(4, {}));

  // A figure change is read before the queued answers.
  Interrupt(m_device, 0x01, 32, Report(0x90, 5));
  IOS::HLE::USB::InfinityReport change{};
  change[0] = 0xAB;
  change[1] = 0x04;
  Base().QueueFigureChange(change);
  EXPECT_EQ(Interrupt(m_device, 0x81, 32, kRead).data[0], 0xAB);
  EXPECT_EQ(Interrupt(m_device, 0x81, 32, kRead).data, Answer(5, {}));
}

TEST_F(InfinityTest, FigureListBlocksAndWrites)
{
  TestPeer::ScratchDir scratch;
  InfinityFigure figure;
  for (std::size_t i = 0; i < figure.image.size(); ++i)
    figure.image[i] = static_cast<u8>(i);
  figure.present = true;
  figure.order = 2;
  figure.path = scratch.Write("figure.bin", figure.image);
  Base().PlaceFigure(5, figure);
  InfinityFigure hero = figure;
  hero.order = 1;
  hero.path.clear();
  Base().PlaceFigure(0, hero);
  // There is no tenth position: a figure meant for it is not listed.
  InfinityFigure stray = figure;
  stray.order = 3;
  Base().PlaceFigure(9, stray);
  Base().PlaceFigure(0xFF, stray);

  EXPECT_EQ(Exchange(Report(0xA1, 1)), Answer(1, {0x11, 0x09, 0x32, 0x09}));
  std::vector<u8> block(17, 0);
  std::copy(figure.image.begin() + 16, figure.image.begin() + 32, block.begin() + 1);
  EXPECT_EQ(Exchange(Report(0xA2, 2, {2, 0})), Answer(2, block));
  std::copy(figure.image.begin() + 64, figure.image.begin() + 80, block.begin() + 1);
  EXPECT_EQ(Exchange(Report(0xA2, 3, {2, 1})), Answer(3, block));
  EXPECT_EQ(Exchange(Report(0xB4, 4, {2})), Answer(4, {0, 0, 1, 2, 3, 4, 5, 6}));

  std::vector<u8> write = {2, 4, 0};
  for (int i = 0; i < 16; ++i)
    write.push_back(static_cast<u8>(0xE0 + i));
  EXPECT_EQ(Exchange(Report(0xA3, 5, write)), Answer(5, {0x00}));
  std::string saved;
  ASSERT_TRUE(File::ReadFileToString(figure.path, saved));
  ASSERT_EQ(saved.size(), 320u);
  EXPECT_EQ(static_cast<u8>(saved[256]), 0xE0);
  EXPECT_EQ(static_cast<u8>(saved[271]), 0xEF);
  EXPECT_EQ(static_cast<u8>(saved[255]), 255);
  // Block 5 is past the image: nothing is written.
  write[1] = 5;
  Exchange(Report(0xA3, 6, write));
  ASSERT_TRUE(File::ReadFileToString(figure.path, saved));
  EXPECT_EQ(saved.size(), 320u);

  // An order number no figure has: logged, answered as an absent figure, no alert.
  LogCapture log({"IOS_USB"});
  EXPECT_EQ(Exchange(Report(0xA2, 7, {9, 0})), Answer(7, std::vector<u8>(17, 0)));
  EXPECT_EQ(Exchange(Report(0xB4, 8, {9})), Answer(8, std::vector<u8>(8, 0)));
  EXPECT_TRUE(log.Contains("Unable to find Disney Figure requested by game"));
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(InfinityTest, RefusedAndUnansweredTransfers)
{
  LogCapture log({"IOS_USB"});
  EXPECT_EQ(Interrupt(m_device, 0x01, 31, Report(0x90, 1)).submitted, -4);
  EXPECT_EQ(Interrupt(m_device, 0x01, 64, Report(0x90, 1)).submitted, -4);
  auto message = std::make_unique<IOS::HLE::USB::IntrMessage>(
      Kernel(), IOS::HLE::Request(Memory(), BlockOf(0)), 0x01FFFFF0);
  message->length = 32;
  EXPECT_EQ(m_device.SubmitTransfer(std::move(message)), -4);
  // A first byte that is neither a command nor a read is never answered.
  const Reply other = Interrupt(m_device, 0x01, 32, {0x12});
  EXPECT_EQ(other.submitted, 0);
  EXPECT_FALSE(other.delay_us);
  // A report with a wrong checksum byte and an unknown command still gets its zero answer.
  std::vector<u8> bad = Report(0x42, 3);
  bad[4] = 0x99;
  EXPECT_EQ(Exchange(bad), std::vector<u8>(32, 0));
  const Reply control = Control(m_device, 0x21, 0x09, 32);
  EXPECT_EQ(control.submitted, 0);
  EXPECT_FALSE(control.delay_us);
  const std::string text = log.Take();
  EXPECT_NE(text.find("Infinity Base command invalid"), std::string::npos);
  EXPECT_NE(text.find("Unhandled Infinity Base Command: 66"), std::string::npos);
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(InfinityTest, ChallengeAnswersMatchAModelOfTheGenerator)
{
  struct Case
  {
    u64 mask;
    u32 warm_up;
    std::array<u8, 8> seed;
  };
  const std::vector<Case> cases{
      {0xA5A5A5A5A5A5A5A5, 42, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
      {0xFFFFFFFF00000000, 20, {0xFF, 0, 0xFF, 0, 0x01, 0x80, 0x7F, 0x55}},
      {0x00000000FFFFFFFF, 0, {0, 0, 0, 0, 0, 0, 0, 1}},
  };
  TestPeer::ScratchDir scratch;
  const std::string model_text = R"(import sys
M = (1 << 32) - 1
def rot(x, k): return ((x << k) | (x >> (32 - k))) & M
mask, warm, seed_hex = int(sys.argv[1], 16), int(sys.argv[2]), sys.argv[3]
v = int(seed_hex, 16)
seed = 0
for j in range(64):
    if mask >> (63 - j) & 1:
        seed = ((seed << 1) | (v >> j & 1)) & M
s = [0xf1ea5eed, seed, seed, seed]
def step():
    a, b, c, d = s
    e = (a - rot(b, 27)) & M
    a = b ^ rot(c, 17)
    b = (c + d) & M
    c = (d + e) & M
    d = (e + a) & M
    s[:] = [a, b, c, d]
    return d
for _ in range(warm): step()
for _ in range(3):
    r = step(); out = 0; n = 0
    for k in range(64):
        out <<= 1
        if mask >> k & 1:
            out |= r >> n & 1; n += 1
    print('%016x' % out)
)";
  const std::string model = scratch.Write(
      "model.py", std::span(reinterpret_cast<const u8*>(model_text.data()), model_text.size()));
  for (const Case& c : cases)
  {
    SCOPED_TRACE(fmt::format("mask {:016x}", c.mask));
    InfinityProtocol protocol;
    protocol.mask = c.mask;
    protocol.warm_up = c.warm_up;
    Base().SetProtocol(protocol);
    std::string seed_hex;
    for (u8 b : c.seed)
      seed_hex += fmt::format("{:02x}", b);
    bool ok = false;
    std::istringstream expected(TestPeer::Run(
        fmt::format("/usr/bin/python3 {} {:016x} {} {}", model, c.mask, c.warm_up, seed_hex), &ok));
    ASSERT_TRUE(ok);
    EXPECT_EQ(Exchange(Report(0x81, 1, std::vector<u8>(c.seed.begin(), c.seed.end()))),
              Answer(1, {}));
    for (u8 sequence = 2; sequence < 5; ++sequence)
    {
      std::string line;
      ASSERT_TRUE(std::getline(expected, line));
      const u64 value = std::stoull(line, nullptr, 16);
      std::vector<u8> bytes;
      for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<u8>(value >> (56 - 8 * i)));
      EXPECT_EQ(Exchange(Report(0x83, sequence)), Answer(sequence, bytes));
    }
  }
}

// A guest interface the scanner reports to, opened as the guest's first open does.
class ScannedHost final : public IOS::HLE::USBHostDevice
{
public:
  using USBHostDevice::USBHostDevice;
  ~ScannedHost() override { UnregisterFromScanner(); }
};

TEST_F(InfinityTest, TheScannerShowsEachReaderOnlyWhenItsSettingIsOn)
{
  struct Case
  {
    bool portal;
    bool base;
    std::vector<u64> ids;
  };
  const std::vector<Case> cases{
      {false, false, {}},
      {true, false, {0x143001500901}},
      {false, true, {0x0E6F01290901}},
      {true, true, {0x0E6F01290901, 0x143001500901}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(fmt::format("portal {} base {}", c.portal, c.base));
    Config::SetCurrent(Config::MAIN_EMULATE_SKYLANDER_PORTAL, c.portal);
    Config::SetCurrent(Config::MAIN_EMULATE_INFINITY_BASE, c.base);
    auto host = std::make_shared<ScannedHost>(Kernel(), "/dev/usb/test");
    Memory().Write_U32(IOS::HLE::IPC_CMD_OPEN, BlockOf(0));
    host->Open(IOS::HLE::OpenRequest(Memory(), BlockOf(0)));
    m_system.GetUSBScanner().WaitForFirstScan();
    std::vector<u64> ids;
    for (const auto& [id, device] : m_system.GetUSBScanner().GetDevices())
      ids.push_back(id);
    EXPECT_EQ(ids, c.ids);
    host.reset();
  }
  Config::SetCurrent(Config::MAIN_EMULATE_SKYLANDER_PORTAL, false);
  Config::SetCurrent(Config::MAIN_EMULATE_INFINITY_BASE, false);
}
