/*
 * Drives the serial interface through its memory-mapped registers as a guest would, and checks
 * status bits, interrupts, transfers, device changes and savestates. A test starts a buffer
 * transfer by writing the communication control register, or polls the ports with UpdateDevices,
 * then reads the outcome back through registers. Reading an input register clears its new-input
 * bit and writing ones clears error bits, so the order of the expectations is part of what is
 * tested. The last tests call the device factory and the identifier and link-timing helpers
 * directly.
 */
#include <vector>

#include <gtest/gtest.h>

#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/SI/SI.h"
#include "Core/HW/SI/SI_Device.h"
#include "Core/HW/SystemTimers.h"
#include "TestSupport/HW/BlockFixture.h"
#include "TestSupport/LogCapture.h"

namespace
{
constexpr u32 kBase = 0x0C006400;
constexpr u32 kComCSR = kBase + 0x34;
constexpr u32 kStatus = kBase + 0x38;
constexpr u32 kBuffer = kBase + 0x80;
// The no-response error bits of the three empty ports after a poll.
constexpr u32 kEmptyPortsNoResponse = 0x00080808;

using SerialInterface::SerialInterfaceManager;

class SITest : public BlockFixture
{
protected:
  u32 Read32(u32 address) { return Read<u32>(address); }
  void Write32(u32 address, u32 value) { Write<u32>(address, value); }

  // A buffer transfer on a channel: output and input lengths in bytes (0 = 128).
  void Transfer(u32 channel, u32 out_length, u32 in_length)
  {
    // Bit 0 starts the transfer, so the buffer must be filled before this single write.
    // Transfer(3, 1, 10) puts 0x00010A07 beside the interrupt mask: 1 byte out, 10 back, channel 3
    // shifted to 6, and the start bit.
    Write32(kComCSR, SerialInterfaceManager::kTcIntMask | (out_length << 16) | (in_length << 8) |
                         (channel << 1) | 1);
  }

  SerialInterfaceManager& m_si = m_system.GetSerialInterface();
};
} // namespace

TEST_F(SITest, RegistersFollowTheirWriteRules)
{
  LogCapture log({"MI", "SI"});
  m_si.UpdateDevices();
  // The rows depend on their order. The status row needs the poll above, and the word at 0x7C must
  // hold 0x01020304 before the halfword at 0x7E makes it 0x0102A0B0. Clearing errors with
  // 0x0F0F0F0F covers 0x00080808 but not bit 29, so 0x20000000 stays. The control row leaves bit 0
  // clear so that no transfer starts.
  const RegisterCase cases[] = {
      {"channel 0 output is direct", kBase + 0x00, 32, true, 0x00400300, 0x00400300},
      {"channel 3 output, stride 12", kBase + 0x24, 32, true, 0x12345678, 0x12345678},
      {"poll register", kBase + 0x30, 32, true, 0x00F7FFFF, 0x00F7FFFF},
      {"the poll left channel 0's new-input bit and the empty ports' no-response bits", kStatus, 32,
       false, 0, 0x20000000 | kEmptyPortsNoResponse},
      {"communication control keeps only its fields; RDSTINT follows the status", kComCSR, 32, true,
       0xFFFFFFFE, 0x587F7F06},
      {"status error bits are write-one-to-clear", kStatus, 32, true, 0x0F0F0F0F, 0x20000000},
      {"EXI clock lock", kBase + 0x3C, 32, true, 0x80000000, 0x80000000},
      {"buffer word, big-endian", kBuffer + 0x7C, 32, true, 0x01020304, 0x01020304},
      {"buffer halfword", kBuffer + 0x7E, 16, true, 0xA0B0, 0xA0B0},
      {"the halfword landed in the word", kBuffer + 0x7C, 32, false, 0, 0x0102A0B0},
      {"channel registers have no 16-bit form", kBase + 0x00, 16, false, 0, 0},
  };
  CheckRegisters(cases);
  EXPECT_TRUE(log.Contains("Trying to read 16 bits from an invalid MMIO (addr=0c006400)"));
}

