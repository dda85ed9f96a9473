/*
 * Emulates a gyroscope accessory that sits on the remote's bus and carries a second bus for the
 * extension behind it. Register writes switch it between inactive, where accesses to slaves other
 * than 0x53 go through to the inner bus, and active, where it answers at 0x52 itself. One timer,
 * counted down by Update, paces both the switching and the two challenge steps, so Update must run
 * once per remote update. PrepareInput fills the report bytes from the snapshot or from the
 * extension. The activation register, the progress register and the timer together hold the
 * device's state.
 */
#include "Core/HW/WiimoteEmu/MotionPlus.h"

#include <algorithm>
#include <string>

#include <mbedtls/bignum.h>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Common/Math/Hash.h"

namespace WiimoteEmu
{
namespace
{
constexpr std::array<u8, 6> kIdentifierBytes{0x00, 0x00, 0xA6, 0x20, 0x00, 0x05};
// Zero and scale values for Z, Y, X, the full-scale rate and one more byte; the checksum follows.
constexpr std::array<u8, 14> kFastCalibrationBytes{0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x3C,
                                                   0x00, 0xC4, 0x00, 0x3C, 0x00, 0xC8, 0x0B};
constexpr std::array<u8, 14> kSlowCalibrationBytes{0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x3C,
                                                   0x00, 0xC4, 0x00, 0x3C, 0x00, 0x2D, 0xE9};
// Where the extension behind's identifier bytes 0, 4 and 5 are copied.
constexpr u8 kExtensionIdentifier0 = 0xF8;
constexpr u8 kExtensionIdentifier4 = 0xF6;
constexpr u8 kExtensionIdentifier5 = 0xF9;
// Challenge progress values.
constexpr u8 kChallengeStarted = 0x02;
constexpr u8 kFirstResultReady = 0x0E;
constexpr u8 kSecondStepStarted = 0x14;
constexpr u8 kSecondResultReady = 0x1A;
// The registers an activation clears.
constexpr u8 kClearedOnActivation = 0x15;
// Bits of register 0x04 and 0x05 in the data.
constexpr u8 kExtensionPresent = 0x01;
constexpr u8 kMotionPlusData = 0x02;

u8 Bit(u8 value, int bit)
{
  return (value >> bit) & 1;
}

// The bignums of one computation, released on every way out.
struct Mpi
{
  Mpi() { mbedtls_mpi_init(&value); }
  ~Mpi() { mbedtls_mpi_free(&value); }
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
  mbedtls_mpi value;
};
} // namespace

MotionPlus::MotionPlus(const std::optional<MotionPlusChallengeValues>& challenge)
    : Extension("MotionPlus"), m_challenge(challenge)
{
}

MotionPlus::~MotionPlus()
{
  m_i2c_bus.Reset();
}

bool MotionPlus::ReadDeviceDetectPin() const
{
  // Both switches make the pin read as unplugged for a few updates: activation through a progress
  // of 0, deactivation through the running timer. That gap is how the console notices that a
  // different device now answers.
  if (IsActive())
    return m_registers[kChallengeProgress] != 0;
  return m_progress_timer == 0 && m_extension_port.IsDeviceConnected();
}

void MotionPlus::Reset()
{
  // The identifier copied in next covers 0xFA to 0xFF, so its fifth byte is also the pass-through
  // mode register. A mode written later therefore shows up in the identifier the console reads.
  m_registers.fill(0);
  // The identifier's third byte is the activation register, inactive.
  std::copy(kIdentifierBytes.begin(), kIdentifierBytes.end(), m_registers.begin() + kIdentifier);
  m_progress_timer = 0;
  std::copy(kFastCalibrationBytes.begin(), kFastCalibrationBytes.end(),
            m_registers.begin() + kFastCalibration);
  std::copy(kSlowCalibrationBytes.begin(), kSlowCalibrationBytes.end(),
            m_registers.begin() + kSlowCalibration);
  UpdateCalibrationChecksum(std::span<u8, 32>(m_registers.data() + kFastCalibration, 32));
}

void MotionPlus::DoState(PointerWrap& p)
{
  p.Do(m_registers);
  p.Do(m_progress_timer);
}

int MotionPlus::BusRead(u8 slave_addr, u8 addr, int count, u8* data_out)
{
  if (IsActive())
  {
    if (slave_addr != kExtensionSlaveAddress || m_registers[kChallengeProgress] == 0)
      return 0;
    return RegisterRead(m_registers, addr, count, data_out);
  }
  // During a switch nothing answers, not even the extension on the inner bus.
  if (m_progress_timer != 0)
    return 0;
  if (slave_addr != kInactiveSlaveAddress)
    return m_i2c_bus.BusRead(slave_addr, addr, count, data_out);
  return RegisterRead(m_registers, addr, count, data_out);
}

int MotionPlus::BusWrite(u8 slave_addr, u8 addr, int count, const u8* data_in)
{
  if (IsActive())
  {
    if (slave_addr != kExtensionSlaveAddress || m_registers[kChallengeProgress] == 0)
      return 0;
    const int n = RegisterWrite(m_registers, addr, count, data_in);
    if (n == 0)
      return 0;
    // The bank already holds the new bytes here, which the cases below read back. Only the address
    // a write starts at selects a case.
    switch (addr)
    {
    case kDeactivate:
      Deactivate();
      // The extension behind learns of it too, as if written to it directly.
      m_i2c_bus.BusWrite(kExtensionSlaveAddress, addr, count, data_in);
      break;
    case kChallengeParameter:
      // The parameter starts the second step only while the first result is waiting; at any other
      // progress it is just stored. A non-zero value selects the multiplication and the wait of
      // 100 updates, zero the plain copy of the message after 6.
      if (m_registers[kChallengeProgress] == kFirstResultReady)
      {
        m_progress_timer =
            m_registers[kChallengeParameter] != 0 ? kChallengeUpdates : kQuickChallengeUpdates;
        m_registers[kChallengeProgress] = kSecondStepStarted;
      }
      break;
    case kPassthroughMode:
      OnPassthroughModeWrite();
      break;
    default:
      break;
    }
    return n;
  }
  if (m_progress_timer != 0)
    return 0;
  if (slave_addr != kInactiveSlaveAddress)
    return m_i2c_bus.BusWrite(slave_addr, addr, count, data_in);
  const int n = RegisterWrite(m_registers, addr, count, data_in);
  if (n != 0 && addr == kPassthroughMode)
    OnPassthroughModeWrite();
  return n;
}

void MotionPlus::Activate()
{
  m_registers[kActivation] = kActive;
  m_registers[kChallengeProgress] = 0;
  m_progress_timer = kSwitchUpdates;
  // Clearing 0x00 to 0x14 also drops the extension flag in register 0x04, so DetectExtensionBehind
  // treats an extension that is still plugged in as new and sets it up again.
  std::fill_n(m_registers.begin(), kClearedOnActivation, 0);
}

void MotionPlus::Deactivate()
{
  m_registers[kActivation] = kInactive;
  // The device counts as inactive at once, but this timer keeps it silent for 4 updates before the
  // extension behind shows through.
  m_progress_timer = kSwitchUpdates;
}

void MotionPlus::OnPassthroughModeWrite()
{
  // The new mode is already in its register. While the device is active and ready, going from one
  // known mode to another leaves the challenge and the timer alone; any other value switches it
  // off.
  switch (static_cast<PassthroughMode>(m_registers[kPassthroughMode]))
  {
  case PassthroughMode::None:
  case PassthroughMode::Nunchuk:
  case PassthroughMode::Classic:
    if (!IsReady())
      Activate();
    break;
  default:
    if (!IsInactive())
      Deactivate();
    break;
  }
}

void MotionPlus::Update(const InputSnapshot&)
{
  // Activation sets the timer to 4: three updates only count down, and the fourth moves progress
  // from 0 to 0x02 and starts the 100 updates of the first step. When those are over, the result
  // is stored and progress becomes 0x0E. A timer already at 0 counts as expired, so a settled
  // device still reaches the extension check below.
  bool expired = true;
  if (m_progress_timer != 0)
    expired = --m_progress_timer == 0;
  if (expired)
  {
    if (!IsActive())
      return;
    if (m_registers[kChallengeProgress] == 0)
    {
      m_registers[kChallengeProgress] = kChallengeStarted;
      m_progress_timer = kChallengeUpdates;
    }
  }
  if (!IsReady())
    return;

  DetectExtensionBehind();
  if (m_progress_timer != 0)
    return;
  if (m_registers[kChallengeProgress] == kChallengeStarted)
  {
    StoreChallengeResult(false);
    m_registers[kChallengeProgress] = kFirstResultReady;
  }
  else if (m_registers[kChallengeProgress] == kSecondStepStarted)
  {
    StoreChallengeResult(true);
    m_registers[kChallengeProgress] = kSecondResultReady;
  }
}

void MotionPlus::DetectExtensionBehind()
{
  const u8 present = m_extension_port.IsDeviceConnected() ? kExtensionPresent : 0;
  // The set-up below runs only on a change. On unplugging just the flag is cleared, and the copied
  // identifier and calibration bytes stay in their registers.
  if (present == (m_registers[0x04] & kExtensionPresent))
    return;
  if (present)
  {
    // Set up unenciphered, then identify it and take its calibration.
    static constexpr u8 kPlainInit = 0x55;
    m_i2c_bus.BusWrite(kExtensionSlaveAddress, kDeactivate, 1, &kPlainInit);
    std::array<u8, 6> identifier{};
    m_i2c_bus.BusRead(kExtensionSlaveAddress, kIdentifier, 6, identifier.data());
    m_registers[kExtensionIdentifier0] = identifier[0];
    m_registers[kExtensionIdentifier4] = identifier[4];
    m_registers[kExtensionIdentifier5] = identifier[5];
    m_i2c_bus.BusRead(kExtensionSlaveAddress, 0x20, 16, m_registers.data() + kExtensionCalibration);
  }
  m_registers[0x04] = static_cast<u8>((m_registers[0x04] & ~kExtensionPresent) | present);
}

void MotionPlus::StoreChallengeResult(bool second_step)
{
  if (!m_challenge)
  {
    // The accessory's fixed challenge numbers are not part of this program.
    static bool s_logged = false;
    if (!s_logged)
    {
      NOTICE_LOG_FMT(WIIMOTE, "M+ challenge values are not built in: its result registers "
                              "stay zero");
      s_logged = true;
    }
    return;
  }
  const auto result =
      ComputeChallengeResult(*m_challenge, second_step, m_registers[kChallengeParameter] != 0);
  if (!result)
  {
    ERROR_LOG_FMT(WIIMOTE, "M+ challenge result not computed: the values do not fit");
    return;
  }
  // The registers take the least significant byte first: byte 63 of the result goes to 0x50 and
  // byte 0 to 0x8F.
  std::reverse_copy(result->begin(), result->end(), m_registers.begin() + kChallengeResult);
}

void MotionPlus::PrepareInput(const MotionPlusSnapshot& snapshot)
{
  if (!IsReady())
    return;
  auto& r = m_registers;
  // Kept aside because both kinds of data overwrite register 0x04; the flag is put back at the
  // end, and DetectExtensionBehind compares against it.
  const u8 extension_present = r[0x04] & kExtensionPresent;
  bool motion_plus_data = true;
  // Bit 1 of register 0x05 still tells what the previous report carried. Set, it is the
  // extension's turn in a pass-through mode; clear, it is the gyroscope's. When the extension does
  // not deliver all 6 bytes, gyroscope data is sent again instead.
  if (r[0x05] & kMotionPlusData)
  {
    const u8 mode = r[kPassthroughMode];
    switch (static_cast<PassthroughMode>(mode))
    {
    case PassthroughMode::Nunchuk:
    case PassthroughMode::Classic:
      if (m_i2c_bus.BusRead(kExtensionSlaveAddress, 0, 6, r.data()) == 6)
      {
        motion_plus_data = false;
        if (mode == static_cast<u8>(PassthroughMode::Nunchuk))
        {
          const u8 old = r[0x05];
          // The low bits of bytes 4 and 5 are needed for the flags, so the extension's bits move
          // up and its bits 2, 4 and 6 of byte 5 are lost. With bit 0 of byte 4 set and byte 5 at
          // 0x83, byte 5 becomes 0xCC.
          r[0x05] = static_cast<u8>((old & 0x20) | Bit(r[0x04], 0) << 7 | Bit(old, 7) << 6 |
                                    Bit(old, 3) << 4 | Bit(old, 1) << 3 | Bit(old, 0) << 2);
        }
        else
        {
          // Bits 0 and 1 of byte 5 are saved in bytes 0 and 1 before the flags below replace them.
          r[0x00] = static_cast<u8>((r[0x00] & 0xFE) | Bit(r[0x05], 0));
          r[0x01] = static_cast<u8>((r[0x01] & 0xFE) | Bit(r[0x05], 1));
        }
      }
      break;
    case PassthroughMode::None:
      break;
    default:
      ERROR_LOG_FMT(WIIMOTE, "M+ unknown passthrough-mode {}", mode);
      break;
    }
  }
  if (motion_plus_data)
  {
    const u16 x = snapshot.gyro[0];
    const u16 y = snapshot.gyro[1];
    const u16 z = snapshot.gyro[2];
    // Each 14-bit rate is split into a low byte here and its upper six bits in bits 2-7 of
    // registers 0x03 to 0x05. An X of 0x2000 gives 0x00 in register 0x02 and 0x82 in 0x05, bit 1
    // marking gyroscope data.
    r[0x00] = static_cast<u8>(z);
    r[0x01] = static_cast<u8>(y);
    r[0x02] = static_cast<u8>(x);
    r[0x03] = static_cast<u8>((z >> 8) << 2 | snapshot.slow[2] << 1 | snapshot.slow[0]);
    r[0x04] = static_cast<u8>((y >> 8) << 2 | snapshot.slow[1] << 1);
    r[0x05] = static_cast<u8>((x >> 8) << 2 | kMotionPlusData);
  }
  else
  {
    r[0x05] &= ~kMotionPlusData;
  }
  r[0x04] = static_cast<u8>((r[0x04] & ~kExtensionPresent) | extension_present);
  r[0x05] &= ~1;
}

void ApplyPassthroughModifications(u8 mode, std::span<u8, 6> data)
{
  if (mode == static_cast<u8>(MotionPlus::PassthroughMode::Nunchuk))
  {
    const u8 old = data[5];
    // Undoes the packing of PrepareInput. Bits that were lost are filled from the bit above them,
    // so the 0xCC of an original 0x83 comes back as 0xC3.
    data[4] = static_cast<u8>((data[4] & 0xFE) | Bit(old, 7));
    data[5] =
        static_cast<u8>((old & 0x20) | Bit(old, 2) | Bit(old, 3) << 1 | Bit(old, 4) << 2 |
                        Bit(old, 4) << 3 | Bit(old, 5) << 4 | Bit(old, 6) << 6 | Bit(old, 6) << 7);
  }
  else if (mode == static_cast<u8>(MotionPlus::PassthroughMode::Classic))
  {
    // This must come first: the next two lines overwrite the bits it reads with a copy of their
    // neighbours.
    data[5] = static_cast<u8>((data[5] & 0xFC) | Bit(data[0], 0) | Bit(data[1], 0) << 1);
    data[0] = static_cast<u8>((data[0] & 0xFE) | Bit(data[0], 1));
    data[1] = static_cast<u8>((data[1] & 0xFE) | Bit(data[1], 1));
    data[4] |= 1;
  }
}

Common::Vec3 MotionPlusRatesFromRaw(const MotionPlusSnapshot& raw,
                                    std::span<const u8, 26> calibration)
{
  constexpr float kRadiansPerDegree = 0.017453292f;
  const auto read16 = [](const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); };
  std::array<float, 3> rates{};
  for (int axis = 0; axis < 3; ++axis)
  {
    const u8* const block = calibration.data() + (raw.slow[axis] ? 13 : 0);
    // Blocks list Z, Y, X.
    const int slot = 2 - axis;
    const float zero = read16(block + 2 * slot);
    const float scale = read16(block + 6 + 2 * slot);
    const u16 v = raw.gyro[axis];
    // Widens 14 bits to 16 by repeating the lowest bit, to match the calibration values. With zero
    // 0x8000, scale 0x3C00 and a byte 12 of 200, a raw X of 0x0F00 becomes 0x3C00, which is
    // exactly full scale: 200 * 6 = 1200 degrees per second, returned as about -20.9 rad/s.
    const u16 value = static_cast<u16>(v << 2 | ((v & 1) ? 3 : 0));
    // A block whose scale equals its zero has no rate in it.
    if (scale == zero)
      continue;
    const float rate = (value - zero) / (scale - zero) * (block[12] * 6) * kRadiansPerDegree;
    rates[axis] = axis == 1 ? rate : -rate;
  }
  return {rates[0], rates[1], rates[2]};
}

