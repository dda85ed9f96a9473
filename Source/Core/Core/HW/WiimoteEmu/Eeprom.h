#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "Common/CommonTypes.h"

namespace WiimoteEmu
{
// The remote's own memory, reached through the EEPROM address space of the read and write
// reports, never over the I2C bus.
constexpr std::size_t kEepromSize = 0x1700;
using Eeprom = std::array<u8, kEepromSize>;

constexpr std::size_t kEepromIRCalibration = 0x0000;
constexpr std::size_t kEepromIRCalibrationSize = 11;
constexpr std::size_t kEepromAccelCalibration = 0x0016;
constexpr std::size_t kEepromAccelCalibrationSize = 10;
constexpr std::size_t kEepromMiiBlock = 0x0FCA;
constexpr std::size_t kEepromMiiBlockSize = 0x2F0;

// 0x55 plus the sum of the block's bytes before its last, which holds the checksum.
u8 CalibrationChecksum(std::span<const u8> block_without_checksum);

// The contents of a fresh remote: the calibration blocks with their copies, the Mii block (its
// first 0x2F0 bytes when given, else zeros) with its copy, the block at 0x16D0, zeros elsewhere.
void SetEepromDefaults(Eeprom& eeprom, std::span<const u8> mii_block);
} // namespace WiimoteEmu
