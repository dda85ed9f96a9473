/*
 * Sends output reports to a bare emulated remote and checks the input reports it answers with,
 * along with its EEPROM, status, log messages and savestate. Replies arrive through a callback and
 * pile up in one list; some come during the output call itself, others when an update period
 * passes. Taking a reply expects exactly one in the list and empties it, so each answer must be
 * consumed before the next request.
 */
#include <algorithm>
#include <array>
#include <cstddef>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Core/HW/WiimoteEmu/Eeprom.h"
#include "Core/HW/WiimoteEmu/WiimoteEmu.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
using Report = std::vector<u8>;

// A bare remote whose input reports the test collects as the Bluetooth connection would.
class WiimoteReportsTest : public testing::Test
{
protected:
  // The header byte is checked and not stored, so index 0 of a collected report is its id. The
  // bytes are copied into a vector that the test owns.
  WiimoteReportsTest()
  {
    m_remote.m_input_callback = [this](u8 header, const u8* report, u32 size)
    {
      EXPECT_EQ(header, 0xA1);
      m_reports.emplace_back(report, report + size);
    };
  }

  // With a wrong number of reports this records a failure, returns the first or an empty one, and
  // still clears the list so that later steps start clean.
  Report Take()
  {
    EXPECT_EQ(m_reports.size(), 1u);
    Report report = m_reports.empty() ? Report{} : m_reports.front();
    m_reports.clear();
    return report;
  }
  void Output(Report report)
  {
    m_remote.OutputData(report.data(), static_cast<u32>(report.size()));
  }
  // Write-data report: space, the three address bytes, then up to 16 bytes.
  void Write(u8 space, u8 a0, u8 a1, u8 a2, std::vector<u8> data, u8 size = 0)
  {
    // The size byte is taken from `data` before it is padded below. A nonzero `size` overrides it,
    // which lets a test declare a false length such as 17. The space sits from bit 2 upwards, so
    // space 1 is sent as 0x04.
    Report report{
        0x16, static_cast<u8>(space << 2), a0, a1, a2, size ? size : static_cast<u8>(data.size())};
    // Padding keeps the report at 22 bytes however few are to be written, so it is not rejected
    // for its length.
    data.resize(16);
    report.insert(report.end(), data.begin(), data.end());
    Output(report);
  }
  // The size goes high byte first: 40 is sent as 0x00, 0x28.
  void Read(u8 space, u8 a0, u8 a1, u8 a2, u16 size)
  {
    Output({0x17, static_cast<u8>(space << 2), a0, a1, a2, static_cast<u8>(size >> 8),
            static_cast<u8>(size)});
  }
  // The acknowledgement's (report id, error code).
  std::pair<u8, u8> Ack()
  {
    const Report ack = Take();
    EXPECT_EQ(ack.size(), 5u);
    EXPECT_EQ(ack[0], 0x22);
    return ack.size() == 5 ? std::pair{ack[3], ack[4]} : std::pair<u8, u8>{};
  }
  // One period with a default snapshot: it sends the next part of a running read, or a data report
  // when no read is active.
  void NextPeriod() { m_remote.Update(WiimoteEmu::InputSnapshot{}); }

  WiimoteEmu::Wiimote m_remote{0, [] { return nullptr; }};
  std::vector<Report> m_reports;
};

TEST_F(WiimoteReportsTest, DefaultEepromHoldsTheCalibrationWithItsChecksums)
{
  const WiimoteEmu::Eeprom& eeprom = m_remote.GetEeprom();
  // 0x55 plus the sum of the bytes before the checksum, written out by hand.
  const std::array<u8, 11> ir{0x7F, 0x5D, 0x03, 0x80, 0x5D, 0x80, 0xA2, 0xB8, 0x7F, 0xA2, 0x0C};
  // The accelerometer bytes before the checksum add up to 846; with 0x55 that is 931, which is
  // 0xA3 modulo 256.
  const std::array<u8, 10> accel{0x80, 0x80, 0x80, 0x00, 0x9A, 0x9A, 0x9A, 0x00, 0x00, 0xA3};
  // Each block is stored twice in a row: the 11-byte one at 0x00 and 0x0B, the 10-byte one at 0x16
  // and 0x20.
  for (std::size_t copy : {0u, 1u})
  {
    EXPECT_TRUE(std::equal(ir.begin(), ir.end(), eeprom.begin() + copy * ir.size()));
    EXPECT_TRUE(
        std::equal(accel.begin(), accel.end(), eeprom.begin() + 0x16 + copy * accel.size()));
  }
  const std::array<u8, 24> tail{0x00, 0x00, 0x00, 0xFF, 0x11, 0xEE, 0x00, 0x00,
                                0x33, 0xCC, 0x44, 0xBB, 0x00, 0x00, 0x66, 0x99,
                                0x77, 0x88, 0x00, 0x00, 0x2B, 0x01, 0xE8, 0x13};
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), eeprom.begin() + 0x16D0));
  // Bytes cannot be negative, so if the whole image adds up to no more than the known blocks, the
  // rest must be zero.
  const unsigned int total = std::accumulate(eeprom.begin(), eeprom.end(), 0u);
  const unsigned int blocks = 2 * (std::accumulate(ir.begin(), ir.end(), 0u) +
                                   std::accumulate(accel.begin(), accel.end(), 0u)) +
                              std::accumulate(tail.begin(), tail.end(), 0u);
  EXPECT_EQ(total, blocks) << "every other byte is zero";
}

