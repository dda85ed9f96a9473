#include "InputCommon/ControllerInterface/Wiimote/WiimoteController.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"
#include "Core/Config/MainSettings.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"

namespace ciface::WiimoteController
{
namespace
{
using namespace std::chrono_literals;
using HandlerResult = Device::ReportHandler::HandlerResult;

constexpr auto kHandlerLifetime = 5s;
constexpr auto kStatusInterval = 10s;
constexpr auto kModeChangeWait = 2s;
constexpr double kGravity = 9.80665;

// Output report ids.
constexpr u8 kRumble = 0x10;
constexpr u8 kLeds = 0x11;
constexpr u8 kReportMode = 0x12;
constexpr u8 kIREnable = 0x13;
constexpr u8 kSpeakerEnable = 0x14;
constexpr u8 kRequestStatus = 0x15;
constexpr u8 kWriteData = 0x16;
constexpr u8 kReadData = 0x17;
constexpr u8 kSpeakerMute = 0x19;
constexpr u8 kIREnable2 = 0x1A;

// Input report ids.
constexpr u8 kStatus = 0x20;
constexpr u8 kReadReply = 0x21;
constexpr u8 kAck = 0x22;
constexpr u8 kCoreButtons = 0x30;
constexpr u8 kWantedMode = 0x37;

constexpr u8 kAckRequest = 0x02;
constexpr u16 kCoreButtonMask = 0x9F1F;

constexpr u8 kSlaveCamera = 0x58;
constexpr u8 kSlaveExtension = 0x52;
constexpr u8 kSlaveInactiveMotionPlus = 0x53;

// Typed payloads of the input reports the handlers wait for.
struct InputReportStatus
{
  static constexpr u8 kId = kStatus;
  std::array<u8, 6> bytes;
};
struct InputReportReadDataReply
{
  static constexpr u8 kId = kReadReply;
  std::array<u8, 21> bytes;
};
struct InputReportAck
{
  static constexpr u8 kId = kAck;
  std::array<u8, 4> bytes;
};

struct SensitivityRow
{
  std::array<u8, 9> block1;
  std::array<u8, 2> block2;
};
constexpr std::array<SensitivityRow, 5> kSensitivityRows{{
    {{0x02, 0x00, 0x00, 0x71, 0x01, 0x00, 0x64, 0x00, 0xFE}, {0xFD, 0x05}},
    {{0x02, 0x00, 0x00, 0x71, 0x01, 0x00, 0x96, 0x00, 0xB4}, {0xB3, 0x04}},
    {{0x02, 0x00, 0x00, 0x71, 0x01, 0x00, 0xAA, 0x00, 0x64}, {0x63, 0x03}},
    {{0x02, 0x00, 0x00, 0x71, 0x01, 0x00, 0xC8, 0x00, 0x36}, {0x35, 0x03}},
    {{0x07, 0x00, 0x00, 0x71, 0x01, 0x00, 0x72, 0x00, 0x20}, {0x1F, 0x03}},
}};

// Where a data report keeps its parts: payload size, accelerometer, IR (offset and format),
// extension (offset and count); -1 when absent.
struct DataReportLayout
{
  int size;
  bool accel;
  int ir_offset;
  int ir_format;
  int ext_offset;
  int ext_count;
};
std::optional<DataReportLayout> LayoutOf(u8 id)
{
  switch (id)
  {
  case 0x30:
    return DataReportLayout{2, false, -1, 0, -1, 0};
  case 0x31:
    return DataReportLayout{5, true, -1, 0, -1, 0};
  case 0x32:
    return DataReportLayout{10, false, -1, 0, 2, 8};
  case 0x33:
    return DataReportLayout{17, true, 5, 2, -1, 0};
  case 0x34:
    return DataReportLayout{21, false, -1, 0, 2, 19};
  case 0x35:
    return DataReportLayout{21, true, -1, 0, 5, 16};
  case 0x36:
    return DataReportLayout{21, false, 2, 1, 12, 9};
  case 0x37:
    return DataReportLayout{21, true, 5, 1, 15, 6};
  case 0x3D:
    return DataReportLayout{21, false, -1, 0, 0, 21};
  default:
    return std::nullopt;
  }
}

RemoteMath s_math;

bool IsSane(const StickCalibration& stick, int axis)
{
  const int center = stick.center[axis];
  const int lo = stick.min[axis];
  const int hi = stick.max[axis];
  const auto sign = [](int v) { return (v > 0) - (v < 0); };
  return sign(center - lo) * sign(center - hi) == -1;
}

float StickValue(int value, const StickCalibration& stick, int axis)
{
  const int center = stick.center[axis];
  if (value > center)
    return static_cast<float>(value - center) / static_cast<float>(stick.max[axis] - center);
  const int span = center - stick.min[axis];
  return span == 0 ? 0.0f : static_cast<float>(value - center) / static_cast<float>(span);
}

AccelCalibration UnpackAccelCalibration(const u8* bytes)
{
  AccelCalibration c;
  for (int part = 0; part < 2; ++part)
  {
    const u8* b = bytes + part * 4;
    auto& out = part == 0 ? c.zero_g : c.one_g;
    out[0] = static_cast<u16>(b[0] << 2 | ((b[3] >> 4) & 3));
    out[1] = static_cast<u16>(b[1] << 2 | ((b[3] >> 2) & 3));
    out[2] = static_cast<u16>(b[2] << 2 | (b[3] & 3));
  }
  return c;
}

float AccelValue(int reading, const AccelCalibration& c, int axis)
{
  const int span = c.one_g[axis] - c.zero_g[axis];
  if (span == 0)
    return 0.0f;
  return static_cast<float>(static_cast<double>(reading - c.zero_g[axis]) / span * kGravity);
}

bool ChecksumMatches(const std::vector<u8>& bytes, std::size_t count)
{
  std::vector<u8> copy = bytes;
  WriteCalibrationChecksum(copy.data(), copy.size(), count);
  return copy == bytes;
}

// ---- Inputs and the output ----

class WordBitInput final : public Core::Device::Input
{
public:
  WordBitInput(std::string name, const u16* word, u16 mask)
      : m_name(std::move(name)), m_word(word), m_mask(mask)
  {
  }
  std::string GetName() const override { return m_name; }
  ControlState GetState() const override { return (*m_word & m_mask) != 0 ? 1.0 : 0.0; }

private:
  std::string m_name;
  const u16* m_word;
  u16 m_mask;
};

class ByteBitInput final : public Core::Device::Input
{
public:
  ByteBitInput(std::string name, const u8* byte, u8 mask)
      : m_name(std::move(name)), m_byte(byte), m_mask(mask)
  {
  }
  std::string GetName() const override { return m_name; }
  ControlState GetState() const override { return (*m_byte & m_mask) != 0 ? 1.0 : 0.0; }

private:
  std::string m_name;
  const u8* m_byte;
  u8 m_mask;
};

class ScaledInput : public Core::Device::Input
{
public:
  ScaledInput(std::string name, const float* value, double extent)
      : m_name(std::move(name)), m_value(value), m_extent(extent)
  {
  }
  std::string GetName() const override { return m_name; }
  ControlState GetState() const override { return *m_value / m_extent; }
  bool IsDetectable() const override { return false; }

protected:
  std::string m_name;
  const float* m_value;
  double m_extent;
};

class SignedScaledInput : public ScaledInput
{
public:
  using ScaledInput::ScaledInput;
  std::string GetName() const override { return m_name + (m_extent < 0 ? "-" : "+"); }
};

class DetectableScaledInput final : public ScaledInput
{
public:
  using ScaledInput::ScaledInput;
  bool IsDetectable() const override { return true; }
};

class DetectableSignedScaledInput final : public SignedScaledInput
{
public:
  using SignedScaledInput::SignedScaledInput;
  bool IsDetectable() const override { return true; }
};

class ByteScaledInput final : public Core::Device::Input
{
public:
  ByteScaledInput(std::string name, const u8* value, double extent)
      : m_name(std::move(name)), m_value(value), m_extent(extent)
  {
  }
  std::string GetName() const override { return m_name; }
  ControlState GetState() const override { return *m_value / m_extent; }
  bool IsDetectable() const override { return false; }

private:
  std::string m_name;
  const u8* m_value;
  double m_extent;
};

class MotorOutput final : public Core::Device::Output
{
public:
  explicit MotorOutput(std::atomic<double>* level) : m_level(level) {}
  std::string GetName() const override { return "Motor"; }
  void SetState(ControlState state) override { m_level->store(state); }

private:
  std::atomic<double>* m_level;
};
} // namespace

void WriteCalibrationChecksum(u8* bytes, std::size_t size, std::size_t count)
{
  if (count > size)
    return;
  const std::size_t data = size - count;
  u8 sum = 0x55;
  for (std::size_t i = 0; i < data; ++i)
    sum = static_cast<u8>(sum + bytes[i]);
  for (std::size_t i = 0; i < count; ++i)
  {
    bytes[data + i] = sum;
    sum = static_cast<u8>(sum + 0x55);
  }
}

void SetRemoteMath(const RemoteMath& math)
{
  s_math = math;
}

int ReadIRSensitivitySetting()
{
  const u32 value = Config::Get(Config::SYSCONF_BT_SENS);
  return value >= 1 && value <= 5 ? static_cast<int>(value) - 1 : 2;
}

bool IRCameraState::IsReady() const
{
  return enabled && mode_set && sensitivity == ReadIRSensitivitySetting();
}

void IRCameraState::Decode(int format, const u8* bytes)
{
  std::array<std::array<int, 2>, 4> raw{};
  std::array<int, 4> raw_size{};
  if (format == 1)
  {
    for (int group = 0; group < 2; ++group)
    {
      const u8* b = bytes + group * 5;
      raw[group * 2] = {b[0] | ((b[2] >> 4) & 3) << 8, b[1] | (b[2] >> 6) << 8};
      raw[group * 2 + 1] = {b[3] | (b[2] & 3) << 8, b[4] | ((b[2] >> 2) & 3) << 8};
    }
  }
  else if (format == 2)
  {
    for (int n = 0; n < 4; ++n)
    {
      const u8* b = bytes + n * 3;
      raw[n] = {b[0] | ((b[2] >> 4) & 3) << 8, b[1] | (b[2] >> 6) << 8};
      raw_size[n] = b[2] & 0x0F;
    }
  }
  else
  {
    return;
  }

  int count = 0;
  double mean_x = 0, mean_y = 0, m2_x = 0, m2_y = 0;
  for (int n = 0; n < 4; ++n)
  {
    if (raw[n][1] > 767)
    {
      objects[n] = {0, 0};
      sizes[n] = 0;
      continue;
    }
    objects[n] = {static_cast<float>(raw[n][0]) / 1023.0f, static_cast<float>(raw[n][1]) / 767.0f};
    sizes[n] = format == 1 ? 2.0f / 15.0f : static_cast<float>(raw_size[n]) / 15.0f;
    ++count;
    const double dx = raw[n][0] - mean_x;
    mean_x += dx / count;
    m2_x += dx * (raw[n][0] - mean_x);
    const double dy = raw[n][1] - mean_y;
    mean_y += dy / count;
    m2_y += dy * (raw[n][1] - mean_y);
  }

  hidden = count == 0 ? 1 : 0;
  if (count >= 2)
  {
    const double sx = std::sqrt(m2_x / count);
    const double sy = std::sqrt(m2_y / count);
    const double d = std::hypot(2 * sx / 1024, 2 * sy / 1024);
    if (d > 0)
      distance = static_cast<float>(0.2 / d * 0.5 / std::tan(0.36651915));
  }
  if (count >= 1)
  {
    center_x = static_cast<float>(mean_x / 1023 * 2 - 1);
    center_y = static_cast<float>(mean_y / 767 * 2 - 1);
  }
  else
  {
    center_x = 0;
    center_y = 0;
  }
}

void NunchukInputState::Decode(const u8* b)
{
  buttons = static_cast<u8>(~b[5] & 0x03);
  if (!calibration)
    return;
  stick_x = StickValue(b[0], calibration->stick, 0);
  stick_y = StickValue(b[1], calibration->stick, 1);
  accel[0] = AccelValue(b[2] << 2 | ((b[5] >> 2) & 3), calibration->accel, 0);
  accel[1] = AccelValue(b[3] << 2 | ((b[5] >> 4) & 3), calibration->accel, 1);
  accel[2] = AccelValue(b[4] << 2 | (b[5] >> 6), calibration->accel, 2);
}

void ClassicInputState::Decode(const u8* b)
{
  buttons = static_cast<u16>(~(b[4] | b[5] << 8));
  if (!calibration)
    return;
  const auto widen6 = [](int v) { return v << 2 | ((v & 1) != 0 ? 3 : 0); };
  const auto widen5 = [](int v) { return v << 3 | ((v & 1) != 0 ? 7 : 0); };
  const Calibration& c = *calibration;
  left_x = StickValue(widen6(b[0] & 0x3F), c.left_stick, 0);
  left_y = StickValue(widen6(b[1] & 0x3F), c.left_stick, 1);
  right_x = StickValue(widen5(((b[0] >> 6) & 3) << 3 | ((b[1] >> 6) & 3) << 1 | b[2] >> 7),
                       c.right_stick, 0);
  right_y = StickValue(widen5(b[2] & 0x1F), c.right_stick, 1);
  const auto trigger = [](int w, u8 lo, u8 hi)
  { return hi == lo ? 0.0f : static_cast<float>(w - lo) / static_cast<float>(hi - lo); };
  left_trigger =
      trigger(widen5(((b[2] >> 5) & 3) << 3 | b[3] >> 5), c.left_trigger_min, c.left_trigger_max);
  right_trigger = trigger(widen5(b[3] & 0x1F), c.right_trigger_min, c.right_trigger_max);
}

// ---- Report handlers ----

Device::ReportHandler::ReportHandler(Clock::time_point expiry) : m_expiry(expiry) {}

template <typename R, typename T, typename Callback>
void Device::ReportHandler::AddHandler(Callback callback)
{
  m_functions.push_back(
      [callback = std::move(callback)](const Report& report) mutable -> HandlerResult
      {
        if (report.size() < 2 || report[1] != T::kId)
          return HandlerResult::NotHandled;
        T payload{};
        const std::size_t have = report.size() - 2;
        if (have < payload.bytes.size())
        {
          WARN_LOG_FMT(WIIMOTE, "WiiRemote: Bad report size ({}) for report {:#x}. Zero-filling.",
                       report.size(), T::kId);
        }
        std::copy_n(report.begin() + 2, std::min(have, payload.bytes.size()),
                    payload.bytes.begin());
        if constexpr (std::is_void_v<R>)
        {
          callback(payload);
          return HandlerResult::Handled;
        }
        else
        {
          return callback(payload);
        }
      });
}

Device::ReportHandler::HandlerResult Device::ReportHandler::Handle(const Report& report) const
{
  for (const Function& function : m_functions)
  {
    if (function(report) == HandlerResult::Handled)
      return HandlerResult::Handled;
  }
  return HandlerResult::NotHandled;
}

Device::ReportHandler& Device::NewHandler()
{
  return m_report_handlers.emplace_back(Clock::now() + kHandlerLifetime);
}

// ---- The device ----

Device::Device(std::unique_ptr<RemoteConnection> remote) : m_remote(std::move(remote))
{
  const auto now = Clock::now();
  m_extension_wait_until = now;
  m_status_due = now;
  m_last_rumble_change = now;
  m_last_orientation_update = now;

  const auto word = [this](const char* name, const u16* w, u16 mask)
  { AddInput(new WordBitInput(name, w, mask)); };
  const auto scaled = [this](std::string name, const float* v, double extent)
  { AddInput(new ScaledInput(std::move(name), v, extent)); };
  const auto signed_pair = [this](const std::string& name, const float* v, bool detectable)
  {
    for (const double extent : {-1.0, 1.0})
    {
      if (detectable)
        AddInput(new DetectableSignedScaledInput(name, v, extent));
      else
        AddInput(new SignedScaledInput(name, v, extent));
    }
  };

  static constexpr std::array<std::pair<const char*, u16>, 7> kButtons{{{"A", 0x0800},
                                                                        {"B", 0x0400},
                                                                        {"1", 0x0200},
                                                                        {"2", 0x0100},
                                                                        {"-", 0x1000},
                                                                        {"+", 0x0010},
                                                                        {"HOME", 0x8000}}};
  for (const auto& [name, mask] : kButtons)
    word(name, &m_core_buttons, mask);
  signed_pair("Pitch", &m_angles[0], false);
  signed_pair("Roll", &m_angles[1], false);
  signed_pair("Yaw", &m_angles[2], false);
  static constexpr std::array<std::pair<const char*, u16>, 4> kDpad{
      {{"Up", 0x0008}, {"Down", 0x0004}, {"Left", 0x0001}, {"Right", 0x0002}}};
  for (const auto& [name, mask] : kDpad)
    word(name, &m_core_buttons, mask);

  static constexpr std::array<const char*, 6> kAccelNames{
      "Accel Left", "Accel Right", "Accel Backward", "Accel Forward", "Accel Up", "Accel Down"};
  const auto accel_inputs = [&](const std::string& prefix, std::array<float, 3>& values)
  {
    for (std::size_t i = 0; i < kAccelNames.size(); ++i)
      scaled(prefix + kAccelNames[i], &values[i / 2], i % 2 == 0 ? 1.0 : -1.0);
  };
  accel_inputs("", m_accel);

  signed_pair("IR Center X", &m_ir.center_x, false);
  signed_pair("IR Center Y", &m_ir.center_y, false);
  AddInput(new ByteScaledInput("IR Hidden", &m_ir.hidden, 1));
  scaled("IR Distance", &m_ir.distance, 1);
  for (int n = 0; n < 4; ++n)
  {
    scaled(fmt::format("IR Object {} X", n + 1), &m_ir.objects[n][0], 1);
    scaled(fmt::format("IR Object {} Y", n + 1), &m_ir.objects[n][1], 1);
    scaled(fmt::format("IR Object {} Size", n + 1), &m_ir.sizes[n], 1);
  }

  static constexpr std::array<const char*, 6> kGyroNames{"Gyro Pitch Down", "Gyro Pitch Up",
                                                         "Gyro Roll Left",  "Gyro Roll Right",
                                                         "Gyro Yaw Left",   "Gyro Yaw Right"};
  for (std::size_t i = 0; i < kGyroNames.size(); ++i)
    scaled(kGyroNames[i], &m_gyro[i / 2], i % 2 == 0 ? 1.0 : -1.0);

  AddInput(new ByteBitInput("Nunchuk C", &m_nunchuk.buttons, 0x02));
  AddInput(new ByteBitInput("Nunchuk Z", &m_nunchuk.buttons, 0x01));
  signed_pair("Nunchuk X", &m_nunchuk.stick_x, true);
  signed_pair("Nunchuk Y", &m_nunchuk.stick_y, true);
  accel_inputs("Nunchuk ", m_nunchuk.accel);

  static constexpr std::array<std::pair<const char*, u16>, 15> kClassicButtons{
      {{"Classic Up", 0x0100},
       {"Classic Down", 0x0040},
       {"Classic Left", 0x0200},
       {"Classic Right", 0x0080},
       {"Classic A", 0x1000},
       {"Classic B", 0x4000},
       {"Classic X", 0x0800},
       {"Classic Y", 0x2000},
       {"Classic L", 0x0020},
       {"Classic R", 0x0002},
       {"Classic ZL", 0x8000},
       {"Classic ZR", 0x0400},
       {"Classic -", 0x0010},
       {"Classic +", 0x0004},
       {"Classic HOME", 0x0008}}};
  for (const auto& [name, mask] : kClassicButtons)
    word(name, &m_classic.buttons, mask);
  signed_pair("Classic Left X", &m_classic.left_x, true);
  signed_pair("Classic Left Y", &m_classic.left_y, true);
  signed_pair("Classic Right X", &m_classic.right_x, true);
  signed_pair("Classic Right Y", &m_classic.right_y, true);
  AddInput(new DetectableScaledInput("Classic L-Analog", &m_classic.left_trigger, 1));
  AddInput(new DetectableScaledInput("Classic R-Analog", &m_classic.right_trigger, 1));

  scaled("Battery", &m_battery, 1);
  AddInput(new ByteScaledInput("Attached Extension", &m_attached_extension, 1));
  AddInput(new ByteScaledInput("Attached MotionPlus", &m_attached_mplus, 1));
  AddOutput(new MotorOutput(&m_motor_level));
}

Device::~Device()
{
  if (m_remote && m_remote->IsConnected())
  {
    INFO_LOG_FMT(WIIMOTE, "WiiRemote: Returning remote to pool.");
    m_remote->ReturnToPool();
  }
  m_report_handlers.clear();
  m_remote.reset();
}

std::string Device::GetName() const
{
  return "Wii Remote";
}

std::string Device::GetSource() const
{
  return "Bluetooth";
}

void Device::SendReport(u8 id, std::vector<u8> payload, AckCallback callback)
{
  if (payload.empty())
    payload.push_back(0);
  payload[0] = static_cast<u8>((payload[0] & ~1) | (m_rumble_on ? 1 : 0));
  m_remote->QueueReport(id, payload.data(), static_cast<u32>(payload.size()));
  if (callback)
    NewHandler().AddFunction(MakeAckHandler(id, std::move(callback)));
}

Device::ReportHandler::Function Device::MakeAckHandler(u8 id, AckCallback callback)
{
  ReportHandler holder(Clock::now());
  holder.AddHandler<HandlerResult, InputReportAck>(
      [id, callback = std::move(callback)](const InputReportAck& ack)
      {
        if (ack.bytes[2] != id)
          return HandlerResult::NotHandled;
        callback(ack.bytes[3]);
        return HandlerResult::Handled;
      });
  return [holder = std::move(holder)](const Report& report) { return holder.Handle(report); };
}

void Device::WriteData(u8 space, u8 slave, u16 address, std::vector<u8> data, AckCallback callback)
{
  const std::size_t now_count = std::min<std::size_t>(16, data.size());
  std::vector<u8> payload(21, 0);
  payload[0] = static_cast<u8>(space << 2);
  payload[1] = static_cast<u8>(slave << 1);
  payload[2] = static_cast<u8>(address >> 8);
  payload[3] = static_cast<u8>(address);
  payload[4] = static_cast<u8>(now_count);
  std::copy_n(data.begin(), now_count, payload.begin() + 5);

  if (data.size() <= 16)
  {
    SendReport(kWriteData, std::move(payload), std::move(callback));
    return;
  }
  std::vector<u8> rest(data.begin() + 16, data.end());
  SendReport(kWriteData, std::move(payload),
             [this, space, slave, address, rest = std::move(rest),
              callback = std::move(callback)](u8 error) mutable
             {
               if (error != 0)
                 callback(error);
               else
                 WriteData(space, slave, static_cast<u16>(address + 16), std::move(rest),
                           std::move(callback));
             });
}

void Device::ReadData(u8 space, u8 slave, u16 address, u16 size, ReadCallback callback)
{
  std::vector<u8> payload(6, 0);
  payload[0] = static_cast<u8>(space << 2);
  payload[1] = static_cast<u8>(slave << 1);
  payload[2] = static_cast<u8>(address >> 8);
  payload[3] = static_cast<u8>(address);
  payload[4] = static_cast<u8>(size >> 8);
  payload[5] = static_cast<u8>(size);
  SendReport(kReadData, std::move(payload));
  AddReadDataReplyHandler(space, slave, address, size, {}, std::move(callback));
}

void Device::AddReadDataReplyHandler(u8 space, u8 slave, u16 address, u16 size,
                                     std::vector<u8> so_far, ReadCallback callback)
{
  ReportHandler& handler = NewHandler();
  // Both the reply handler and the failure path share the callback.
  auto shared = std::make_shared<ReadCallback>(std::move(callback));
  handler.AddHandler<HandlerResult, InputReportReadDataReply>(
      [this, space, slave, address, size, so_far = std::move(so_far),
       shared](const InputReportReadDataReply& reply) mutable
      {
        const u16 reply_address = static_cast<u16>(reply.bytes[3] << 8 | reply.bytes[4]);
        const u16 expected = static_cast<u16>(address + so_far.size());
        if (reply_address != expected)
          return HandlerResult::NotHandled;
        const u8 error = reply.bytes[2] & 0x0F;
        if (error != 0)
        {
          (*shared)(std::nullopt);
          return HandlerResult::Handled;
        }
        const std::size_t count = std::min<std::size_t>(
            (reply.bytes[2] >> 4) + 1, static_cast<std::size_t>(size) - so_far.size());
        so_far.insert(so_far.end(), reply.bytes.begin() + 5, reply.bytes.begin() + 5 + count);
        if (so_far.size() >= size)
          (*shared)(std::move(so_far));
        else
          AddReadDataReplyHandler(space, slave, address, size, std::move(so_far),
                                  std::move(*shared));
        return HandlerResult::Handled;
      });
  // An acknowledgement of the read request means the read failed.
  handler.AddFunction(MakeAckHandler(kReadData, [shared](u8) { (*shared)(std::nullopt); }));
}

u8 Device::WantedLeds() const
{
  const s32 id = GetId();
  if (id < 0)
    return 1;
  if (id <= 3)
    return static_cast<u8>(1 << id);
  if (id <= 6)
    return static_cast<u8>(0x08 | 1 << (id - 4));
  if (id <= 8)
    return static_cast<u8>(0x0C | 1 << (id - 7));
  return 0x0F;
}

void Device::ApplyStatusReport(const u8* status)
{
  const auto now = Clock::now();
  m_status_due = now + kStatusInterval;
  const float battery = static_cast<float>(status[5]) * 2.46f / 255.0f - 0.013f;
  m_battery = static_cast<float>(static_cast<double>(battery) * 100.0);
  m_leds = static_cast<u8>(status[2] >> 4);
  if ((status[2] & 0x08) == 0)
    m_ir = IRCameraState{};

  const bool port = (status[2] & 0x02) != 0;
  if (m_extension_port && *m_extension_port == port)
    return;
  m_extension_port = port;
  m_reporting_mode = 0;
  ResetExtension(port);
  ResetMotionPlus();
  if (port)
  {
    m_extension_wait_until = now;
  }
  else
  {
    m_wanted_mplus_mode = 5;
    m_mplus_mode = 0;
  }
}

void Device::ResetMotionPlus()
{
  m_mplus_mode.reset();
  m_mplus_passthrough.reset();
  m_gyro = {};
  m_mplus_calibration.reset();
}

void Device::ResetExtension(bool forget_wanted_mode)
{
  m_nunchuk = NunchukInputState{};
  m_classic = ClassicInputState{};
  m_extension.reset();
  if (forget_wanted_mode)
    m_wanted_mplus_mode.reset();
}

void Device::AcceptExtensionID(u8 id4, u8 id5)
{
  if (id4 == 0 && id5 == 0)
  {
    INFO_LOG_FMT(WIIMOTE, "WiiRemote: Nunchuk is attached.");
    m_extension = ExtensionKind::Nunchuk;
    m_wanted_mplus_mode = 5;
  }
  else if (id4 == 1 && id5 == 1)
  {
    INFO_LOG_FMT(WIIMOTE, "WiiRemote: Classic Controller is attached.");
    m_extension = ExtensionKind::Classic;
    m_wanted_mplus_mode = 7;
  }
  else
  {
    m_extension = ExtensionKind::Unsupported;
  }
}

void Device::ReadActiveExtensionID()
{
  ReadData(1, kSlaveExtension, 0xFA, 6,
           [this](std::optional<std::vector<u8>> id)
           {
             if (!id)
               return;
             const std::vector<u8>& b = *id;
             if (b[5] == 5)
             {
               m_mplus_mode = b[4];
               INFO_LOG_FMT(WIIMOTE, "WiiRemote: M+ is active in mode: {}.", b[4]);
             }
             else
             {
               m_mplus_mode = 0;
               AcceptExtensionID(b[4], b[5]);
             }
           });
}

void Device::TriggerMotionPlusModeChange()
{
  if (!m_wanted_mplus_mode)
    return;
  const u8 slave = m_mplus_mode && *m_mplus_mode == 0 ? kSlaveInactiveMotionPlus : kSlaveExtension;
  WriteData(1, slave, 0xFE, {*m_wanted_mplus_mode},
            [this](u8)
            {
              m_extension_wait_until = Clock::now() + kModeChangeWait;
              m_mplus_mode.reset();
            });
}

void Device::ProbeMotionPlus()
{
  const auto give_up = [this]
  {
    if (m_extension_port && *m_extension_port)
      m_wanted_mplus_mode = 0;
    else
      m_extension_wait_until = Clock::now() + kModeChangeWait;
  };
  ReadData(1, kSlaveInactiveMotionPlus, 0xFE, 1,
           [this, give_up](std::optional<std::vector<u8>> byte)
           {
             if (!byte)
             {
               give_up();
               return;
             }
             WriteData(1, kSlaveInactiveMotionPlus, 0xF0, {0x55},
                       [this, give_up](u8 error)
                       {
                         if (error != 0)
                           give_up();
                         else
                           TriggerMotionPlusModeChange();
                       });
           });
}

void Device::ConfigureIRCamera()
{
  if (!m_ir.enabled)
  {
    SendReport(kIREnable2, {0x04 | kAckRequest},
               [this](u8 error)
               {
                 if (error != 0)
                 {
                   WARN_LOG_FMT(WIIMOTE, "WiiRemote: Failed to enable IR.");
                   return;
                 }
                 SendReport(kIREnable, {0x04 | kAckRequest},
                            [this](u8 error2)
                            {
                              if (error2 != 0)
                                WARN_LOG_FMT(WIIMOTE, "WiiRemote: Failed to enable IR.");
                              else
                                m_ir.enabled = true;
                            });
               });
    return;
  }
  if (const int wanted = ReadIRSensitivitySetting(); wanted != m_ir.sensitivity)
  {
    SetIRSensitivity(wanted);
    return;
  }
  if (!m_ir.mode_set)
  {
    WriteData(1, kSlaveCamera, 0x33, {0x01},
              [this](u8 error)
              {
                if (error != 0)
                {
                  WARN_LOG_FMT(WIIMOTE, "WiiRemote: Failed to set IR mode.");
                  return;
                }
                WriteData(1, kSlaveCamera, 0x30, {0x08},
                          [this](u8 error2)
                          {
                            if (error2 != 0)
                              WARN_LOG_FMT(WIIMOTE, "WiiRemote: Failed to enable object tracking.");
                            else
                              m_ir.mode_set = true;
                          });
              });
  }
}

void Device::SetIRSensitivity(int index)
{
  const SensitivityRow& row = kSensitivityRows[static_cast<std::size_t>(index)];
  WriteData(1, kSlaveCamera, 0x0000, {row.block1.begin(), row.block1.end()},
            [this, index, &row](u8 error)
            {
              if (error != 0)
              {
                WARN_LOG_FMT(WIIMOTE, "WiiRemote: Failed to write IR block 1.");
                return;
              }
              WriteData(1, kSlaveCamera, 0x001A, {row.block2.begin(), row.block2.end()},
                        [this, index](u8 error2)
                        {
                          if (error2 != 0)
                            WARN_LOG_FMT(WIIMOTE, "WiiRemote: Failed to write IR block 2.");
                          else
                            m_ir.sensitivity = index;
                        });
            });
}

void Device::ConfigureSpeaker()
{
  SendReport(kSpeakerMute, {0x04 | kAckRequest},
             [this](u8 error)
             {
               if (error != 0)
               {
                 WARN_LOG_FMT(WIIMOTE, "WiiRemote: Failed to mute speaker.");
                 return;
               }
               SendReport(kSpeakerEnable, {kAckRequest},
                          [this](u8 error2)
                          {
                            if (error2 != 0)
                              WARN_LOG_FMT(WIIMOTE, "WiiRemote: Failed to disable speaker.");
                            else
                              m_speaker_configured = true;
                          });
             });
}

void Device::ApplyAccelCalibration(const std::vector<u8>& bytes)
{
  m_accel_calibration = UnpackAccelCalibration(bytes.data());
  if (!ChecksumMatches(bytes, 1))
    WARN_LOG_FMT(WIIMOTE, "WiiRemote: Bad accelerometer calibration checksum.");
}

void Device::ApplyMotionPlusCalibration(const std::vector<u8>& bytes)
{
  std::array<u8, 26> calibration{};
  std::copy_n(bytes.begin(), 13, calibration.begin());
  std::copy_n(bytes.begin() + 16, 13, calibration.begin() + 13);
  m_mplus_calibration = calibration;
  // CRC-32 over bytes 0 to 13 and then 16 to 29.
  u32 crc = 0xFFFFFFFF;
  const auto feed = [&crc](u8 byte)
  {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320u : 0u);
  };
  for (int i = 0; i < 14; ++i)
    feed(bytes[i]);
  for (int i = 16; i < 30; ++i)
    feed(bytes[i]);
  crc = ~crc;
  const u32 stored =
      static_cast<u32>(bytes[14] << 24 | bytes[15] << 16 | bytes[30] << 8 | bytes[31]);
  if (crc != stored)
    WARN_LOG_FMT(WIIMOTE, "WiiRemote: Bad M+ calibration checksum.");
}

