#pragma once

#include <array>
#include <optional>
#include <span>

#include "Common/CommonTypes.h"
#include "Common/Math/Matrix.h"
#include "Core/HW/WiimoteEmu/ExtensionPort.h"
#include "Core/HW/WiimoteEmu/I2CBus.h"
#include "Core/HW/WiimoteEmu/MotionPlusChallengeValues.h"

namespace WiimoteEmu
{
// The gyroscope accessory between the remote and an extension. Inactive it answers at slave 0x53
// and lets the extension behind it answer at 0x52; activated it takes 0x52 over, reports rates
// and, in a pass-through mode, alternates its own data with the extension's.
class MotionPlus final : public Extension
{
public:
  static constexpr u8 kInactiveSlaveAddress = 0x53;

  static constexpr u8 kFastCalibration = 0x20;
  static constexpr u8 kSlowCalibration = 0x30;
  static constexpr u8 kExtensionCalibration = 0x40;
  static constexpr u8 kChallengeResult = 0x50;
  static constexpr u8 kChallengeResultSize = 64;
  static constexpr u8 kDeactivate = 0xF0;
  static constexpr u8 kChallengeParameter = 0xF1;
  static constexpr u8 kChallengeProgress = 0xF7;
  static constexpr u8 kIdentifier = 0xFA;
  static constexpr u8 kActivation = 0xFC;
  static constexpr u8 kPassthroughMode = 0xFE;

  static constexpr u8 kInactive = 0xA6;
  static constexpr u8 kActive = 0xA4;

  enum class PassthroughMode : u8
  {
    None = 0x04,
    Nunchuk = 0x05,
    Classic = 0x07,
  };

  // Updates a switch on or off blocks the device, and those of the challenge's slow steps.
  static constexpr u8 kSwitchUpdates = 4;
  static constexpr u8 kChallengeUpdates = 100;
  static constexpr u8 kQuickChallengeUpdates = 6;

  // The challenge values built into the program unless a test supplies its own.
  explicit MotionPlus(
      const std::optional<MotionPlusChallengeValues>& challenge = kMotionPlusChallengeValues);
  ~MotionPlus() override;

  bool ReadDeviceDetectPin() const override;
  void Reset() override;
  void DoState(PointerWrap& p) override;
  // Once per remote update; the snapshot is not used.
  void Update(const InputSnapshot& snapshot) override;
  int BusRead(u8 slave_addr, u8 addr, int count, u8* data_out) override;
  int BusWrite(u8 slave_addr, u8 addr, int count, const u8* data_in) override;

  // Fills registers 0x00-0x05 before a data report that carries extension bytes.
  void PrepareInput(const MotionPlusSnapshot& snapshot);

  // The connector the extension behind plugs into.
  ExtensionPort& GetExtPort() { return m_extension_port; }
  const RegisterBank& GetRegisters() const { return m_registers; }

private:
  bool IsActive() const { return m_registers[kActivation] == kActive; }
  bool IsReady() const { return IsActive() && m_registers[kChallengeProgress] != 0; }
  bool IsInactive() const { return !IsActive() && m_progress_timer == 0; }
  void Activate();
  void Deactivate();
  void OnPassthroughModeWrite();
  void DetectExtensionBehind();
  void StoreChallengeResult(bool second_step);

  const std::optional<MotionPlusChallengeValues> m_challenge;
  RegisterBank m_registers{};
  u8 m_progress_timer = 0;
  I2CBus m_i2c_bus;
  ExtensionPort m_extension_port{m_i2c_bus};
};

// Six pass-through bytes back to the extension's own layout (for data read from a real remote).
void ApplyPassthroughModifications(u8 mode, std::span<u8, 6> data);

// Angular velocity in rad/s about X, Y and Z from raw data and two 13-byte calibration blocks,
// the fast one then the slow one, each laid out as the start of a calibration block.
Common::Vec3 MotionPlusRatesFromRaw(const MotionPlusSnapshot& raw,
                                    std::span<const u8, 26> calibration);

// Both checksum halves of the fast and slow calibration blocks: the CRC-32 of bytes 0-13 and
// 16-29, its high half big-endian into bytes 14-15 and its low half into 30-31.
void UpdateCalibrationChecksum(std::span<u8, 32> calibration);

// The challenge's 64-byte result, big-endian: M² mod N for the first step, then (M × K) mod N
// or M itself. None when the values do not parse or the result does not fit.
std::optional<std::array<u8, 64>> ComputeChallengeResult(const MotionPlusChallengeValues& values,
                                                         bool second_step, bool use_multiplier);
} // namespace WiimoteEmu
