// The emulated remote's side of the HID reports: the console's output reports, memory reads and
// writes over the EEPROM and the I2C bus, and the input reports of each input period.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "Common/Logging/Log.h"
#include "Common/Swap.h"
#include "Core/Core.h"
#include "Core/HW/WiimoteCommon/DataReportManipulator.h"
#include "Core/HW/WiimoteEmu/WiimoteEmu.h"
#include "InputCommon/EmulatedControllers/Attachments.h"

namespace WiimoteEmu
{
namespace
{
using WiimoteCommon::AddressSpace;
using WiimoteCommon::ErrorCode;
using WiimoteCommon::InputReportID;
using WiimoteCommon::OutputReportID;

// SendDataReport sizes its buffer with this plus one byte for the report id, so the data size of a
// mode must not exceed it.
constexpr std::size_t kMaxDataReportPayload = 21;
// A full battery, lroundf((1.0f + 0.013f) / 2.46f * 255): what every participant of a
// deterministic run reports.
constexpr u8 kDeterministicBatteryLevel = 105;
// SendStatus raises the low flag below this value. By BatteryLevel's formula a 29 percent setting
// gives 31 and sets the flag, while 30 percent gives 32 and does not.
constexpr u8 kBatteryLowLevel = 0x20;
// The largest speaker data count the report's first byte may give (bits 3-7, below 168).
constexpr u8 kSpeakerDataLimit = 168;
// Goes in the high nibble of a failed read reply. A successful 16-byte reply has the same high
// nibble, so the error code in the low nibble tells the two apart.
constexpr u8 kReadReplyEndOfRequest = 0xF;

// The high byte comes first on the wire: {0x01, 0x20} gives 0x0120, which is 288.
u16 BigEndian16(const std::array<u8, 2>& bytes)
{
  return static_cast<u16>((bytes[0] << 8) | bytes[1]);
}

bool IsI2CSpace(AddressSpace space)
{
  return space == AddressSpace::I2CBus || space == AddressSpace::I2CBusAlt;
}

// The enable reports: bit 2 of their byte is the value.
bool EnableBit(const u8* payload)
{
  return (payload[0] & WiimoteCommon::kOutputEnableBit) != 0;
}

void SetFlag(u8& flags, u8 flag, bool on)
{
  flags = static_cast<u8>(on ? flags | flag : flags & ~flag);
}
} // namespace

// The first byte is the report id and the rest is its payload. At least two bytes are needed
// because the rumble bit is read from data[1] before the id is looked at.
void Wiimote::OutputData(const u8* data, u32 size)
{
  if (size == 0)
  {
    ERROR_LOG_FMT(WIIMOTE, "OutputData: zero sized data");
    return;
  }
  if (size == 1)
  {
    ERROR_LOG_FMT(WIIMOTE, "OutputData: zero sized report");
    return;
  }
  // Held until the return, so the handlers and the replies they send run under the same lock that
  // Update takes.
  const auto lock = GetStateLock();
  // Applied before the id and length checks, so a report that is then refused still switches the
  // rumble.
  SetRumble((data[1] & WiimoteCommon::kOutputRumbleBit) != 0);
  const u8 id = data[0];
  if (WiimoteCommon::OutputReportMinPayload(id) == 0)
  {
    // Guest software decides what it sends, so an alert here could stop the run at its will.
    if (!m_unknown_ids_logged.test(id))
      WARN_LOG_FMT(WIIMOTE, "HidOutputReport: Unknown report ID {:#04x}", id);
    m_unknown_ids_logged.set(id);
    return;
  }
  // HandleReport copies whole structures out of the payload without checking the length again, so
  // short reports have to stop here.
  if (!HasEnoughPayload(id, size - 1))
    return;
  HandleReport(static_cast<OutputReportID>(id), data + 1);
}

bool Wiimote::HasEnoughPayload(u8 id, u32 payload_size) const
{
  if (payload_size >= WiimoteCommon::OutputReportMinPayload(id))
    return true;
  ERROR_LOG_FMT(WIIMOTE, "InvokeHandler: report: {:#04x} invalid size: {}", id, payload_size);
  return false;
}

// Cases that break reach the acknowledgement at the end, sent if the console asked for one. Cases
// that return either answer in their own way (status, write result, read reply) or send nothing
// (rumble, speaker data, a refused report mode).
void Wiimote::HandleReport(OutputReportID id, const u8* payload)
{
  const bool ack_asked = (payload[0] & WiimoteCommon::kOutputAckBit) != 0;
  switch (id)
  {
  case OutputReportID::Rumble:
    return;
  case OutputReportID::LED:
    // The LEDs are the high nibble and the other status flags the low one, which must survive:
    // flags 0x12 with payload 0x45 become 0x42.
    m_status.flags = static_cast<u8>((m_status.flags & 0x0F) | (payload[0] & 0xF0));
    break;
  case OutputReportID::ReportMode:
    // Checked before anything is stored, so a refused mode leaves the current reporting settings
    // as they were.
    if (!WiimoteCommon::IsValidReportMode(payload[1]))
    {
      WARN_LOG_FMT(WIIMOTE, "Game requested invalid report mode: {:#04x}", payload[1]);
      return;
    }
    m_reporting_continuous = EnableBit(payload);
    m_reporting_mode = payload[1];
    break;
  case OutputReportID::IRLogicEnable:
    SetFlag(m_status.flags, WiimoteCommon::kStatusIR, EnableBit(payload));
    m_camera_logic.SetEnabled(EnableBit(payload));
    break;
  case OutputReportID::SpeakerEnable:
    SetFlag(m_status.flags, WiimoteCommon::kStatusSpeaker, EnableBit(payload));
    break;
  case OutputReportID::RequestStatus:
    SendStatus();
    return;
  case OutputReportID::WriteData:
  {
    WiimoteCommon::OutputReportWriteData request;
    std::memcpy(&request, payload, sizeof(request));
    HandleWriteData(request);
    return;
  }
  case OutputReportID::ReadData:
  {
    WiimoteCommon::OutputReportReadData request;
    std::memcpy(&request, payload, sizeof(request));
    HandleReadData(request);
    return;
  }
  case OutputReportID::SpeakerData:
  {
    WiimoteCommon::OutputReportSpeakerData request;
    std::memcpy(&request, payload, sizeof(request));
    HandleSpeakerData(request);
    return;
  }
  case OutputReportID::SpeakerMute:
    m_speaker_mute = EnableBit(payload);
    break;
  // Changes no state; the case lets a requested acknowledgement go out.
  case OutputReportID::IRLogicEnable2:
    break;
  }
  if (ack_asked)
    SendAck(id, ErrorCode::Success);
}

void Wiimote::HandleWriteData(const WiimoteCommon::OutputReportWriteData& request)
{
  if (m_read_request.size != 0)
    WARN_LOG_FMT(WIIMOTE, "WriteData: write during active read request.");
  // The size comes from the game and bounds the copy out of request.data. A bad size ends here
  // without an acknowledgement.
  if (request.size == 0 || request.size > request.data.size())
  {
    WARN_LOG_FMT(WIIMOTE, "WriteData: invalid size: {}", request.size);
    return;
  }
  const AddressSpace space = WiimoteCommon::GetAddressSpace(request.space_and_rumble);
  ErrorCode error = ErrorCode::Success;
  if (space == AddressSpace::EEPROM)
  {
    const u16 address = static_cast<u16>((request.address[1] << 8) | request.address[2]);
    // The sum is computed as int, so 0xFFFF + 16 is 65551 and fails the test instead of wrapping
    // to 15. A write that ends exactly at the end of the EEPROM passes.
    if (address + request.size > kEepromSize)
    {
      WARN_LOG_FMT(WIIMOTE, "WriteData: address + size out of bounds!");
      error = ErrorCode::InvalidAddress;
    }
    else
    {
      std::copy_n(request.data.begin(), request.size, m_eeprom.begin() + address);
      m_eeprom_dirty = true;
    }
  }
  else if (IsI2CSpace(space))
  {
    // The first address byte holds the slave address shifted left by one, so 0xA4 selects slave
    // 0x52. The register is the last address byte; the middle one is not used for I2C.
    const u8 slave = request.address[0] >> 1;
    if (slave == kEepromSlaveAddress)
    {
      WARN_LOG_FMT(WIIMOTE, "Attempt to write EEPROM directly.");
      error = ErrorCode::InvalidAddress;
    }
    else if (m_i2c_bus.BusWrite(slave, request.address[2], request.size, request.data.data()) !=
             request.size)
    {
      error = ErrorCode::Nack;
    }
  }
  else
  {
    WARN_LOG_FMT(WIIMOTE, "WriteData: invalid address space: {:#x}", static_cast<u8>(space));
    error = ErrorCode::InvalidSpace;
  }
  // Sent whether or not the ack bit was set, since it carries the result of the write.
  SendAck(OutputReportID::WriteData, error);
}

void Wiimote::HandleReadData(const WiimoteCommon::OutputReportReadData& request)
{
  // A non-zero size marks a read in progress. The new request is turned down with Busy and the
  // running one carries on untouched.
  if (m_read_request.size != 0)
  {
    WARN_LOG_FMT(WIIMOTE, "ReadData: attempting read during active request.");
    SendAck(OutputReportID::ReadData, ErrorCode::Busy);
    return;
  }
  m_read_request = {WiimoteCommon::GetAddressSpace(request.space_and_rumble),
                    static_cast<u8>(request.address[0] >> 1),
                    static_cast<u16>((request.address[1] << 8) | request.address[2]),
                    BigEndian16(request.size)};
  // The first reply goes out at once and Update sends the rest. A 40-byte read gives 16 bytes
  // here, then 16 and 8 in later updates.
  ServeReadRequest();
}

// Sends one reply of up to 16 bytes and moves the request forward. Returns true when a reply was
// sent, failed ones included, which makes Update leave out that period's data report.
bool Wiimote::ServeReadRequest()
{
  if (m_read_request.size == 0)
    return false;
  std::array<u8, 1 + sizeof(WiimoteCommon::InputReportReadDataReply)> report{};
  report[0] = static_cast<u8>(InputReportID::ReadDataReply);
  WiimoteCommon::InputReportReadDataReply reply{};
  reply.buttons = m_status.buttons;
  reply.address = {static_cast<u8>(m_read_request.address >> 8),
                   static_cast<u8>(m_read_request.address)};

  const u16 n = std::min<u16>(m_read_request.size, 16);
  ErrorCode error = ErrorCode::Success;
  if (m_read_request.space == AddressSpace::EEPROM)
  {
    // Tests the whole remaining range, not just this chunk. Address and size move by the same
    // amount, so the sum stays constant and a range that is too long fails on its first reply,
    // before any data is sent.
    if (m_read_request.size + m_read_request.address > kEepromSize)
      error = ErrorCode::InvalidAddress;
    else
      std::copy_n(m_eeprom.begin() + m_read_request.address, n, reply.data.begin());
  }
  else if (IsI2CSpace(m_read_request.space))
  {
    if (m_read_request.slave_address == kEepromSlaveAddress)
    {
      WARN_LOG_FMT(WIIMOTE, "Attempt to read EEPROM directly.");
      error = ErrorCode::InvalidAddress;
    }
    else if (m_i2c_bus.BusRead(m_read_request.slave_address,
                               static_cast<u8>(m_read_request.address), n, reply.data.data()) != n)
    {
      // A short read may have filled part of the buffer, so it is cleared before the error reply.
      reply.data.fill(0);
      error = ErrorCode::Nack;
    }
  }
  else
  {
    WARN_LOG_FMT(WIIMOTE, "ReadData: invalid address space: {:#x}",
                 static_cast<u8>(m_read_request.space));
    error = ErrorCode::InvalidSpace;
  }

  if (error == ErrorCode::Success)
  {
    m_read_request.address = static_cast<u16>(m_read_request.address + n);
    m_read_request.size = static_cast<u16>(m_read_request.size - n);
    // The high nibble is the byte count minus one: 16 bytes give 0xF0, 8 bytes give 0x70.
    reply.size_minus_one_and_error = static_cast<u8>((n - 1) << 4);
  }
  else
  {
    // Drops the rest of the request, so a failure produces a single error reply and the next read
    // is accepted.
    m_read_request.size = 0;
    reply.size_minus_one_and_error =
        static_cast<u8>((kReadReplyEndOfRequest << 4) | static_cast<u8>(error));
  }
  std::memcpy(report.data() + 1, &reply, sizeof(reply));
  Send(report.data(), report.size());
  return true;
}

void Wiimote::HandleSpeakerData(const WiimoteCommon::OutputReportSpeakerData& request)
{
  if (m_speaker_mute)
    return;
  const u8 count = request.length_and_rumble >> 3;
  // The count sits in the upper five bits, so the limit of 168 refuses counts from 21 up: 167 >> 3
  // is 20, the largest accepted.
  if (request.length_and_rumble >= kSpeakerDataLimit)
  {
    ERROR_LOG_FMT(WIIMOTE, "Bad speaker data length: {}", count);
    return;
  }
  m_i2c_bus.BusWrite(kSpeakerSlaveAddress, 0, count, request.data.data());
}

void Wiimote::Update(const InputSnapshot& snapshot)
{
  const auto lock = GetStateLock();
  // Kept in the status structure because acknowledgements, read replies and data reports also take
  // their buttons from there.
  m_status.buttons = snapshot.buttons & WiimoteCommon::kCoreButtonMask;
  // Must come before the connection test below, so that a change of extension is noticed in the
  // same period.
  SwitchExtension(static_cast<u8>(snapshot.extension), snapshot.motion_plus.has_value());
  GetAttachment(m_active_extension)->Update(snapshot);
  if (m_is_motion_plus_attached)
    m_motion_plus.Update(snapshot);

  const bool connected = m_extension_port.IsDeviceConnected();
  // The flag holds what the last status report said. SendStatus brings it up to date, so one
  // change triggers one report. A pending memory read is kept and continues in the next period.
  if (((m_status.flags & WiimoteCommon::kStatusExtension) != 0) != connected)
  {
    // The game learns of the change from a status report and sets its mode again.
    m_reporting_mode = 0;
    SendStatus();
    return;
  }
  if (!ServeReadRequest())
    SendDataReport(snapshot);
}

void Wiimote::SendDataReport(const InputSnapshot& snapshot)
{
  // Mode 0 is set by Update after an extension change and keeps data reports silent until the
  // console picks a mode.
  if (m_reporting_mode == 0)
    return;
  std::array<u8, 1 + kMaxDataReportPayload> report{};
  report[0] = m_reporting_mode;
  const auto data = WiimoteCommon::MakeDataReportManipulator(m_reporting_mode, report.data() + 1);
  data->SetCoreButtons(m_status.buttons);
  data->SetAccelData(snapshot.acceleration);
  if (data->HasIR())
  {
    // The camera data has to be refreshed before the bus read below fetches it.
    m_camera_logic.Update(snapshot.ir);
    const int size = static_cast<int>(data->GetIRDataSize());
    const u8 address = static_cast<u8>(CameraLogic::kObjectData + data->GetIRDataFormatOffset());
    if (m_i2c_bus.BusRead(kCameraSlaveAddress, address, size, data->GetIRDataPtr()) != size)
      std::fill_n(data->GetIRDataPtr(), size, 0xFF);
  }
  if (data->HasExt())
  {
    // Has to run before the extension read, which goes over the same bus. A snapshot without gyro
    // values falls back to GyroToRaw of an empty value.
    if (m_is_motion_plus_attached)
      m_motion_plus.PrepareInput(snapshot.motion_plus.value_or(GyroToRaw({})));
    const int size = static_cast<int>(data->GetExtDataSize());
    // A read that comes up short fills the whole extension area with 0xFF, so no partial data
    // reaches the game.
    if (m_i2c_bus.BusRead(kExtensionSlaveAddress, 0, size, data->GetExtDataPtr()) != size)
      std::fill_n(data->GetExtDataPtr(), size, 0xFF);
  }
  // Sends the id plus the bytes this mode uses, not the whole buffer.
  Send(report.data(), 1 + data->GetDataSize());
  // The two halves of the interleaved mode alternate.
  if (m_reporting_mode == static_cast<u8>(InputReportID::ReportInterleave1))
    m_reporting_mode = static_cast<u8>(InputReportID::ReportInterleave2);
  else if (m_reporting_mode == static_cast<u8>(InputReportID::ReportInterleave2))
    m_reporting_mode = static_cast<u8>(InputReportID::ReportInterleave1);
}

void Wiimote::SendStatus()
{
  // Also settles the comparison Update makes between this flag and the port.
  SetFlag(m_status.flags, WiimoteCommon::kStatusExtension, m_extension_port.IsDeviceConnected());
  m_status.battery = BatteryLevel();
  SetFlag(m_status.flags, WiimoteCommon::kStatusBatteryLow, m_status.battery < kBatteryLowLevel);
  std::array<u8, 1 + sizeof(WiimoteCommon::InputReportStatus)> report{};
  report[0] = static_cast<u8>(InputReportID::Status);
  std::memcpy(report.data() + 1, &m_status, sizeof(m_status));
  Send(report.data(), report.size());
}

u8 Wiimote::BatteryLevel() const
{
  if (Core::WantsDeterminism())
    return kDeterministicBatteryLevel;
  // The setting is in percent: 50 becomes 0.5, and 0.513 / 2.46 * 255 rounds to 53.
  const float charge = static_cast<float>(m_battery_setting.GetValue() / 100);
  return static_cast<u8>(std::lroundf((charge + 0.013f) / 2.46f * 255));
}

void Wiimote::SendAck(OutputReportID id, ErrorCode error)
{
  const WiimoteCommon::InputReportAck ack{m_status.buttons, static_cast<u8>(id),
                                          static_cast<u8>(error)};
  std::array<u8, 1 + sizeof(ack)> report{};
  report[0] = static_cast<u8>(InputReportID::Ack);
  std::memcpy(report.data() + 1, &ack, sizeof(ack));
  Send(report.data(), report.size());
}

void Wiimote::Send(const u8* report, u32 size)
{
  // With no callback set the report is dropped.
  if (m_input_callback)
    m_input_callback(WiimoteCommon::kHidInputHeader, report, size);
}
} // namespace WiimoteEmu