void Device::ApplyExtensionCalibration(const std::vector<u8>& bytes)
{
  const bool good = ChecksumMatches(bytes, 2);
  if (!good)
    WARN_LOG_FMT(WIIMOTE, "WiiRemote: Bad extension calibration checksum.");

  const StickCalibration fallback_stick{{0, 0}, {128, 128}, {255, 255}};
  const auto read_stick = [&](int offset, const char* warning)
  {
    StickCalibration stick;
    for (int axis = 0; axis < 2; ++axis)
    {
      stick.max[axis] = bytes[offset + axis * 3];
      stick.min[axis] = bytes[offset + axis * 3 + 1];
      stick.center[axis] = bytes[offset + axis * 3 + 2];
    }
    if (IsSane(stick, 0) && IsSane(stick, 1))
      return stick;
    WARN_LOG_FMT(WIIMOTE, "{}", warning);
    return fallback_stick;
  };

  if (m_extension == ExtensionKind::Nunchuk)
  {
    NunchukInputState::Calibration c{{{512, 512, 512}, {740, 740, 740}}, fallback_stick};
    if (good)
    {
      c.stick = read_stick(8, "WiiRemote: Nunchuk stick calibration is not sane. Using fallback "
                              "values.");
      const AccelCalibration accel = UnpackAccelCalibration(bytes.data());
      bool sane = true;
      for (int axis = 0; axis < 3; ++axis)
        sane = sane && accel.zero_g[axis] != accel.one_g[axis];
      if (sane)
        c.accel = accel;
      else
        WARN_LOG_FMT(WIIMOTE,
                     "WiiRemote: Nunchuk accel calibration is not sane. Using fallback values.");
    }
    m_nunchuk.calibration = c;
  }
  else if (m_extension == ExtensionKind::Classic)
  {
    ClassicInputState::Calibration c{fallback_stick, fallback_stick, 0, 255, 0, 255};
    if (good)
    {
      c.left_stick =
          read_stick(0, "WiiRemote: CC left stick calibration is not sane. Using fallback values.");
      c.right_stick = read_stick(
          6, "WiiRemote: CC right stick calibration is not sane. Using fallback values.");
      c.left_trigger_min = bytes[12];
      c.right_trigger_min = bytes[13];
    }
    m_classic.calibration = c;
  }
}

