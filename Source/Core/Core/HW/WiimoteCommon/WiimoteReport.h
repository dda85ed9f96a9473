#pragma once

#include <array>
#include <cstddef>

#include "Common/CommonTypes.h"

namespace WiimoteCommon
{
// The HID transaction headers in front of a report on the Bluetooth interrupt channel.
constexpr u8 kHidInputHeader = 0xA1;
constexpr u8 kHidOutputHeader = 0xA2;

// The output reports a console sends to a remote.
enum class OutputReportID : u8
{
  Rumble = 0x10,
  LED = 0x11,
  ReportMode = 0x12,
  IRLogicEnable = 0x13,
  SpeakerEnable = 0x14,
  RequestStatus = 0x15,
  WriteData = 0x16,
  ReadData = 0x17,
  SpeakerData = 0x18,
  SpeakerMute = 0x19,
  IRLogicEnable2 = 0x1A,
};

constexpr u8 kFirstOutputReportID = 0x10;
// The payload bytes after the id an output report needs at least, from id 0x10 on.
constexpr std::array<u8, 11> kOutputReportMinPayload{1, 1, 2, 1, 1, 1, 21, 6, 21, 1, 1};

// 0 for an id that is no output report.
constexpr std::size_t OutputReportMinPayload(u8 id)
{
  const unsigned int index = id - kFirstOutputReportID;
  return id >= kFirstOutputReportID && index < kOutputReportMinPayload.size()
             ? kOutputReportMinPayload[index]
             : 0;
}

// Bits of the first payload byte of every output report; the last two in the enable reports.
constexpr u8 kOutputRumbleBit = 0x01;
constexpr u8 kOutputAckBit = 0x02;
constexpr u8 kOutputEnableBit = 0x04;

enum class InputReportID : u8
{
  Status = 0x20,
  ReadDataReply = 0x21,
  Ack = 0x22,
  ReportCore = 0x30,
  ReportCoreAccel = 0x31,
  ReportCoreExt8 = 0x32,
  ReportCoreAccelIR12 = 0x33,
  ReportCoreExt19 = 0x34,
  ReportCoreAccelExt16 = 0x35,
  ReportCoreIR10Ext9 = 0x36,
  ReportCoreAccelIR10Ext6 = 0x37,
  ReportExt21 = 0x3D,
  ReportInterleave1 = 0x3E,
  ReportInterleave2 = 0x3F,
};

// The remote's buttons in the core buttons word (its low byte first on the wire).
constexpr u16 kCoreButtonMask = 0x9F1F;

enum class ErrorCode : u8
{
  Success = 0,
  Busy = 4,
  InvalidSpace = 6,
  Nack = 7,
  InvalidAddress = 8,
};

// Bits 2-3 of the first payload byte of the read and write reports.
enum class AddressSpace : u8
{
  EEPROM = 0,
  I2CBus = 1,
  I2CBusAlt = 2,
  Invalid = 3,
};

#pragma pack(push, 1)
// Flags of the status body.
constexpr u8 kStatusBatteryLow = 0x01;
constexpr u8 kStatusExtension = 0x02;
constexpr u8 kStatusSpeaker = 0x04;
constexpr u8 kStatusIR = 0x08;
constexpr u8 kStatusLEDShift = 4;

struct InputReportStatus
{
  u16 buttons;
  u8 flags;
  std::array<u8, 2> zero;
  u8 battery;
};
static_assert(sizeof(InputReportStatus) == 6);

struct InputReportAck
{
  u16 buttons;
  u8 rpt_id;
  u8 error_code;
};
static_assert(sizeof(InputReportAck) == 4);

struct InputReportReadDataReply
{
  static constexpr std::size_t kMaxData = 16;

  u16 buttons;
  // (bytes in this reply - 1) in bits 4-7, the error code in bits 0-3.
  u8 size_minus_one_and_error;
  // Big-endian.
  std::array<u8, 2> address;
  std::array<u8, kMaxData> data;
};
static_assert(sizeof(InputReportReadDataReply) == 21);

// The bodies of output reports 0x16, 0x17 and 0x18.
struct OutputReportWriteData
{
  static constexpr std::size_t kMaxData = 16;

  // Rumble in bit 0, the address space in bits 2-3.
  u8 space_and_rumble;
  // Big-endian: the I2C slave address (shifted left by one) and the register, or the EEPROM's
  // three address bytes.
  std::array<u8, 3> address;
  u8 size;
  std::array<u8, kMaxData> data;
};
static_assert(sizeof(OutputReportWriteData) == 21);

struct OutputReportReadData
{
  u8 space_and_rumble;
  std::array<u8, 3> address;
  // Big-endian.
  std::array<u8, 2> size;
};
static_assert(sizeof(OutputReportReadData) == 6);

struct OutputReportSpeakerData
{
  static constexpr std::size_t kMaxData = 20;

  // Rumble in bit 0, the data length in bits 3-7.
  u8 length_and_rumble;
  std::array<u8, kMaxData> data;
};
static_assert(sizeof(OutputReportSpeakerData) == 21);
#pragma pack(pop)

constexpr AddressSpace GetAddressSpace(u8 first_payload_byte)
{
  return static_cast<AddressSpace>((first_payload_byte >> 2) & 3);
}
} // namespace WiimoteCommon
