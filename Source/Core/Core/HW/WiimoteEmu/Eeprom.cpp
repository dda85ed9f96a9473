/*
 * Builds the remote's default memory image by zeroing the whole array and then laying the
 * calibration, Mii and tail blocks over it, so the fill has to come first.
 */
#include "Core/HW/WiimoteEmu/Eeprom.h"

#include <algorithm>
#include <numeric>

namespace WiimoteEmu
{
namespace
{
constexpr std::array<u8, kEepromIRCalibrationSize - 1> kIRCalibration{0x7F, 0x5D, 0x03, 0x80, 0x5D,
                                                                      0x80, 0xA2, 0xB8, 0x7F, 0xA2};
constexpr std::array<u8, kEepromAccelCalibrationSize - 1> kAccelCalibration{
    0x80, 0x80, 0x80, 0x00, 0x9A, 0x9A, 0x9A, 0x00, 0x00};
constexpr std::size_t kEepromTailBlock = 0x16D0;
constexpr std::array<u8, 24> kTailBlock{0x00, 0x00, 0x00, 0xFF, 0x11, 0xEE, 0x00, 0x00,
                                        0x33, 0xCC, 0x44, 0xBB, 0x00, 0x00, 0x66, 0x99,
                                        0x77, 0x88, 0x00, 0x00, 0x2B, 0x01, 0xE8, 0x13};

// A calibration block, its checksum and a copy of both right after it.
template <std::size_t N>
void PutCalibration(Eeprom& eeprom, std::size_t offset, const std::array<u8, N>& bytes)
{
  const auto block = eeprom.begin() + offset;
  std::copy(bytes.begin(), bytes.end(), block);
  // The checksum goes in before the copy is made, so the duplicate carries it too. The 11-byte IR
  // block at 0x0000 gets its copy at 0x000B-0x0015, right up against the accelerometer block at
  // 0x0016.
  block[N] = CalibrationChecksum(bytes);
  std::copy_n(block, N + 1, block + N + 1);
}
} // namespace

u8 CalibrationChecksum(std::span<const u8> block_without_checksum)
{
  // The sum runs in unsigned and is cut to a byte once, at the end: the accelerometer bytes give
  // 0x34E, plus 0x55 is 0x3A3, stored as 0xA3.
  return static_cast<u8>(
      std::accumulate(block_without_checksum.begin(), block_without_checksum.end(), 0x55u));
}

void SetEepromDefaults(Eeprom& eeprom, std::span<const u8> mii_block)
{
  eeprom.fill(0);
  PutCalibration(eeprom, kEepromIRCalibration, kIRCalibration);
  PutCalibration(eeprom, kEepromAccelCalibration, kAccelCalibration);
  const auto mii = eeprom.begin() + kEepromMiiBlock;
  // A longer input is cut at the block size, so it cannot run into the copy at 0x12BA.
  std::copy_n(mii_block.begin(), std::min(mii_block.size(), kEepromMiiBlockSize), mii);
  std::copy_n(mii, kEepromMiiBlockSize, mii + kEepromMiiBlockSize);
  std::copy(kTailBlock.begin(), kTailBlock.end(), eeprom.begin() + kEepromTailBlock);
}
} // namespace WiimoteEmu
