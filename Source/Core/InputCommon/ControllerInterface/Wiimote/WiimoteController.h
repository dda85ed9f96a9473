#pragma once

// Real Wii Remotes that no emulated slot needs, offered to the host as input devices of source
// "Bluetooth": the hand-over from the real-remote pool, the configuration of the remote through
// its output reports, and the decoding of its input reports into inputs.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Math/Matrix.h"
#include "InputCommon/ControllerInterface/CoreDevice.h"

namespace ciface::WiimoteController
{
using Clock = std::chrono::steady_clock;

// The connection to one real remote, owned by the device while it lives. The real-remote pool
// implements it over its remote; the device only queues reports and takes received ones.
class RemoteConnection
{
public:
  virtual ~RemoteConnection() = default;
  // Opens the remote for the controller interface and starts its use; false on failure.
  virtual bool Connect() = 0;
  virtual bool IsConnected() const = 0;
  // Queues an output report; the connection puts the header and the id in front.
  virtual void QueueReport(u8 report_id, const u8* data, u32 size) = 0;
  // The oldest received input report (header byte, id, payload); false when none is waiting.
  virtual bool TakeReport(std::vector<u8>& report) = 0;
  // Ends the use and gives the remote back to the pool.
  virtual void ReturnToPool() = 0;
};

// The conversions the device shares with the emulated remote, which the emulator core provides
// when it registers the hand-over. Until then MotionPlus rates, pass-through extension data and
// the tracked orientation stay at rest.
struct RemoteMath
{
  // Rad/s about X, Y and Z from the three readings, their slow flags and the 26 calibration
  // bytes (the fast block's first 13, then the slow block's).
  std::array<float, 3> (*motion_plus_rates)(const std::array<u16, 3>& raw,
                                            const std::array<bool, 3>& slow,
                                            const std::array<u8, 26>& calibration) = nullptr;
  // Six pass-through bytes of MotionPlus mode `mode` back to the extension's own layout.
  void (*passthrough_to_extension)(u8 mode, std::array<u8, 6>& bytes) = nullptr;
  // Turns q by `weight` of the angle that takes q applied to `reference` onto `target`.
  Common::Quaternion (*blend)(const Common::Quaternion& q, const Common::Vec3& target, float weight,
                              const Common::Vec3& reference) = nullptr;
  // Pitch, roll and yaw of an orientation, in radians.
  std::array<float, 3> (*angles)(const Common::Quaternion& q) = nullptr;
};
void SetRemoteMath(const RemoteMath& math);

// Takes a remote from the pool and makes it a device of the controller interface.
void AddRealRemote(std::unique_ptr<RemoteConnection> remote);
// Removes the "Bluetooth" devices: all of them, or at most the first `count` in list order.
void ReleaseDevices(std::optional<u32> count = std::nullopt);

// The IR sensitivity index (0 to 4) of the console setting BT.SENS.
int ReadIRSensitivitySetting();

enum class ExtensionKind : u8
{
  Nunchuk = 0,
  Classic = 1,
  Unsupported = 2,
};

struct AccelCalibration
{
  std::array<u16, 3> zero_g{};
  std::array<u16, 3> one_g{};
};

struct StickCalibration
{
  std::array<u8, 2> min{};
  std::array<u8, 2> center{};
  std::array<u8, 2> max{};
};

struct NunchukInputState
{
  struct Calibration
  {
    AccelCalibration accel;
    StickCalibration stick;
  };
  float stick_x = 0;
  float stick_y = 0;
  std::array<float, 3> accel{};
  u8 buttons = 0;
  std::optional<Calibration> calibration;

  void Decode(const u8* bytes);
};

struct ClassicInputState
{
  struct Calibration
  {
    StickCalibration left_stick;
    StickCalibration right_stick;
    u8 left_trigger_min = 0;
    u8 left_trigger_max = 255;
    u8 right_trigger_min = 0;
    u8 right_trigger_max = 255;
  };
  float left_x = 0;
  float left_y = 0;
  float right_x = 0;
  float right_y = 0;
  float left_trigger = 0;
  float right_trigger = 0;
  u16 buttons = 0;
  std::optional<Calibration> calibration;

  void Decode(const u8* bytes);
};

struct IRCameraState
{
  int sensitivity = -1;
  bool enabled = false;
  bool mode_set = false;
  float center_x = 0;
  float center_y = 0;
  float distance = 0;
  u8 hidden = 1;
  std::array<std::array<float, 2>, 4> objects{};
  std::array<float, 4> sizes{};