void Device::RunTasks()
{
  if (!m_report_handlers.empty())
    return;
  const auto now = Clock::now();

  if (now >= m_status_due)
  {
    SendReport(kRequestStatus, {0});
    NewHandler().AddHandler<void, InputReportStatus>([this](const InputReportStatus& status)
                                                     { ApplyStatusReport(status.bytes.data()); });
    return;
  }

  if (const u8 leds = WantedLeds(); leds != m_leds)
  {
    SendReport(kLeds, {static_cast<u8>(leds << 4 | kAckRequest)},
               [this, leds](u8 error)
               {
                 if (error != 0)
                   WARN_LOG_FMT(WIIMOTE, "WiiRemote: Failed to set LEDs.");
                 else
                   m_leds = leds;
               });
    return;
  }

  if (m_reporting_mode != kWantedMode)
  {
    SendReport(kReportMode, {kAckRequest, kWantedMode},
               [this](u8 error)
               {
                 if (error != 0)
                   WARN_LOG_FMT(WIIMOTE, "WiiRemote: Failed to set reporting mode.");
                 else
                   m_reporting_mode = kWantedMode;
               });
    return;
  }

  if (!m_accel_calibration)
  {
    ReadData(0, 0, 0x0016, 10,
             [this](std::optional<std::vector<u8>> bytes)
             {
               if (!bytes)
                 WARN_LOG_FMT(WIIMOTE, "WiiRemote: Failed to read accelerometer calibration.");
               else
                 ApplyAccelCalibration(*bytes);
             });
    return;
  }

  if (!m_ir.IsReady())
  {
    ConfigureIRCamera();
    return;
  }

  if (!m_speaker_configured)
  {
    ConfigureSpeaker();
    return;
  }

  if (now < m_extension_wait_until)
    return;

  const bool port_in_use = m_extension_port && *m_extension_port;
  if (port_in_use && (!m_mplus_mode || (*m_mplus_mode == 0 && !m_extension)))
  {
    WriteData(1, kSlaveExtension, 0xFB, {0x00},
              [this](u8 error)
              {
                if (error == 0)
                  ReadActiveExtensionID();
              });
    return;
  }

  if (m_extension == ExtensionKind::Unsupported)
  {
    WriteData(1, kSlaveExtension, 0xF0, {0x55}, [this](u8) { m_extension.reset(); });
    return;
  }

  if (!m_mplus_mode)
    return;

  m_attached_mplus = *m_mplus_mode != 0 ? 1 : 0;
  if (!port_in_use)
    m_attached_extension = 0;

  if (*m_mplus_mode == 0 && m_wanted_mplus_mode && *m_wanted_mplus_mode != 0)
  {
    ProbeMotionPlus();
    return;
  }

  if (m_wanted_mplus_mode && *m_wanted_mplus_mode != *m_mplus_mode)
  {
    TriggerMotionPlusModeChange();
    return;
  }

  if (*m_mplus_mode != 0 && m_mplus_passthrough.value_or(false) && !m_extension)
  {
    ReadData(1, kSlaveExtension, 0xF6, 4,
             [this](std::optional<std::vector<u8>> id)
             {
               if (id && m_mplus_passthrough.value_or(false))
                 AcceptExtensionID((*id)[0], (*id)[3]);
             });
    return;
  }

  if (!m_wanted_mplus_mode || *m_wanted_mplus_mode != *m_mplus_mode)
    return;

  m_attached_extension = m_extension == ExtensionKind::Nunchuk   ? 1
                         : m_extension == ExtensionKind::Classic ? 2
                                                                 : 0;

  if (*m_mplus_mode != 0 && !m_mplus_calibration)
  {
    ReadData(1, kSlaveExtension, 0x20, 32,
             [this](std::optional<std::vector<u8>> bytes)
             {
               if (bytes)
                 ApplyMotionPlusCalibration(*bytes);
             });
    return;
  }

  if ((m_extension == ExtensionKind::Nunchuk && !m_nunchuk.calibration) ||
      (m_extension == ExtensionKind::Classic && !m_classic.calibration))
  {
    ReadData(1, kSlaveExtension, *m_mplus_mode != 0 ? 0x40 : 0x20, 16,
             [this](std::optional<std::vector<u8>> bytes)
             {
               if (bytes)
                 ApplyExtensionCalibration(*bytes);
             });
  }
}