TEST_F(WiimoteReportsTest, LongEepromReadsTakeOnePeriodPerSixteenBytes)
{
  // 40 bytes split into 16, 16 and 8. The first part is answered at once and each further part
  // takes a period.
  Read(0, 0, 0x00, 0x00, 40);
  std::vector<Report> replies{Take()};
  NextPeriod();
  replies.push_back(Take());
  NextPeriod();
  replies.push_back(Take());
  NextPeriod();
  ASSERT_EQ(Take()[0], 0x30) << "the read is over: data reports again";

  // The high nibble is the byte count minus one and the low nibble the error code: 0xF0 is 16
  // bytes without error, 0x70 is 8. The second number is the address of the part.
  const std::array<std::pair<u8, u16>, 3> expected{
      {{0xF0, 0x0000}, {0xF0, 0x0010}, {0x70, 0x0020}}};
  for (std::size_t i = 0; i < replies.size(); ++i)
  {
    ASSERT_EQ(replies[i].size(), 22u);
    EXPECT_EQ(replies[i][0], 0x21);
    EXPECT_EQ(replies[i][3], expected[i].first);
    EXPECT_EQ((replies[i][4] << 8) | replies[i][5], expected[i].second);
    const u16 address = expected[i].second;
    const std::size_t count = (expected[i].first >> 4) + 1;
    // The data field is 16 bytes long in each reply, with zeros after the valid ones.
    for (std::size_t j = 0; j < 16; ++j)
      EXPECT_EQ(replies[i][6 + j], j < count ? m_remote.GetEeprom()[address + j] : 0) << j;
  }
}

