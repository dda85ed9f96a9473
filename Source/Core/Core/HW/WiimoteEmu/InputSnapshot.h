#pragma once

#include <array>
#include <optional>

#include "Common/CommonTypes.h"

namespace WiimoteEmu
{
// Accelerometer X, Y and Z, 10-bit values each; a snapshot's starts at rest (512, 512, 616).
struct AccelData
{
  u16 x = 512;
  u16 y = 512;
  u16 z = 616;
  bool operator==(const AccelData&) const = default;
};

// One object the IR camera sees (x 0-1023, y 0-767, size 1-15); a point the camera does not see
// is X = Y = 0xFFFF with size 0xFF.
struct CameraPoint
{
  u16 x = 0xFFFF;
  u16 y = 0xFFFF;
  u8 size = 0xFF;
  bool operator==(const CameraPoint&) const = default;
};

// The Motion Plus part of a Wii Remote update: the 14-bit gyroscope values about X, Y and Z
// (0x2000 is no rotation) and their slow-rotation flags.
struct MotionPlusSnapshot
{
  std::array<u16, 3> gyro{};
  std::array<bool, 3> slow{};
  bool operator==(const MotionPlusSnapshot&) const = default;
};

// What one input period of a Wii Remote needs, filled by the remote before its update; an input
// movie or netplay may record it or put another in its place.
struct InputSnapshot
{
  // Core buttons: left 0x0001, right 0x0002, down 0x0004, up 0x0008, plus 0x0010, two 0x0100,
  // one 0x0200, B 0x0400, A 0x0800, minus 0x1000, home 0x8000.
  static constexpr u16 kButtonMask = 0x9F1F;

  using Acceleration = AccelData;
  using IRPoint = CameraPoint;
  using MotionPlus = MotionPlusSnapshot;

  // The accessory on the extension port; its number is the one a movie stores.
  enum class Extension : u8
  {
    None = 0,
    Nunchuk = 1,
    Classic = 2,
    Guitar = 3,
    Drums = 4,
    Turntable = 5,
    UDraw = 6,
    Drawsome = 7,
    TaTaCon = 8,
    Shinkansen = 9,
  };
  static constexpr u8 kExtensionCount = 10;
  // The raw data bytes of each accessory, by its number.
  static constexpr std::array<u8, kExtensionCount> kExtensionDataSize{0, 6, 6, 6, 5, 6, 6, 6, 1, 4};

  u16 buttons = 0;
  Acceleration acceleration;
  std::array<IRPoint, 4> ir{};
  std::optional<MotionPlus> motion_plus;
  Extension extension = Extension::None;
  // The accessory's data as it reports it; only its first kExtensionDataSize bytes count.
  std::array<u8, 6> extension_data{};

  bool operator==(const InputSnapshot&) const = default;
};
} // namespace WiimoteEmu
