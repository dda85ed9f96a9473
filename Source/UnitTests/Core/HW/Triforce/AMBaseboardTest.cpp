// The AM baseboard on SI port 0 of the started hardware, driven through its transfers; the pads
// come from the test, and the card files live in a scratch Triforce folder.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Core/ConfigManager.h"
#include "Core/HW/DVD/AMMediaboard.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/SI/SI.h"
#include "Core/HW/SI/SI_DeviceAMBaseboard.h"
#include "Core/HW/Triforce/JVSIOBoard.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "InputCommon/GCPadStatus.h"
#include "TestSupport/HW/BlockFixture.h"
#include "TestSupport/HW/SerialPortDriver.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/TempFolder.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

namespace
{
using SerialInterface::CSIDevice_AMBaseboard;
using TestSerial::Bytes;
using TestSerial::Hex;

// A reply frame's entries: sub-command, length, data.
struct Entry
{
  u8 command;
  Bytes data;
  bool operator==(const Entry&) const = default;
};

// Splits a frame into its entries. Byte 1 counts the entry bytes, which start at offset 2. In 01
// 04 10 02 FF FF the limit is 6: command 0x10 takes two data bytes, the index moves to 6 and the
// loop ends. The frame needs its two header bytes, and each entry's length must stay inside it.
std::vector<Entry> Entries(const Bytes& frame)
{
  std::vector<Entry> entries;
  for (std::size_t i = 2; i + 1 < 2u + frame[1];)
  {
    const std::size_t size = frame[i + 1];
    entries.push_back({frame[i], Bytes(frame.begin() + i + 2, frame.begin() + i + 2 + size)});
    i += 2 + size;
  }
  return entries;
}

// One JVS request frame to a node, through the JVS peer.
Bytes JVS(const std::string& dest, const Bytes& payload)
{
  // The script gets one request line and the first line of its output is the frame in hex. Address
  // "ff" reaches every node; "01" works after the F1 01 request has assigned that address.
  return TestSerial::FromHex(
      TestSerial::RunScript("jvs_frames.py", {fmt::format("req {} {}", dest, Hex(payload))})[0]);
}

// Puts a command and a length byte in front of the data. The packet's own size is a byte as well,
// and Run has room for 126 bytes after its header.
Bytes Sub(u8 command, const Bytes& bytes)
{
  Bytes sub(bytes.size() + 2);
  sub[0] = command;
  sub[1] = static_cast<u8>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), sub.begin() + 2);
  return sub;
}

class AMBaseboardTest : public BlockFixture
{
protected:
  // The test menu flag and the user folder outlive the fixture, so both must be put back or later
  // tests would inherit them. The devices go first, while the scratch folder is still the current
  // one.
  void TearDown() override
  {
    AMMediaboard::SetTestMenuAvailable(false);
    m_si.SetDevice(0, nullptr);
    m_si.SetDevice(1, nullptr);
    File::SetUserPath(File::D_TRIUSER_IDX, m_saved_folder);
    BlockFixture::TearDown();
  }

  // The baseboard of the game's type on SI port 0, its pads the test's; unless fresh, one empty
  // packet has run, so that every packet returns the frame of the one before.
  CSIDevice_AMBaseboard& Make(const std::string& game_id, bool fresh = false)
  {
    // The machine's own settings object runs the game; the card files go to the scratch folder.
    m_si.SetDevice(0, nullptr);
    // The folder and the game ID have to be in place before the device is constructed below, since
    // the game decides which type of baseboard it becomes.
    File::SetUserPath(File::D_TRIUSER_IDX, m_folder.Path().string() + "/");
    SConfig::GetInstance().SetRunningGameMetadata(game_id);
    m_si.SetDevice(0, std::make_unique<CSIDevice_AMBaseboard>(
                          m_system, SerialInterface::SIDEVICE_AM_BASEBOARD, 0));
    auto& device = static_cast<CSIDevice_AMBaseboard&>(*m_si.GetDevice(0));
    // The source looks into m_pads at each call, so a test can change the pads between packets
    // without touching the device.
    device.GetIOPorts().SetPadSource([this](int pad) { return m_pads[pad]; });
    if (!fresh)
    {
      // A new device has no frame to return yet, so this first packet gives 0.
      EXPECT_EQ(Run(device, {}), 0);
    }
    // The reference is good until port 0 gets another device, which includes the next call of
    // Make.
    return device;
  }

