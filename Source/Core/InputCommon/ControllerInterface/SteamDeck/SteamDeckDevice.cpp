/*
 * Decodes the raw HID reports of the Steam Deck's controls into named inputs. A constant table
 * gives each input's place, format and scale in the report; the constructor makes one ReportInput
 * per row, and each of them reads straight from the device's m_report. UpdateInput replaces
 * m_report with the newest valid report, so all inputs change together and nothing is decoded
 * until GetState is called. It also sends a feature report at regular intervals to keep the
 * controls in their raw mode.
 */
#include "InputCommon/ControllerInterface/SteamDeck/SteamDeckDevice.h"

#include <cstring>
#include <numbers>

#include <hidapi/hidapi.h>

#include "Common/Logging/Log.h"

namespace ciface::SteamDeck
{
namespace
{
// A report that does not begin with these four bytes is dropped by UpdateInput.
constexpr std::array<u8, 4> kReportHeader{0x01, 0x00, 0x09, 0x40};
// Sent every this many updates; without it the controls fall back to emulating a mouse and
// keyboard.
constexpr u32 kFeatureReportInterval = 250;
constexpr std::array<u8, 5> kFeatureReportStart{0x00, 0x87, 0x03, 0x30, 0x18};
// hidapi takes the first byte of the buffer as the report id, which leaves 64 bytes of payload;
// those after kFeatureReportStart are sent as 0.
constexpr std::size_t kFeatureReportSize = 65;

constexpr double kStickRange = 32767;
// 16384 per g, read in metres per second squared.
constexpr double kAccelScale = 16384 / 9.80665;
// 32768 per 2000 degrees per second, read in radians per second.
constexpr double kGyroScale = 32768 / (2000 * std::numbers::pi / 180);

// How GetState reads the bytes at an input's offset: Bit tests a 32-bit word, the other two read a
// 16-bit value. All are little-endian.
enum class Field
{
  Bit,
  Unsigned16,
  Signed16,
};

struct InputSpec
{
  const char* name;
  // In bytes from the start of the report, header included.
  u8 offset;
  Field field;
  // The bit for a button; the divisor for an analog value.
  double scale;
  // False for the motion inputs, which do not rest at 0: gravity alone gives an accelerometer axis
  // about 9.8.
  bool detectable;
};

// Byte offsets into the report. The last field starts at 62 and is two bytes long, so kReportSize
// must be at least 64.
constexpr u8 kButtons1 = 8;
constexpr u8 kButtons2 = 12;
constexpr u8 kLeftPadX = 16, kLeftPadY = 18, kRightPadX = 20, kRightPadY = 22;
constexpr u8 kAccelX = 24, kAccelY = 26, kAccelZ = 28;
constexpr u8 kGyroPitch = 30, kGyroRoll = 32, kGyroYaw = 34;
constexpr u8 kLeftTrigger = 44, kRightTrigger = 46;
constexpr u8 kLeftStickX = 48, kLeftStickY = 50, kRightStickX = 52, kRightStickY = 54;
constexpr u8 kLeftPadPressure = 56, kRightPadPressure = 58;
constexpr u8 kLeftStickCap = 60, kRightStickCap = 62;

// In the order the inputs are added.
constexpr InputSpec kInputs[] = {
    {"R2 Full Pull", kButtons1, Field::Bit, 0x1, true},
    {"L2 Full Pull", kButtons1, Field::Bit, 0x2, true},
    {"R1", kButtons1, Field::Bit, 0x4, true},
    {"L1", kButtons1, Field::Bit, 0x8, true},
    {"Y", kButtons1, Field::Bit, 0x10, true},
    {"B", kButtons1, Field::Bit, 0x20, true},
    {"X", kButtons1, Field::Bit, 0x40, true},
    {"A", kButtons1, Field::Bit, 0x80, true},
    {"D-Pad Up", kButtons1, Field::Bit, 0x100, true},
    {"D-Pad Right", kButtons1, Field::Bit, 0x200, true},
    {"D-Pad Left", kButtons1, Field::Bit, 0x400, true},
    {"D-Pad Down", kButtons1, Field::Bit, 0x800, true},
    {"View", kButtons1, Field::Bit, 0x1000, true},
    {"Steam", kButtons1, Field::Bit, 0x2000, true},
    {"Menu", kButtons1, Field::Bit, 0x4000, true},
    {"L5", kButtons1, Field::Bit, 0x8000, true},
    {"R5", kButtons1, Field::Bit, 0x10000, true},
    {"Left Trackpad Click", kButtons1, Field::Bit, 0x20000, true},
    {"Right Trackpad Click", kButtons1, Field::Bit, 0x40000, true},
    {"Left Trackpad Touch", kButtons1, Field::Bit, 0x80000, true},
    {"Right Trackpad Touch", kButtons1, Field::Bit, 0x100000, true},
    {"L3", kButtons1, Field::Bit, 0x400000, true},
    {"R3", kButtons1, Field::Bit, 0x4000000, true},
    {"L4", kButtons2, Field::Bit, 0x200, true},
    {"R4", kButtons2, Field::Bit, 0x400, true},
    {"Left Stick Touch", kButtons2, Field::Bit, 0x4000, true},
    {"Right Stick Touch", kButtons2, Field::Bit, 0x8000, true},
    {"Quick Access", kButtons2, Field::Bit, 0x40000, true},

    {"L2", kLeftTrigger, Field::Unsigned16, kStickRange, true},
    {"R2", kRightTrigger, Field::Unsigned16, kStickRange, true},
    {"Left Stick X-", kLeftStickX, Field::Signed16, -kStickRange, true},
    {"Left Stick X+", kLeftStickX, Field::Signed16, kStickRange, true},
    {"Left Stick Y-", kLeftStickY, Field::Signed16, -kStickRange, true},
    {"Left Stick Y+", kLeftStickY, Field::Signed16, kStickRange, true},
    {"Right Stick X-", kRightStickX, Field::Signed16, -kStickRange, true},
    {"Right Stick X+", kRightStickX, Field::Signed16, kStickRange, true},
    {"Right Stick Y-", kRightStickY, Field::Signed16, -kStickRange, true},
    {"Right Stick Y+", kRightStickY, Field::Signed16, kStickRange, true},
    {"Left Trackpad X-", kLeftPadX, Field::Signed16, -kStickRange, true},
    {"Left Trackpad X+", kLeftPadX, Field::Signed16, kStickRange, true},
    {"Left Trackpad Y-", kLeftPadY, Field::Signed16, -kStickRange, true},
    {"Left Trackpad Y+", kLeftPadY, Field::Signed16, kStickRange, true},
    {"Right Trackpad X-", kRightPadX, Field::Signed16, -kStickRange, true},
    {"Right Trackpad X+", kRightPadX, Field::Signed16, kStickRange, true},
    {"Right Trackpad Y-", kRightPadY, Field::Signed16, -kStickRange, true},
    {"Right Trackpad Y+", kRightPadY, Field::Signed16, kStickRange, true},
    {"Left Trackpad Pressure", kLeftPadPressure, Field::Unsigned16, kStickRange, true},
    {"Right Trackpad Pressure", kRightPadPressure, Field::Unsigned16, kStickRange, true},
    {"Left Stick Capacitance", kLeftStickCap, Field::Signed16, kStickRange, true},
    {"Right Stick Capacitance", kRightStickCap, Field::Signed16, kStickRange, true},
    {"Accel Up", kAccelZ, Field::Signed16, -kAccelScale, false},
    {"Accel Down", kAccelZ, Field::Signed16, kAccelScale, false},
    {"Accel Left", kAccelX, Field::Signed16, kAccelScale, false},
    {"Accel Right", kAccelX, Field::Signed16, -kAccelScale, false},
    {"Accel Forward", kAccelY, Field::Signed16, -kAccelScale, false},
    {"Accel Backward", kAccelY, Field::Signed16, kAccelScale, false},
    {"Gyro Pitch Up", kGyroPitch, Field::Signed16, kGyroScale, false},
    {"Gyro Pitch Down", kGyroPitch, Field::Signed16, -kGyroScale, false},
    {"Gyro Roll Left", kGyroRoll, Field::Signed16, -kGyroScale, false},
    {"Gyro Roll Right", kGyroRoll, Field::Signed16, kGyroScale, false},
    {"Gyro Yaw Left", kGyroYaw, Field::Signed16, kGyroScale, false},
    {"Gyro Yaw Right", kGyroYaw, Field::Signed16, -kGyroScale, false},
};

// One row of kInputs applied to the current report. It holds references only: the row is static,
// and the report is a member of the Device, which must outlive any call to GetState.
class ReportInput final : public Core::Device::Input
{
public:
  ReportInput(const InputSpec& spec, const std::array<u8, kReportSize>& report)
      : m_spec(spec), m_report(report)
  {
  }
  std::string GetName() const override { return m_spec.name; }
  bool IsDetectable() const override { return m_spec.detectable; }
  ControlState GetState() const override
  {
    const u8* field = m_report.data() + m_spec.offset;
    switch (m_spec.field)
    {
    case Field::Bit:
    {
      // Assembled byte by byte, so neither alignment nor the host's byte order matters. With 0x00,
      // 0x01, 0x00, 0x00 at offset 8 the word is 0x100, which is D-Pad Up.
      const u32 word =
          u32{field[0]} | u32{field[1]} << 8 | u32{field[2]} << 16 | u32{field[3]} << 24;
      // The mask travels as a double, which holds every 32-bit integer exactly, so the cast
      // restores it unchanged.
      return (word & static_cast<u32>(m_spec.scale)) != 0 ? 1.0 : 0.0;
    }
    case Field::Unsigned16:
      return static_cast<u16>(field[0] | field[1] << 8) / m_spec.scale;
    case Field::Signed16:
      // The cast to s16 restores the sign before dividing: bytes 0x00, 0xC0 are -16384. Dividing
      // by -32767 gives about 0.5 for "Left Stick X-", while "Left Stick X+" reads about -0.5 from
      // the same bytes. Nothing is clamped here, so the opposite direction is negative rather than
      // 0.
      return static_cast<s16>(field[0] | field[1] << 8) / m_spec.scale;
    }
    return 0;
  }

private:
  const InputSpec& m_spec;
  const std::array<u8, kReportSize>& m_report;
};
} // namespace

Device::Device(hid_device* handle) : m_handle(handle)
{
  // Every input gets the same m_report by reference, so UpdateInput must assign to that member in
  // place and never swap in another buffer.
  for (const InputSpec& spec : kInputs)
    AddInput(new ReportInput(spec, m_report));
}

// The device owns the handle from construction on; nothing else may close it.
Device::~Device()
{
  hid_close(m_handle);
}

Core::DeviceRemoval Device::UpdateInput()
{
  // Counts calls, not time, and comes before the read so that calls without a new report count as
  // well. Starting from 0, the 250th call sees 249, sends the report and starts over.
  if (m_update_count++ == kFeatureReportInterval - 1)
  {
    m_update_count = 0;
    std::array<u8, kFeatureReportSize> feature{};
    std::memcpy(feature.data(), kFeatureReportStart.data(), kFeatureReportStart.size());
    hid_send_feature_report(m_handle, feature.data(), feature.size());
  }

  std::array<u8, kReportSize> buffer{};
  // With nothing read, the previous report stays in force and the inputs hold their values.
  if (hid_read(m_handle, buffer.data(), buffer.size()) <= 0)
    return Core::DeviceRemoval::Keep;
  // Drain the queue so the newest report is the one used.
  while (hid_read(m_handle, buffer.data(), buffer.size()) > 0)
  {
  }

  // Checked on the local buffer, before m_report is touched, so a bad report leaves the last good
  // state visible. Only the newest report is checked; those drained before it are skipped whatever
  // they hold.
  if (std::memcmp(buffer.data(), kReportHeader.data(), kReportHeader.size()) != 0)
  {
    ERROR_LOG_FMT(CI, "Steam Deck bad report");
    return Core::DeviceRemoval::Keep;
  }
  m_report = buffer;
  return Core::DeviceRemoval::Keep;
}
} // namespace ciface::SteamDeck