void UpdateCalibrationChecksum(std::span<u8, 32> calibration)
{
  u32 crc = Common::StartCRC32();
  crc = Common::UpdateCRC32(crc, calibration.data(), 14);
  crc = Common::UpdateCRC32(crc, calibration.data() + 16, 14);
  calibration[14] = static_cast<u8>(crc >> 24);
  calibration[15] = static_cast<u8>(crc >> 16);
  calibration[30] = static_cast<u8>(crc >> 8);
  calibration[31] = static_cast<u8>(crc);
}

std::optional<std::array<u8, 64>> ComputeChallengeResult(const MotionPlusChallengeValues& values,
                                                         bool second_step, bool use_multiplier)
{
  Mpi message, modulus, multiplier, result;
  // mbedtls reads C strings, and a string_view need not end in a zero byte, hence the copies.
  const std::string modulus_text(values.modulus);
  const std::string multiplier_text(values.multiplier);
  if (mbedtls_mpi_read_binary(&message.value, values.message.data(), values.message.size()) != 0 ||
      mbedtls_mpi_read_string(&modulus.value, 10, modulus_text.c_str()) != 0 ||
      mbedtls_mpi_read_string(&multiplier.value, 10, multiplier_text.c_str()) != 0)
  {
    return std::nullopt;
  }
  int error = 0;
  if (!second_step)
    error = mbedtls_mpi_mul_mpi(&result.value, &message.value, &message.value);
  else if (use_multiplier)
    error = mbedtls_mpi_mul_mpi(&result.value, &message.value, &multiplier.value);
  else
    error = mbedtls_mpi_copy(&result.value, &message.value);
  if (error == 0 && (!second_step || use_multiplier))
    error = mbedtls_mpi_mod_mpi(&result.value, &result.value, &modulus.value);
  std::array<u8, 64> bytes{};
  // Writing pads with leading zeros to 64 bytes and fails when the number is longer, which a
  // modulus of more than 64 bytes can cause.
  if (error != 0 || mbedtls_mpi_write_binary(&result.value, bytes.data(), bytes.size()) != 0)
    return std::nullopt;
  return bytes;
}
} // namespace WiimoteEmu