  // One packet; the frame it returns (the one built by the packet before) or the result code.
  static int Run(CSIDevice_AMBaseboard& device, const Bytes& subcommands, Bytes* frame = nullptr)
  {
    // Byte 0 is the SI command and byte 1 the length of the sub-commands; the request length
    // passed on counts these two as well. The rest of the buffer is zero.
    std::array<u8, 128> buffer{0x70, static_cast<u8>(subcommands.size())};
    std::copy(subcommands.begin(), subcommands.end(), buffer.begin() + 2);
    const int result = device.RunBuffer(buffer.data(), static_cast<int>(subcommands.size() + 2));
    if (frame)
      *frame = Bytes(buffer.begin(), buffer.end());
    return result;
  }
  // A packet run twice, the way the serial interface retries a transfer that was not ready.
  static Bytes Frame(CSIDevice_AMBaseboard& device, const Bytes& subcommands)
  {
    Bytes frame;
    // A result of 0 means not ready, and the same packet is sent again. That happens on a fresh
    // device; later packets return their 128 bytes at the first try and so run once. A rejected
    // request (-1) is not repeated.
    if (Run(device, subcommands, &frame) == 0)
    {
      EXPECT_EQ(Run(device, subcommands, &frame), 128);
    }
    return frame;
  }
  // The frame built for this packet: the next (empty) packet returns it.
  static Bytes Answer(CSIDevice_AMBaseboard& device, const Bytes& subcommands)
  {
    // The frame returned here belongs to the packet before, so it is dropped; the empty packet
    // then fetches the one that was built for these sub-commands.
    Frame(device, subcommands);
    return Frame(device, {});
  }

  SerialInterface::SerialInterfaceManager& m_si = m_system.GetSerialInterface();
  std::array<GCPadStatus, 4> m_pads{};
  TempFolder m_folder;
  // Read when the fixture is constructed, before Make redirects the folder, so it holds the path
  // that TearDown has to restore.
  const std::string m_saved_folder = File::GetUserPath(File::D_TRIUSER_IDX);
};
} // namespace

TEST_F(AMBaseboardTest, IdentifiesAndAnswersOneTransferLate)
{
  CSIDevice_AMBaseboard& device = Make("SEJE01", true);
  // The 0x55 markers show that the identification writes three bytes and leaves the fourth alone.
  std::array<u8, 128> id{0x00, 0x55, 0x55, 0x55};
  EXPECT_EQ(device.RunBuffer(id.data(), 1), 3);
  EXPECT_EQ(Bytes(id.begin(), id.begin() + 4), (Bytes{0x10, 0x11, 0x09, 0x55}));

  Bytes frame;
  const Bytes first = {0x10, 0x00};
  EXPECT_EQ(Run(device, first, &frame), 0) << "nothing built before the first packet";
  // The second run of the same packet returns the frame built by the first.
  EXPECT_EQ(Run(device, first, &frame), 128);
  EXPECT_EQ(Entries(frame), (std::vector<Entry>{{0x10, {0xFF, 0xFF}}}));
  // Six bytes are enough for the sum, because the frame is zero from there to the checksum:
  // 01+04+10+02+FF+FF = 0x215, kept as 0x15, and its complement is 0xEA.
  u8 sum = 0;
  for (std::size_t i = 0; i < 6; ++i)
    sum = static_cast<u8>(sum + frame[i]);
  EXPECT_EQ(frame[127], static_cast<u8>(~sum));

  // An empty packet: no entries, zeros, and the checksum of 01 00.
  Bytes empty(128, 0);
  empty[0] = 0x01;
  empty[127] = 0xFE;
  EXPECT_EQ(Answer(device, {}), empty);

  // The factory builds the baseboard for type 11.
  const std::unique_ptr<SerialInterface::ISIDevice> made =
      SerialInterface::CreateSIDevice(m_system, SerialInterface::SIDEVICE_AM_BASEBOARD, 1);
  std::array<u8, 128> made_id{};
  EXPECT_EQ(made->RunBuffer(made_id.data(), 1), 3);
  EXPECT_EQ(made_id[0], 0x10);

  EXPECT_EQ(device.TransferDelay(), 0);
  // Nonzero starting values make it visible if the poll writes to them although it has nothing
  // new.
  u32 hi = 1, lo = 2;
  EXPECT_EQ(device.GetData(hi, lo), SerialInterface::PollResult::NothingNew);
  EXPECT_EQ(hi, 1u);
  LogCapture log({"SI_AMBB"});
  device.SendCommand(0x00400300, 1);
  EXPECT_TRUE(log.Contains("Unhandled SendCommand(0x00400300, 0x01)"));
}