TEST_F(WiimoteReportsTest, MemoryAccessOutsideItsBoundsAnswersWithTheErrorCode)
{
  // (description, read space, slave or high address byte, address, size, size-and-error byte).
  struct ReadCase
  {
    const char* what;
    u8 space, a0, a1, a2;
    u16 size;
    u8 answer;
  };
  // Error 8 stands for a bad EEPROM access, 7 for a failed bus access and 6 for the invalid space.
  // The upper nibble is 0xF whatever size was asked. 0x16F8 + 9 = 0x1701 ends one byte too far, as
  // the EEPROM stops at 0x16FF. Slave addresses are sent shifted left by one.
  const std::array<ReadCase, 7> reads{{
      {"one byte at the EEPROM's end", 0, 0, 0x17, 0x00, 1, 0xF8},
      {"across the EEPROM's end", 0, 0, 0x16, 0xF8, 9, 0xF8},
      {"no device at I2C slave 0x30", 1, 0x30 << 1, 0, 0, 4, 0xF7},
      {"the EEPROM over the bus", 2, 0x50 << 1, 0, 0, 4, 0xF8},
      {"the camera while it is off", 1, 0x58 << 1, 0, 0x30, 1, 0xF7},
      {"the invalid space", 3, 0, 0, 0, 4, 0xF6},
      {"past the speaker's last register", 1, 0x51 << 1, 0, 0xFC, 8, 0xF7},
  }};
  for (const ReadCase& c : reads)
  {
    Read(c.space, c.a0, c.a1, c.a2, c.size);
    const Report reply = Take();
    ASSERT_EQ(reply.size(), 22u) << c.what;
    EXPECT_EQ(reply[3], c.answer) << c.what;
    // A data report in the next period shows that the failed read left nothing pending.
    NextPeriod();
    EXPECT_EQ(Take()[0], 0x30) << c.what << ": the request ended";
  }

  Write(0, 0, 0x16, 0xF0, std::vector<u8>(16, 0x5A));
  EXPECT_EQ(Ack(), (std::pair<u8, u8>{0x16, 0})) << "up to the end is inside";
  EXPECT_EQ(m_remote.GetEeprom()[0x16FF], 0x5A);
  // One byte higher than the write before, so it would end at 0x1701. It is refused as a whole,
  // and 0x16F1 keeps the 0x5A written above.
  Write(0, 0, 0x16, 0xF1, std::vector<u8>(16, 0xA5));
  EXPECT_EQ(Ack(), (std::pair<u8, u8>{0x16, 8}));
  EXPECT_EQ(m_remote.GetEeprom()[0x16F1], 0x5A) << "nothing written";
  Write(1, 0x30 << 1, 0, 0, {1, 2, 3});
  EXPECT_EQ(Ack(), (std::pair<u8, u8>{0x16, 7}));
  Write(1, 0x51 << 1, 0, 0xF8, std::vector<u8>(16, 1));
  EXPECT_EQ(Ack(), (std::pair<u8, u8>{0x16, 7})) << "the register file ends at 0xFF";
  // Slave 0x50 is the EEPROM, which answers 8 over the bus, unlike the absent slave 0x30 with its
  // 7.
  Write(1, 0x50 << 1, 0, 0, {1});
  EXPECT_EQ(Ack(), (std::pair<u8, u8>{0x16, 8}));
  Write(3, 0, 0, 0, {1});
  EXPECT_EQ(Ack(), (std::pair<u8, u8>{0x16, 6}));
  // The speaker's registers take a write, and read back over the bus.
  Write(1, 0x51 << 1, 0, 0x05, {0x40});
  EXPECT_EQ(Ack(), (std::pair<u8, u8>{0x16, 0}));
  Read(1, 0x51 << 1, 0, 0x05, 1);
  const Report reply = Take();
  // A high nibble of 0 means one byte and a low nibble of 0 no error; the data starts at index 6.
  EXPECT_EQ(reply[3], 0x00);
  EXPECT_EQ(reply[6], 0x40);
}

TEST_F(WiimoteReportsTest, BadOutputReportsAreDroppedWithTheirMessage)
{
  LogCapture log{"Wiimote"};
  AlertRecorder alerts;
  // A read asked while another runs is refused with "busy", and the first goes on.
  Read(0, 0, 0, 0, 32);
  m_reports.clear();
  Read(0, 0, 0, 0x40, 4);
  EXPECT_EQ(Ack(), (std::pair<u8, u8>{0x17, 4}));
  NextPeriod();
  EXPECT_EQ(Take()[5], 0x10) << "the first read's second part";

  // The first three reports are too short for their ids. The next declares 17 bytes, the speaker
  // report declares 21 in its upper five bits where 20 fit, and the last asks for mode 0x38.
  Output({0x16, 0x00, 0x00, 0x00, 0x10, 0x04});
  Output({0x17, 0x00, 0x00});
  Output({0x12, 0x00});
  Write(0, 0, 0, 0, std::vector<u8>(16, 1), 17);
  Report speaker(22);
  speaker[0] = 0x18;
  speaker[1] = 21 << 3;
  Output(speaker);
  Output({0x12, 0x00, 0x38});
  EXPECT_TRUE(m_reports.empty()) << "none of them is answered";
  EXPECT_EQ(m_remote.GetReportingMode(), 0x30);
  // The refused write of ones was aimed at address 0, where the calibration still begins with
  // 0x7F.
  EXPECT_EQ(m_remote.GetEeprom()[0], 0x7F);

  Output({0x55, 0x01});
  EXPECT_TRUE(m_remote.IsRumbling()) << "the rumble bit counts before the id";
  Output({0x55, 0x01});
  Output({0x56, 0x01});
  EXPECT_TRUE(m_reports.empty());
  EXPECT_TRUE(alerts.texts().empty()) << "guest reports raise no alert";
  // With no byte after the id there is no rumble bit to read, so the rumble stays on.
  Output({0x10});
  EXPECT_TRUE(m_remote.IsRumbling());

  EXPECT_EQ(log.Count("HidOutputReport: Unknown report ID 0x55"), 1u) << "once for each id";
  EXPECT_EQ(log.Count("HidOutputReport: Unknown report ID 0x56"), 1u);

  // The logged size leaves out the id byte: six bytes were sent for 0x16.
  EXPECT_EQ(log.Count("InvokeHandler: report: 0x16 invalid size: 5"), 1u);
  EXPECT_EQ(log.Count("InvokeHandler: report: 0x17 invalid size: 2"), 1u);
  EXPECT_EQ(log.Count("InvokeHandler: report: 0x12 invalid size: 1"), 1u);
  EXPECT_EQ(log.Count("WriteData: invalid size: 17"), 1u);
  EXPECT_EQ(log.Count("Bad speaker data length: 21"), 1u);
  EXPECT_EQ(log.Count("Game requested invalid report mode: 0x38"), 1u);
  EXPECT_EQ(log.Count("OutputData: zero sized report"), 1u);
}