void Device::HandleInputReport(const Report& report)
{
  if (report.size() < 2)
  {
    WARN_LOG_FMT(WIIMOTE, "WiiRemote: Bad report size.");
    return;
  }
  const u8 id = report[1];
  const auto now = Clock::now();
  for (auto it = m_report_handlers.begin(); it != m_report_handlers.end();)
  {
    if (it->IsExpired(now))
    {
      WARN_LOG_FMT(WIIMOTE, "WiiRemote: Removing expired handler.");
      it = m_report_handlers.erase(it);
      continue;
    }
    if (it->Handle(report) == HandlerResult::Handled)
    {
      // A callback may have appended a new handler; only this one is finished.
      m_report_handlers.erase(it);
      if (id < kCoreButtons)
      {
        DecodeReport(kCoreButtons, report);
      }
      else
      {
        m_reporting_mode = id;
        DecodeReport(id, report);
      }
      return;
    }
    ++it;
  }

  if (id == kStatus)
  {
    if (report.size() >= 8)
      ApplyStatusReport(report.data() + 2);
    else
      WARN_LOG_FMT(WIIMOTE, "WiiRemote: Bad report size.");
    DecodeReport(kCoreButtons, report);
  }
  else if (id >= kCoreButtons)
  {
    m_reporting_mode = id;
    DecodeReport(id, report);
  }
  else
  {
    WARN_LOG_FMT(
        WIIMOTE, "WiiRemote: Unhandled input report: {}.",
        Common::BytesToHexString(report.data(), static_cast<u32>(report.size()), 20, true));
    DecodeReport(kCoreButtons, report);
  }
}