TEST_F(SITest, PollFillsTheInputRegistersWithANeutralPad)
{
  // The words expected below hold only with a controller in port 0 and an empty port 1, so other
  // defaults stop the test here.
  ASSERT_EQ(m_si.GetDeviceType(0), SerialInterface::SIDEVICE_GC_CONTROLLER);
  ASSERT_EQ(m_si.GetDeviceType(1), SerialInterface::SIDEVICE_NONE);
  // The interrupt for new input needs this mask; bit 0 stays clear, so no transfer runs.
  Write32(kComCSR, SerialInterfaceManager::kRdstIntMask);
  m_si.UpdateDevices();

  // Status gives each channel one byte, channel 0 at the top: 0x20 marks new input and 0x08 no
  // response.
  EXPECT_EQ(Read32(kStatus), 0x20000000u | kEmptyPortsNoResponse);
  EXPECT_TRUE(InterruptRaised(ProcessorInterface::INT_CAUSE_SI));
  EXPECT_EQ(Read32(kBase + 0x04), 0x00808080u) << "use-origin set, sticks centred";
  EXPECT_EQ(Read32(kStatus), kEmptyPortsNoResponse) << "reading the input clears the new-input bit";
  EXPECT_FALSE(InterruptRaised(ProcessorInterface::INT_CAUSE_SI));
  EXPECT_EQ(Read32(kBase + 0x08), 0x80800000u);
  EXPECT_EQ(Read32(kBase + 0x10), 0xC0000000u) << "empty port: error status and latch";

  // Reading one channel's input clears only that channel's bit.
  m_si.ChangeDevice(SerialInterface::SIDEVICE_GC_CONTROLLER, 2);
  m_si.UpdateDevices();
  // Channel 2 now has new input (0x00002000), yet its no-response bit from the first poll is still
  // there, because an error bit stays until a one is written to it.
  EXPECT_EQ(Read32(kStatus), 0x20002000u | kEmptyPortsNoResponse);
  // Read for its side effect: channel registers are 12 bytes apart, so channel 2's first input
  // word is at 2 * 12 + 4 = 0x1C.
  Read32(kBase + 0x1C);
  EXPECT_EQ(Read32(kStatus), 0x20000000u | kEmptyPortsNoResponse);
}

TEST_F(SITest, BufferTransfersAnswerOrReportNoResponse)
{
  LogCapture log({"SI"});
  // Identify the controller: one command byte out, three bytes back.
  Write32(kBuffer, 0x00000000);
  Transfer(0, 1, 3);
  // Only the three reply bytes are compared; the shift drops the fourth byte of the word, which
  // the reply does not cover.
  EXPECT_EQ(Read32(kBuffer) >> 8, 0x090000u);
  EXPECT_EQ(Read32(kComCSR) & 1, 0u) << "transfer done";
  EXPECT_NE(Read32(kComCSR) & SerialInterfaceManager::kTcInt, 0u);
  EXPECT_TRUE(InterruptRaised(ProcessorInterface::INT_CAUSE_SI));
  Write32(kComCSR, SerialInterfaceManager::kTcInt);
  EXPECT_FALSE(InterruptRaised(ProcessorInterface::INT_CAUSE_SI)) << "TCINT is write-one-to-clear";

  // The origin: ten bytes; an input length of 0 expects 128 and the mismatch is only logged.
  Write32(kBuffer, 0x41000000);
  Transfer(0, 1, 0);
  EXPECT_EQ(Read32(kBuffer), 0x00008080u) << "a zero button word, then the centred stick";
  EXPECT_TRUE(
      log.Contains("RunSIBuffer: expected_response_length(128) != actual_response_length(10)"));

  // An empty port does not answer.
  Transfer(1, 1, 3);
  // The failure shows in two registers: the error bit in communication control, and channel 1's
  // own byte in the status, which the mask 0x00FF0000 picks out.
  EXPECT_NE(Read32(kComCSR) & SerialInterfaceManager::kComErr, 0u);
  EXPECT_EQ(Read32(kStatus) & 0x00FF0000, 0x00080000u) << "channel 1 NOREP";
  Write32(kStatus, 0x00080000);
  EXPECT_EQ(Read32(kStatus) & 0x00FF0000, 0u);
  Transfer(0, 1, 3);
  EXPECT_EQ(Read32(kComCSR) & SerialInterfaceManager::kComErr, 0u)
      << "the next completed transfer clears the error";
}

TEST_F(SITest, DeviceChangeRemovesFirstAndInsertsASecondLater)
{
  m_si.ChangeDevice(SerialInterface::SIDEVICE_GC_CONTROLLER, 1);
  m_si.UpdateDevices();
  EXPECT_EQ(m_si.GetDeviceType(1), SerialInterface::SIDEVICE_GC_CONTROLLER)
      << "an empty port takes the device at once";

  m_si.ChangeDevice(SerialInterface::SIDEVICE_GC_STEERING, 0);
  m_si.UpdateDevices();
  EXPECT_EQ(m_si.GetDeviceType(0), SerialInterface::SIDEVICE_NONE);
  const s64 second = m_system.GetSystemTimers().GetTicksPerSecond();
  // The two advances fall on either side of the one-second mark, 100000 ticks before it and 100000
  // after it, so a wrong delay fails one of the two checks.
  AdvanceTicks(second - 100000);
  m_si.UpdateDevices();
  EXPECT_EQ(m_si.GetDeviceType(0), SerialInterface::SIDEVICE_NONE) << "still out";
  AdvanceTicks(200000);
  m_si.UpdateDevices();
  EXPECT_EQ(m_si.GetDeviceType(0), SerialInterface::SIDEVICE_GC_STEERING);
}