TEST_F(AMBaseboardTest, AGuestProgramReachesItThroughTheSerialInterface)
{
  // A fresh device, so that the guest's first packet meets the not-ready result and the serial
  // interface has to retry it.
  Make("SEJE01", true);
  std::string error;
  const auto image =
      GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/am_baseboard.dol", error);
  ASSERT_TRUE(image) << error;
  ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
  GuestMachine::SetUpBootTranslation(m_system);
  const auto result = [this](u32 index)
  { return m_system.GetMemory().Read_U32(0x2000 + 4 * index); };
  // The guest stores its results as words from 0x2000 on. Word 0 becomes 1 when it has finished;
  // the limit keeps a hanging program from blocking the test.
  GuestMachine::StepInterpreterWhile(m_system, 100'000'000, [&] { return result(0) != 1; });
  ASSERT_EQ(result(0), 1u) << "the program did not finish";

  EXPECT_EQ(result(1), 0x10110900u) << "identification";
  // The first packet was not ready at once; the serial interface ran it again.
  const u32 status_frame[] = {0x01041002, 0xFFFF0000, 0, 0};
  for (u32 i = 0; i < 4; ++i)
  {
    EXPECT_EQ(result(2 + i), status_frame[i]) << "packet A word " << i;
    EXPECT_EQ(result(7 + i), status_frame[i]) << "packet B returns the frame before it, word " << i;
  }
  EXPECT_EQ(result(6), 0xEAu) << "NOT of the sum 01+04+10+02+FF+FF";
  // The entry is 40 06 followed by the six bytes of the JVS reply, whose last byte is its
  // checksum: 00+03+01+01 = 05.
  const u32 jvs_frame[] = {0x01084006, 0xE0000301, 0x01050000, 0};
  for (u32 i = 0; i < 4; ++i)
    EXPECT_EQ(result(11 + i), jvs_frame[i]) << "packet C word " << i;
  EXPECT_NE(result(15) & 0x20000000u, 0u) << "an unknown command is a communication error";
  EXPECT_EQ(result(16) & 0x20000000u, 0u);
  ASSERT_EQ(m_alerts.texts().size(), 1u);
  EXPECT_EQ(m_alerts.texts()[0], "SI: Unknown command");
}