void Device::DecodeReport(u8 id, const Report& report)
{
  const std::optional<DataReportLayout> layout = LayoutOf(id);
  if (!layout)
    return;
  if (report.size() < 2 + static_cast<std::size_t>(layout->size))
  {
    WARN_LOG_FMT(WIIMOTE, "WiiRemote: Bad report size.");
    return;
  }
  const u8* p = report.data() + 2;
  if (id != 0x3D)
    m_core_buttons = static_cast<u16>((p[0] | p[1] << 8) & kCoreButtonMask);

  if (layout->accel && m_accel_calibration)
  {
    const int bits1 = (p[1] >> 5) & 3;
    const std::array<int, 3> reading{p[2] << 2 | ((p[0] >> 5) & 3),
                                     p[3] << 2 | ((bits1 & 1) != 0 ? 3 : 0),
                                     p[4] << 2 | ((bits1 & 2) != 0 ? 3 : 0)};
    for (int axis = 0; axis < 3; ++axis)
      m_accel[axis] = AccelValue(reading[axis], *m_accel_calibration, axis);
  }

  if (layout->ir_offset >= 0 && m_ir.enabled && m_ir.mode_set &&
      m_ir.sensitivity == ReadIRSensitivitySetting())
  {
    m_ir.Decode(layout->ir_format, p + layout->ir_offset);
  }

  if (layout->ext_offset >= 0 && m_mplus_mode)
  {
    const u8* ext = p + layout->ext_offset;
    const auto count = static_cast<std::size_t>(layout->ext_count);
    if (*m_mplus_mode == 0)
      HandleExtensionData(ext, count);
    else
      HandleMotionPlusData(ext, count);
  }
  TrackOrientation();
}