TEST_F(SITest, SavestateRoundTripsAndRestoresTheDevices)
{
  m_si.ChangeDevice(SerialInterface::SIDEVICE_GC_CONTROLLER, 3);
  m_si.UpdateDevices();
  Write32(kBuffer, 0x41000000);
  // Runs the ten-byte origin command on port 3, so that the device has an origin to carry through
  // the state.
  Transfer(3, 1, 10);
  m_si.UpdateDevices();
  std::vector<u8> saved = ExpectRoundTrip(m_si);

  // Emptying the port first means that the load has to create the controller again, not just fill
  // in one that is already there.
  m_si.SetDevice(3, SerialInterface::CreateSIDevice(m_system, SerialInterface::SIDEVICE_NONE, 3));
  ASSERT_TRUE(LoadFromBuffer(saved, [this](PointerWrap& p) { m_si.DoState(p); }));
  EXPECT_EQ(m_si.GetDeviceType(3), SerialInterface::SIDEVICE_GC_CONTROLLER);
  EXPECT_EQ(SaveToBuffer([this](PointerWrap& p) { m_si.DoState(p); }), saved)
      << "the new device took the saved origin";
}

TEST_F(SITest, TheFactoryGivesAnEmptyPortForTypesWithoutADevice)
{
  for (const int type : {0, 1, 4, 14, -1, 13})
  {
    // Type 13 alone may raise the alert, so texts from an earlier type must not be left over.
    m_alerts.clear();
    const auto device = SerialInterface::CreateSIDevice(
        m_system, static_cast<SerialInterface::SIDeviceType>(type), 1);
    EXPECT_EQ(m_alerts.Saw("This build does not support emulated GBA controllers"), type == 13);
    // An empty port returns -1 and leaves the caller's buffer as it was; likewise a poll reports
    // no response and keeps both words.
    std::vector<u8> buffer{0x00, 0x11, 0x22};
    EXPECT_EQ(device->RunBuffer(buffer.data(), 3), -1) << type;
    EXPECT_EQ(buffer, (std::vector<u8>{0x00, 0x11, 0x22}));
    u32 hi = 0x12345678, lo = 0x9ABCDEF0;
    EXPECT_EQ(device->GetData(hi, lo), SerialInterface::PollResult::NoResponse);
    EXPECT_EQ(hi, 0x12345678u);
    EXPECT_EQ(lo, 0x9ABCDEF0u);
  }

  // The accepted types are 6 and 8 to 12, with 7 as a gap. Type 11, the AM baseboard, counts as a
  // controller too.
  const std::pair<int, bool> controllers[] = {{5, false}, {6, true},  {7, false},
                                              {8, true},  {9, true},  {10, true},
                                              {11, true}, {12, true}, {13, false}};
  for (const auto& [type, is_controller] : controllers)
  {
    EXPECT_EQ(
        SerialInterface::SIDevice_IsGCController(static_cast<SerialInterface::SIDeviceType>(type)),
        is_controller)
        << type;
  }
}

TEST_F(SITest, IdentifierRepliesAndLinkTransferTimes)
{
  // The marker 0x5A shows that just three bytes are written: the identifier's low byte is dropped.
  u8 buffer[4] = {0, 0, 0, 0x5A};
  EXPECT_EQ(SerialInterface::WriteIdResponse(0x09000300, buffer), 3);
  EXPECT_EQ(buffer[0], 0x09);
  EXPECT_EQ(buffer[1], 0x00);
  EXPECT_EQ(buffer[2], 0x03);
  EXPECT_EQ(buffer[3], 0x5A);

  const SystemTimers::SystemTimersManager& timers = m_system.GetSystemTimers();
  ASSERT_EQ(timers.GetTicksPerSecond(), 486000000u);
  // These counts hold for the 486 MHz clock asserted above. They differ in steps of 15552 cycles,
  // or 32 microseconds: 0x14 takes two steps more than 0x00, 0x15 three more, and 0x42 three
  // fewer.
  const std::pair<u8, int> cases[] = {
      {0x00, 76059}, {0xFF, 76059}, {0x14, 107163}, {0x15, 122715}, {0x42, 29403}};
  for (const auto& [command, cycles] : cases)
    EXPECT_EQ(SerialInterface::GBALinkTransferCycles(timers, command), cycles) << int{command};
}