TEST_F(AMBaseboardTest, SubCommandsWriteTheirEntries)
{
  CSIDevice_AMBaseboard& device = Make("SEJE01");
  LogCapture log({"SI_AMBB", "SI"});
  // The packet has no separators, so each sub-command must take exactly its own arguments: one for
  // 0x11, 0x15 and 0x16, two for 0x12 and 0x23, four for 0x21 and five for 0x1F. One byte too many
  // or too few would shift all that follows. 0x21 gets no entry in the reply.
  const Bytes frame =
      Answer(device, {0x11, 0x00, 0x12, 0xAB, 0xCD, 0x23, 0x01, 0x02, 0x15, 0x00, 0x16, 0x00,
                      0x21, 1,    2,    3,    4,    0x1F, 1,    2,    3,    4,    5});
  const std::string serial(CSIDevice_AMBaseboard::SERIAL_NUMBER);
  const std::vector<Entry> expected{
      {0x11, Bytes(serial.begin(), serial.end())},
      {0x12, {}},
      {0x23, {}},
      {0x15, {0x00, 0x26}},
      {0x16, {0x07, 0x06}},
      {0x1F, {0x00, 0x00, 0x30, 0x00, 0x02, 0xFD, 0x00, 0x00, 0xFF, 0xFF,
              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  EXPECT_EQ(Entries(frame), expected);

  // Too few argument bytes end the packet with the overflow messages.
  EXPECT_TRUE(Entries(Answer(device, {0x11})).empty());
  // 0x12 wants two bytes and finds one, so the packet ends there, but the entry already written
  // for 0x15 is kept.
  EXPECT_EQ(Entries(Answer(device, {0x15, 0x00, 0x12, 0x01})),
            (std::vector<Entry>{{0x15, {0x00, 0x26}}}));
  // An unknown byte consumes only itself; the five after it are read as sub-commands.
  EXPECT_EQ(Entries(Answer(device, {0x99, 0x23, 0, 0, 0x24, 0, 0})),
            (std::vector<Entry>{{0x23, {}}, {0x24, {}}}));

  // Requests the device rejects.
  std::array<u8, 128> buffer{0x70, 10};
  // Ten announced bytes plus the two of the header need a request of 12, and 11 are given.
  EXPECT_EQ(device.RunBuffer(buffer.data(), 11), -1) << "announced length past the request";
  buffer[0] = 0x42;
  EXPECT_EQ(device.RunBuffer(buffer.data(), 3), -1);
  ASSERT_FALSE(m_alerts.texts().empty());
  EXPECT_EQ(m_alerts.texts().back(), "SI: Unknown command");
  EXPECT_TRUE(log.Contains("GC-AM: Command 0x11, 00 (READ SERIAL NR)"));
  EXPECT_TRUE(log.Contains("GC-AM: Command 0x12, ab cd"));
  EXPECT_EQ(log.Count("GC-AM: Command 0x23"), 0u) << "0x23 writes its entry without a log";
  EXPECT_TRUE(log.Contains("GC-AM: Command 0x1F, 01 02 03 04 05 (REGION)"));
  EXPECT_TRUE(log.Contains("GC-AM: data_in overflow in SerialNumber"));
  EXPECT_TRUE(log.Contains("Overflow details:"));
  EXPECT_TRUE(log.Contains("GC-AM: data_in overflow in Unknown_12"));
  EXPECT_TRUE(log.Contains("GC-AM: Command 99 (unknown) 23 00 00 24 00"));
  EXPECT_TRUE(log.Contains("Bad command_length: 10 for request_length: 11"));
  EXPECT_TRUE(log.Contains("Unknown SI command (0x00000042)"));
}

TEST_F(AMBaseboardTest, RepliesThatDoNotFitWait)
{
  CSIDevice_AMBaseboard& device = Make("SGGE01");
  LogCapture log({"SI_AMBB"});
  // Assigns address 01 to the board; the reads below are sent to that address.
  ASSERT_EQ(Entries(Answer(device, Sub(0x40, JVS("ff", {0xF1, 0x01})))),
            (std::vector<Entry>{{0x40, {0xE0, 0x00, 0x03, 0x01, 0x01, 0x05}}}));

  // A switch read of one player with N bytes answers 7 + N bytes.
  const std::vector<Entry> fits = Entries(Answer(device, Sub(0x40, JVS("01", {0x20, 1, 116}))));
  // 123 is the largest reply that fits: the frame header, the entry header and the data take 2 + 2
  // + 123 = 127 bytes, and the last of the 128 is the checksum. With 117 switch bytes the reply
  // grows to 124, so it gets no entry and waits.
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_EQ(fits[0].data.size(), 123u);
  EXPECT_TRUE(Entries(Answer(device, Sub(0x41, JVS("01", {0x20, 1, 117})))).empty());
  EXPECT_TRUE(log.Contains("GC-AM: data_out overflow in SerialDevice"));
  EXPECT_EQ(device.GetJVSIOBoard().GetSendQueueSize(), 124u) << "the reply stays queued";

  // Ten wheel packets are answered with 40 bytes: 31 in this frame, 9 in the next.
  Bytes packets;
  for (int i = 0; i < 10; ++i)
  {
    for (const u8 byte : {0x84, 0x00, 0x00, 0x04})
      packets.push_back(byte);
  }
  // The frame returned by this packet is from before the wheel data and is ignored. The two empty
  // packets after it fetch the parts of the answer.
  Frame(device, Sub(0x31, packets));
  const std::vector<Entry> first = Entries(Frame(device, {}));
  const std::vector<Entry> second = Entries(Frame(device, {}));
  EXPECT_EQ(first, (std::vector<Entry>{{0x31, Bytes(31, 0)}}));
  EXPECT_EQ(second, (std::vector<Entry>{{0x31, Bytes(9, 0)}}));
}

TEST_F(AMBaseboardTest, SystemSwitchesFollowThePadsOfBaseboardPorts)
{
  CSIDevice_AMBaseboard& device = Make("SEJE01");
  Triforce::IOPorts& ports = device.GetIOPorts();
  // Drops messages from earlier tests, so that the first one found below was caused by this
  // packet.
  OSD::ClearMessages();
  m_pads[0].switches = 0x01;
  Frame(device, {});
  EXPECT_EQ(ports.m_system_switches, 0) << "no test menu without the boot image";
  const std::vector<std::string> messages = OSD::GetMessageTexts();
  ASSERT_FALSE(messages.empty()) << "shown again at every transfer while Test is held";
  EXPECT_EQ(messages[0], "Test menu is disabled due to missing SegaBoot.");
  AMMediaboard::SetTestMenuAvailable(true);
  Frame(device, {});
  EXPECT_EQ(ports.m_system_switches, 0x80);

  // Port 1 holds a controller: its pad's coin and service do nothing.
  m_pads = {};
  // Holds coin and service together. Both belong to pad 1, which counts only while SI port 1 has a
  // baseboard of its own.
  m_pads[1].switches = 0x06;
  ASSERT_NE(m_si.GetDeviceType(1), SerialInterface::SIDEVICE_AM_BASEBOARD);
  Frame(device, {});
  EXPECT_EQ(ports.m_coin_flags[1], 0);
  EXPECT_EQ(ports.m_player_switches[1][0], 0);
  m_si.SetDevice(1, std::make_unique<CSIDevice_AMBaseboard>(
                        m_system, SerialInterface::SIDEVICE_AM_BASEBOARD, 1));
  // The same pad state now works: the baseboard on port 0 sees its neighbour on port 1 and passes
  // on the coin and the service switch (0x40).
  Frame(device, {});
  EXPECT_EQ(ports.m_coin_flags[1], 1);
  EXPECT_EQ(ports.m_player_switches[1][0], 0x40);
  OSD::ClearMessages();
}

TEST_F(AMBaseboardTest, EachGameTypeMapsItsControls)
{
  struct Case
  {
    const char* game_id;
    GCPadStatus pad0;
    GCPadStatus pad1;
    std::array<u8, 2> player0;
    std::array<u8, 2> player1;
    // Pairs of channel and value; channels that are not listed are not checked.
    std::vector<std::pair<std::size_t, u16>> analog;
  };
  constexpr u16 START = 0x1000, A = 0x0100, B = 0x0200, X = 0x0400, Y = 0x0800, UP = 0x0008,
                RIGHT = 0x0002, L = 0x0040;
  // Without further arguments the stick is centred at 0x80 and the triggers are released, so a row
  // names only what it changes.
  const auto pad = [](u16 buttons, u8 stick_x = 0x80, u8 stick_y = 0x80, u8 left = 0, u8 right = 0)
  {
    GCPadStatus status;
    status.button = buttons;
    status.stick_x = stick_x;
    status.stick_y = stick_y;
    status.trigger_left = left;
    status.trigger_right = right;
    return status;
  };
  // In the analog words an odd input byte is followed by 0xFF and an even one by 0x00: 0x37 gives
  // 0x37FF and 0x10 gives 0x1000. SHJE01 also reverses the vertical stick, so 0x40 becomes 0xFF -
  // 0x40 = 0xBF and the word is 0xBFFF.
  const Case cases[] = {
      // Feedback bit 0x01 and byte 1 0xF0 come with type 1; X and Y of pad 0 are player 1's.
      {"SGGE01",
       pad(START | RIGHT | A | X, 0x37, 0x41, 0x10, 0x21),
       {},
       {0xA3, 0xF0},
       {0x20, 0x00},
       {{0, 0x37FF}, {1, 0x41FF}, {4, 0x21FF}, {5, 0x1000}, {6, 0x8000}, {2, 0x8000}}},
      {"SHAE01", pad(UP | Y), {}, {0x08, 0}, {0x12, 0}, {}},
      {"SEJE01", pad(START | UP | B | A), pad(X), {0xA1, 0x80}, {0x02, 0}, {}},
      // The card readers take their cards at once: slot A's card is a switch.
      {"SHJE01",
       pad(START | A | B, 0x80, 0x40),
       pad(Y, 0x21),
       {0x92, 0x80},
       {0x00, 0x40},
       {{0, 0xBFFF}, {1, 0x8000}, {3, 0x21FF}}},
      {"SLJE01", pad(RIGHT), {}, {0x14, 0}, {}, {}},
      {"SGXE01", pad(START | L), pad(B), {0x80, 0xC0}, {0x01, 0x40}, {}},
      {"SFXE01", pad(START | B | A), {}, {0x8C, 0}, {}, {}},
      {"S00E01",
       pad(START | A | B, 0x11, 0x80, 0x22, 0x33),
       {},
       {0x80, 0x22},
       {},
       {{0, 0x11FF}, {1, 0x33FF}, {2, 0x2200}, {3, 0x8000}}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.game_id);
    CSIDevice_AMBaseboard& device = Make(c.game_id);
    m_pads = {c.pad0, c.pad1};
    Frame(device, {});
    const Triforce::IOPorts& ports = device.GetIOPorts();
    EXPECT_EQ(ports.m_player_switches[0], c.player0);
    EXPECT_EQ(ports.m_player_switches[1], c.player1);
    for (const auto& [channel, value] : c.analog)
      EXPECT_EQ(ports.m_analog_inputs[channel], value) << "analog " << channel;
    // Make runs a packet on the next game's device, which reads the pads, so the buttons of this
    // case must be released before that.
    m_pads = {};
  }
}

TEST_F(AMBaseboardTest, FZeroAXWheelAndFeedback)
{
  CSIDevice_AMBaseboard& device = Make("SGGE01");
  LogCapture log({"SI_JVS", "SI_AMBB"});
  const Triforce::IOPorts& ports = device.GetIOPorts();
  m_pads[0].stick_x = 0x20;
  // The empty packet gives the ports another update after the wheel data has been handled; the
  // value read is the steering channel of that update.
  const auto wheel = [&](const Bytes& packet)
  {
    Frame(device, Sub(0x31, packet));
    Frame(device, {});
    return ports.m_analog_inputs[0];
  };
  // In the good packets here the fourth byte is the sum of the first three cut to seven bits: 0x84
  // + 0x00 + 0x01 = 0x85 gives 0x05.
  EXPECT_EQ(wheel({0x84, 0x00, 0x00, 0x04}), 0x2000) << "mode 0 follows the stick";
  EXPECT_EQ(wheel({0xFF, 0x00, 0x00, 0x7F}), 0x8000) << "position -128 in mode 1";
  EXPECT_EQ(wheel({0x84, 0x00, 0x01, 0x05}), 0x7E00) << "position 127";
  // The check byte 0x99 does not match, so bytes are skipped one at a time until 87 00 00 07 lines
  // up as a packet.
  EXPECT_EQ(wheel({0x84, 0x00, 0x01, 0x99, 0x87, 0, 0, 0x07}), 0x2000)
      << "a bad check byte costs a byte; mode 2 follows the stick again";

  // The seat motor word 0x01C0: the tenth update with it reports 0xFB.
  Frame(device, Sub(0x40, JVS("ff", {0xF1, 0x01})));
  Frame(device, Sub(0x40, JVS("01", {0x32, 0x03, 0x80, 0x01, 0xC0})));
  // The first packet with this word updates the ports before it stores the word, so this one is
  // the first update that counts. Eight empty packets bring the count to nine, and the one after
  // the checks is the tenth.
  Frame(device, Sub(0x40, JVS("01", {0x32, 0x03, 0x80, 0x01, 0xC0})));
  for (int i = 0; i < 8; ++i)
    Frame(device, {});
  EXPECT_EQ(ports.m_player_switches[0][1], 0xF0);
  EXPECT_EQ(ports.m_player_switches[1][1], 0x00);
  Frame(device, {});
  // The report is split into halves, each in the upper four bits of a byte: 0xFB becomes 0xF0 for
  // player 0 and 0xB0 for player 1. Before that, 0xF0 gave 0xF0 and 0x00.
  EXPECT_EQ(ports.m_player_switches[0][1], 0xF0);
  EXPECT_EQ(ports.m_player_switches[1][1], 0xB0);
  EXPECT_TRUE(log.Contains("SteeringWheel: Bad checksum!"));
  EXPECT_EQ(log.Count("JVS-IO: START BUTTON: ON"), 1u) << "the same outputs notify once";
}

TEST_F(AMBaseboardTest, MarioKartWheelRepliesAndTouchscreenReports)
{
  {
    // The inner block ends this reference and the log capture before the second Make replaces the
    // device.
    CSIDevice_AMBaseboard& device = Make("S00E01");
    LogCapture log({"SI_AMBB", "SI_JVS"});
    // A wheel command is ten bytes long, and its first four select what it does.
    const Bytes command{0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0, 0, 0};
    const auto reply = [&]
    {
      // Sends the command and then fetches the answer with an empty packet; an answer without
      // entries becomes "none", so a missing reply fails the comparison instead of indexing an
      // empty list.
      Frame(device, Sub(0x31, command));
      const std::vector<Entry> entries = Entries(Frame(device, {}));
      return entries.empty() ? std::string("none")
                             : std::string(entries[0].data.begin(), entries[0].data.end());
    };
    EXPECT_EQ(reply(), "E00");
    // The same command gets a different answer each time, so the wheel keeps a state between
    // commands. The output byte 0x84 sent below resets it, and the sequence starts again at E00.
    EXPECT_EQ(reply(), "C06");
    EXPECT_EQ(reply(), "C01");
    EXPECT_EQ(reply(), "C06");
    Frame(device, Sub(0x40, JVS("ff", {0xF1, 0x01})));
    Frame(device, Sub(0x40, JVS("01", {0x32, 0x01, 0x84})));
    EXPECT_EQ(reply(), "E00");
    Frame(device, Sub(0x31, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(log.Contains("SteeringWheel: Unknown command: 01020304"));
    EXPECT_TRUE(log.Contains("SteeringWheel: Reset"));
    EXPECT_TRUE(log.Contains("JVS-IO: ITEM BUTTON: ON"));
  }
  CSIDevice_AMBaseboard& device = Make("SFXE01");
  Frame(device, {});
  // No sub-command asks for the touchscreen: its report comes by itself, as the last entry of the
  // frame for an empty packet. The final byte is 0xAA plus the other nine, cut to a byte: 0x262
  // gives 0x62.
  const std::vector<Entry> entries = Entries(Frame(device, {}));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(),
            (Entry{0x32, {0x55, 0x54, 0xFF, 0x00, 0x08, 0x00, 0x08, 0x00, 0x00, 0x62}}));
}

TEST_F(AMBaseboardTest, SavestatesResumeWithTheSameFrames)
{
  for (const char* game_id :
       {"SGGE01", "SHAE01", "SEJE01", "SHJE01", "SLJE01", "SGXE01", "SFXE01", "S00E01"})
  {
    SCOPED_TRACE(game_id);
    CSIDevice_AMBaseboard& device = Make(game_id);
    // Start (0x1000) and A (0x0100) are held and the stick is off centre, so that the switch and
    // analog replies are not just idle values.
    m_pads[0].button = 0x1100;
    m_pads[0].stick_x = 0x33;
    Frame(device, Sub(0x40, JVS("ff", {0xF1, 0x01})));
    // Joins a four-byte wheel packet and a ten-byte wheel command, the forms used by the two kinds
    // of wheel tested above.
    Frame(device, Sub(0x31, {0x84, 0x00, 0x01, 0x05, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0, 0, 0}));
    // Saved before the next packet, while the frame for the last one has been built but not yet
    // returned; a load that lost it would show in the first frame compared.
    std::vector<u8> state = SaveToBuffer([&device](PointerWrap& p) { device.DoState(p); });

    // Three requests in one JVS frame: the switches of two players with two bytes each, eight
    // analog channels, and one output byte.
    const Bytes next = Sub(0x40, JVS("01", {0x20, 0x02, 0x02, 0x22, 0x08, 0x32, 0x01, 0x80}));
    std::vector<Bytes> frames;
    for (const Bytes& packet : {next, Bytes{}, next, Bytes{0x10, 0x00}})
      frames.push_back(Frame(device, packet));

    // This destroys the first device, so its reference must not be used from here on; the frames
    // were copied. The new device has already run a packet, and loading has to replace the state
    // which that left.
    CSIDevice_AMBaseboard& loaded = Make(game_id);
    m_pads[0].button = 0x1100;
    m_pads[0].stick_x = 0x33;
    ASSERT_TRUE(LoadFromBuffer(state, [&loaded](PointerWrap& p) { loaded.DoState(p); }));
    std::vector<Bytes> again;
    // The same four packets in the same order as before. Each returns the frame of its
    // predecessor, so a difference in state shows up one packet later.
    for (const Bytes& packet : {next, Bytes{}, next, Bytes{0x10, 0x00}})
      again.push_back(Frame(loaded, packet));
    EXPECT_EQ(again, frames);
    // Releases the pads before the next game's device runs its first packet.
    m_pads = {};
  }
}