void Device::HandleExtensionData(const u8* bytes, std::size_t count)
{
  if (!m_extension || count < 6)
    return;
  if (*m_extension == ExtensionKind::Nunchuk)
    m_nunchuk.Decode(bytes);
  else if (*m_extension == ExtensionKind::Classic)
    m_classic.Decode(bytes);
}

void Device::HandleMotionPlusData(const u8* bytes, std::size_t count)
{
  if (count < 6)
    return;
  const bool passthrough = (bytes[4] & 1) != 0;
  if (!m_mplus_passthrough || *m_mplus_passthrough != passthrough)
  {
    m_mplus_passthrough = passthrough;
    if (!passthrough)
      m_wanted_mplus_mode = m_mplus_mode;
    ResetExtension(passthrough);
  }

  if ((bytes[5] & 0x02) != 0)
  {
    if (!m_mplus_calibration || s_math.motion_plus_rates == nullptr)
      return;
    const std::array<u16, 3> raw{static_cast<u16>((bytes[5] >> 2) << 8 | bytes[2]),
                                 static_cast<u16>((bytes[4] >> 2) << 8 | bytes[1]),
                                 static_cast<u16>((bytes[3] >> 2) << 8 | bytes[0])};
    const std::array<bool, 3> slow{(bytes[3] & 1) != 0, ((bytes[4] >> 1) & 1) != 0,
                                   ((bytes[3] >> 1) & 1) != 0};
    m_gyro = s_math.motion_plus_rates(raw, slow, *m_mplus_calibration);
    return;
  }
  if (!m_mplus_mode || !m_wanted_mplus_mode || *m_mplus_mode != *m_wanted_mplus_mode ||
      s_math.passthrough_to_extension == nullptr)
  {
    return;
  }
  std::array<u8, 6> copy;
  std::copy_n(bytes, 6, copy.begin());
  s_math.passthrough_to_extension(*m_mplus_mode, copy);
  HandleExtensionData(copy.data(), copy.size());
}