// Every output report at its minimum size, with and without the acknowledgement bit, and one
// byte short of it.
TEST_F(WiimoteReportsTest, EachOutputReportAtItsMinimumSizeAndOneShort)
{
  // The payload at the minimum size with bit 1 (acknowledge) set, and the input report id that
  // answers it with and without that bit (0: none).
  struct Row
  {
    u8 id;
    Report payload;
    u8 answer_with_ack;
    u8 answer_without_ack;
  };
  // Writes the single byte 0x77 to EEPROM address 0x40, which is checked once all rows have run.
  Report write(21, 0);
  write[0] = 0x02;
  write[3] = 0x40;
  write[4] = 1;
  write[5] = 0x77;
  Report speaker(21, 0);
  speaker[0] = (1 << 3) | 0x02;
  // The status request, the write and the read are answered whatever the bit says, while 0x10 and
  // 0x18 get no answer even with it set. The other rows follow the bit.
  const std::array<Row, 11> rows{{
      {0x10, {0x02}, 0, 0},
      {0x11, {0x12}, 0x22, 0},
      {0x12, {0x02, 0x31}, 0x22, 0},
      {0x13, {0x06}, 0x22, 0},
      {0x14, {0x06}, 0x22, 0},
      {0x15, {0x02}, 0x20, 0x20},
      {0x16, write, 0x22, 0x22},
      {0x17, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, 0x21, 0x21},
      {0x18, speaker, 0, 0},
      {0x19, {0x06}, 0x22, 0},
      {0x1a, {0x06}, 0x22, 0},
  }};
  for (const Row& row : rows)
  {
    SCOPED_TRACE(testing::Message() << "report 0x" << std::hex << int(row.id));
    const auto do_state = [this](PointerWrap& p) { m_remote.DoState(p); };
    // The complete state is compared around the short report, so a change made before the size
    // check would show.
    const std::vector<u8> before = SaveToBuffer(do_state);
    {
      LogCapture log{"Wiimote"};
      Report short_report{row.id};
      short_report.insert(short_report.end(), row.payload.begin(), row.payload.end() - 1);
      Output(short_report);
      EXPECT_TRUE(m_reports.empty());
      // A one-byte payload cut by one leaves just the id, which is caught earlier and logged with
      // a different message.
      const std::string message =
          row.payload.size() == 1 ? std::string("OutputData: zero sized report")
                                  : fmt::format("InvokeHandler: report: {:#04x} invalid size: {}",
                                                row.id, row.payload.size() - 1);
      EXPECT_EQ(log.Count(message), 1u) << message;
    }
    EXPECT_EQ(SaveToBuffer(do_state), before) << "a short report changes nothing";

    for (const bool ack : {true, false})
    {
      Report report{row.id};
      report.insert(report.end(), row.payload.begin(), row.payload.end());
      // The flags are in the first payload byte, at index 1 after the id. Clearing bit 1 keeps the
      // rest of the request the same.
      if (!ack)
        report[1] &= ~0x02;
      Output(report);
      const u8 answer = ack ? row.answer_with_ack : row.answer_without_ack;
      if (answer == 0)
      {
        EXPECT_TRUE(m_reports.empty()) << "ack bit " << ack;
        m_reports.clear();
        continue;
      }
      // The read row asks for one byte, so a single reply completes it and no read runs on into
      // the next row.
      const Report reply = Take();
      ASSERT_FALSE(reply.empty());
      EXPECT_EQ(reply[0], answer) << "ack bit " << ack;
      if (answer == 0x22)
      {
        EXPECT_EQ(reply, (Report{0x22, 0x00, 0x00, row.id, 0x00})) << "ack bit " << ack;
      }
    }
  }
  // The rows act on one remote and add up, so the final mode, EEPROM byte and status reflect all
  // of them.
  EXPECT_EQ(m_remote.GetReportingMode(), 0x31);
  EXPECT_EQ(m_remote.GetEeprom()[0x40], 0x77);
  Output({0x15, 0x00});
  const Report status = Take();
  ASSERT_EQ(status.size(), 7u);
  EXPECT_EQ(status[3], 0x10 | 0x08 | 0x04) << "LED 1, the camera and the speaker on";
}