  bool IsReady() const;
  // format 1: basic (10 bytes), 2: extended (12 bytes).
  void Decode(int format, const u8* bytes);
};

// The trailing checksum bytes of a calibration block: the first is 0x55 plus the sum of the
// bytes before it, each further one 0x55 more than the one before.
void WriteCalibrationChecksum(u8* bytes, std::size_t size, std::size_t count);

class Device final : public Core::Device
{
public:
  using Report = std::vector<u8>;

  class ReportHandler
  {
  public:
    enum class HandlerResult
    {
      Handled = 0,
      NotHandled = 1,
    };
    using Function = std::function<HandlerResult(const Report&)>;

    explicit ReportHandler(Clock::time_point expiry);

    // Appends a function for reports of payload T; R is HandlerResult or void.
    template <typename R, typename T, typename Callback> void AddHandler(Callback callback);
    void AddFunction(Function function) { m_functions.push_back(std::move(function)); }

    bool IsExpired(Clock::time_point now) const { return now >= m_expiry; }
    HandlerResult Handle(const Report& report) const;

  private:
    Clock::time_point m_expiry;
    std::vector<Function> m_functions;
  };

  explicit Device(std::unique_ptr<RemoteConnection> remote);
  ~Device() override;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  std::string GetName() const override;
  std::string GetSource() const override;
  Core::DeviceRemoval UpdateInput() override;
  bool IsValid() const override { return true; }
  bool IsVirtualDevice() const override { return false; }
  std::optional<s32> GetPreferredId() const override { return std::nullopt; }
  s32 GetSortPriority() const override { return -4; }

  void RunTasks();
  void HandleInputReport(const Report& report);

  using AckCallback = std::function<void(u8 error_code)>;
  using ReadCallback = std::function<void(std::optional<std::vector<u8>>)>;
  void SendReport(u8 id, std::vector<u8> payload, AckCallback callback = {});
  void WriteData(u8 space, u8 slave, u16 address, std::vector<u8> data, AckCallback callback);
  void ReadData(u8 space, u8 slave, u16 address, u16 size, ReadCallback callback);
  ReportHandler::Function MakeAckHandler(u8 id, AckCallback callback);

  // Read access for tests and diagnostics.
  bool HasPendingHandlers() const { return !m_report_handlers.empty(); }
  float GetBattery() const { return m_battery; }

private:
  void AddReadDataReplyHandler(u8 space, u8 slave, u16 address, u16 size, std::vector<u8> so_far,
                               ReadCallback callback);
  void ApplyStatusReport(const u8* status);
  void AcceptExtensionID(u8 id4, u8 id5);
  void ResetExtension(bool forget_wanted_mode);
  void ResetMotionPlus();
  void TriggerMotionPlusModeChange();
  void ConfigureIRCamera();
  void SetIRSensitivity(int index);
  void ConfigureSpeaker();
  void ReadActiveExtensionID();
  void ProbeMotionPlus();
  void ApplyAccelCalibration(const std::vector<u8>& bytes);
  void ApplyMotionPlusCalibration(const std::vector<u8>& bytes);
  void ApplyExtensionCalibration(const std::vector<u8>& bytes);
  void DecodeReport(u8 id, const Report& report);
  void HandleExtensionData(const u8* bytes, std::size_t count);
  void HandleMotionPlusData(const u8* bytes, std::size_t count);
  void UpdateRumble(Clock::time_point now);
  void TrackOrientation();
  u8 WantedLeds() const;
  ReportHandler& NewHandler();

  std::unique_ptr<RemoteConnection> m_remote;
  u16 m_core_buttons = 0;
  std::array<float, 3> m_accel{};
  std::optional<AccelCalibration> m_accel_calibration;
  std::array<float, 3> m_angles{};
  std::optional<u8> m_mplus_mode;
  std::optional<bool> m_mplus_passthrough;
  std::array<float, 3> m_gyro{};
  std::optional<std::array<u8, 26>> m_mplus_calibration;
  NunchukInputState m_nunchuk;
  ClassicInputState m_classic;
  IRCameraState m_ir;
  Clock::time_point m_extension_wait_until;
  std::optional<u8> m_wanted_mplus_mode;
  Clock::time_point m_status_due;
  float m_battery = 0;
  u8 m_leds = 0;
  bool m_speaker_configured = false;
  std::optional<bool> m_extension_port;
  std::optional<ExtensionKind> m_extension;
  bool m_rumble_on = false;
  std::atomic<double> m_motor_level{0};
  Clock::time_point m_last_rumble_change;
  u8 m_reporting_mode = 0;
  u8 m_attached_extension = 0;
  u8 m_attached_mplus = 0;
  std::list<ReportHandler> m_report_handlers;
  Common::Quaternion m_orientation = Common::Quaternion::Identity();
  Clock::time_point m_last_orientation_update;
};
} // namespace ciface::WiimoteController