void Device::TrackOrientation()
{
  const auto now = Clock::now();
  const float dt = std::chrono::duration<float>(now - m_last_orientation_update).count();
  m_last_orientation_update = now;
  if (s_math.blend == nullptr || s_math.angles == nullptr)
    return;
  const bool mplus_active = m_mplus_mode && *m_mplus_mode != 0;

  const Common::Vec3 turn{-m_gyro[0] * dt, -m_gyro[1] * dt, -m_gyro[2] * dt};
  m_orientation =
      Common::Quaternion::Multiply(Common::Quaternion::FromRotationVector(turn), m_orientation);
  const Common::Vec3 accel{m_accel[0], m_accel[1], m_accel[2]};
  if (accel.x != 0 || accel.y != 0 || accel.z != 0)
    m_orientation = s_math.blend(m_orientation, accel, mplus_active ? 0.04f : 0.5f, {0, 0, 1});
  if (m_ir.hidden == 0)
  {
    const Common::Vec3 angles{-m_ir.center_y * 0.5497787f * 0.5f, 0,
                              -m_ir.center_x * 0.7330383f * 0.5f};
    const Common::Vec3 target = Common::Quaternion::FromRotationVector(angles).Rotate({0, 1, 0});
    m_orientation = s_math.blend(m_orientation, target, mplus_active ? 0.035f : 0.45f, {0, 1, 0});
  }
  m_orientation = m_orientation.Normalized();
  const std::array<float, 3> pry = s_math.angles(m_orientation);
  for (int i = 0; i < 3; ++i)
    m_angles[i] = pry[i] / 3.1415927f;
}