TEST_F(WiimoteReportsTest, OnlyTheDataReportModesAreTaken)
{
  const std::array<u8, 11> modes{0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x3d, 0x3e, 0x3f};
  for (unsigned int mode = 0; mode < 0x100; ++mode)
  {
    const bool valid = std::find(modes.begin(), modes.end(), mode) != modes.end();
    // Accepted modes change the remote as the loop goes on, so a refusal is measured against the
    // mode before it: 0x38 must leave 0x37.
    const u8 before = m_remote.GetReportingMode();
    // Bit 1 asks for an acknowledgement; an invalid mode gets none all the same.
    Output({0x12, 0x06, static_cast<u8>(mode)});
    if (valid)
    {
      EXPECT_EQ(Ack(), (std::pair<u8, u8>{0x12, 0})) << mode;
      EXPECT_EQ(m_remote.GetReportingMode(), mode);
    }
    else
    {
      EXPECT_TRUE(m_reports.empty()) << mode;
      m_reports.clear();
      EXPECT_EQ(m_remote.GetReportingMode(), before) << mode;
    }
  }
}

TEST_F(WiimoteReportsTest, WritesOfNoBytesOrTooManyAreRefusedAndAWriteDuringAReadIsDone)
{
  for (const u8 size : {0, 17})
  {
    LogCapture log{"Wiimote"};
    // Built by hand because Write treats a size of 0 as "use the data's size". The report has its
    // full 22 bytes, so the size field alone is at fault.
    Report report{0x16, 0x00, 0x00, 0x00, 0x40, size};
    report.resize(report.size() + 16, 0x33);
    Output(report);
    EXPECT_TRUE(m_reports.empty()) << int(size);
    EXPECT_EQ(log.Count(fmt::format("WriteData: invalid size: {}", size)), 1u);
  }
  EXPECT_NE(m_remote.GetEeprom()[0x40], 0x33);

  Read(0, 0, 0x00, 0x00, 32);
  EXPECT_EQ(Take()[0], 0x21);
  {
    LogCapture log{"Wiimote"};
    // Address 0x18 lies in the second part of the read, which has not been sent yet.
    Write(0, 0, 0x00, 0x18, {0x5A});
    EXPECT_EQ(Ack(), (std::pair<u8, u8>{0x16, 0}));
    EXPECT_EQ(log.Count("WriteData: write during active read request."), 1u);
  }
  NextPeriod();
  const Report second = Take();
  ASSERT_EQ(second.size(), 22u);
  EXPECT_EQ((second[4] << 8) | second[5], 0x10) << "the read goes on";
  // The second part starts at 0x10, so 0x18 is its byte 8, after six bytes of header. The data is
  // therefore fetched when a part is sent, not when the read is requested.
  EXPECT_EQ(second[6 + 8], 0x5A) << "and sees the write";
}

TEST_F(WiimoteReportsTest, AcknowledgementsOnlyWhenAsked)
{
  Output({0x11, 0x20});
  Output({0x14, 0x04});
  EXPECT_TRUE(m_reports.empty());
  Output({0x11, 0x12});
  EXPECT_EQ(Ack(), (std::pair<u8, u8>{0x11, 0}));
  // The LED bits are replaced, not combined: the 0x20 set by the first report is gone.
  EXPECT_EQ(m_remote.GetLEDs(), 0x10);
  // A status request is answered without the acknowledge bit.
  Output({0x15, 0x00});
  const Report status = Take();
  ASSERT_EQ(status.size(), 7u);
  EXPECT_EQ(status[0], 0x20);
  EXPECT_EQ(status[3], 0x10 | 0x04) << "LED 1, speaker on, no extension, battery not low";
  EXPECT_EQ(status[6], 100) << "the default battery setting, 95 %";
}
} // namespace