void Device::UpdateRumble(Clock::time_point now)
{
  const double level = m_motor_level.load();
  const auto on_time = std::chrono::nanoseconds(static_cast<s64>(level * 100 * 1000000));
  const auto off_time = std::chrono::nanoseconds(100000000) - on_time;
  bool flip = false;
  if (m_rumble_on)
    flip = off_time.count() > 0 && now >= m_last_rumble_change + on_time;
  else
    flip = on_time.count() > 0 && now >= m_last_rumble_change + off_time;
  if (!flip)
    return;
  m_last_rumble_change = now;
  m_rumble_on = !m_rumble_on;
  SendReport(kRumble, {0});
}

Core::DeviceRemoval Device::UpdateInput()
{
  if (!m_remote || !m_remote->IsConnected())
    return Core::DeviceRemoval::Remove;
  UpdateRumble(Clock::now());
  RunTasks();
  Report report;
  while (m_remote->TakeReport(report))
  {
    HandleInputReport(report);
    RunTasks();
  }
  return Core::DeviceRemoval::Keep;
}

// ---- Hand-over ----

void AddRealRemote(std::unique_ptr<RemoteConnection> remote)
{
  if (!remote || !remote->Connect())
  {
    WARN_LOG_FMT(WIIMOTE, "WiiRemote: Failed to connect.");
    return;
  }
  g_controller_interface.AddDevice(std::make_shared<Device>(std::move(remote)));
}

void ReleaseDevices(std::optional<u32> count)
{
  u32 removed = 0;
  g_controller_interface.RemoveDevice(
      [&](const Core::Device* device)
      {
        if (device->GetSource() != "Bluetooth")
          return false;
        if (count && removed >= *count)
          return false;
        ++removed;
        return true;
      },
      true);
}
} // namespace ciface::WiimoteController
