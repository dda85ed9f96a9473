/*
 * Serves an accessory's register bank over the bus and enciphers what is read from it once the
 * console has switched encryption on. Writes that touch the key data only mark the key stale; the
 * next enciphered read derives it, so a key sent in several pieces costs one derivation. The
 * registers themselves stay plain, because the cipher works on the caller's buffer. Derived
 * accessories fill in their identifier and calibration after the base reset.
 */
#include "Core/HW/WiimoteEmu/EncryptedExtension.h"

#include <algorithm>
#include <functional>
#include <numeric>

#include "Common/ChunkFile.h"

namespace WiimoteEmu
{
EncryptedExtension::EncryptedExtension(std::string name, KeyVariant variant)
    : EncryptedExtension(name, name, variant)
{
}

EncryptedExtension::EncryptedExtension(std::string name, std::string display_name,
                                       KeyVariant variant)
    : Extension(std::move(name), std::move(display_name)), m_variant(variant),
      m_generator(MakeExtensionKeyGenerator(static_cast<int>(variant)))
{
}

EncryptedExtension::~EncryptedExtension() = default;

void EncryptedExtension::UseKeyTables(const ExtensionKeyTables& tables)
{
  m_generator = MakeExtensionKeyGenerator(static_cast<int>(m_variant), tables);
  // The same key data gives another key under other tables, so the cached one can't be kept.
  m_key_dirty = true;
}

int EncryptedExtension::BusRead(u8 slave_addr, u8 addr, int count, u8* data_out)
{
  if (slave_addr != kExtensionSlaveAddress)
    return 0;
  const int n = RegisterRead(m_registers, addr, count, data_out);
  // Without the tables there is no cipher to apply: reads stay plain.
  if (m_registers[kEncryptionRegister] == kEncryptionOn && m_generator)
  {
    if (m_key_dirty)
    {
      UpdateEncryptionKey();
      m_key_dirty = false;
    }
    // The register address goes along because it selects the key bytes; n limits the work to what
    // the register read returned.
    EncryptExtensionData(m_key, data_out, addr, n);
  }
  return n;
}

int EncryptedExtension::BusWrite(u8 slave_addr, u8 addr, int count, const u8* data_in)
{
  if (slave_addr != kExtensionSlaveAddress)
    return 0;
  const int n = RegisterWrite(m_registers, addr, count, data_in);
  // An overlap test of the written range with 0x40-0x4F: six bytes at 0x3C reach 0x41 and count,
  // four bytes at 0x3C end at 0x3F and don't.
  if (addr < kKeyData + kKeyDataSize && addr + n > kKeyData)
    m_key_dirty = true;
  return n;
}

void EncryptedExtension::Reset()
{
  // Clearing 0xF0 also turns encryption off until the console writes 0xAA there again.
  m_registers.fill(0);
  m_key = EncryptionKey{};
  m_key_dirty = true;
}

void EncryptedExtension::DoState(PointerWrap& p)
{
  p.Do(m_registers);
  // The key isn't part of the state; it follows from the loaded registers and is derived again
  // when needed.
  if (p.IsReadMode())
    m_key_dirty = true;
}

void EncryptedExtension::UpdateEncryptionKey()
{
  if (!m_generator)
    return;
  std::array<u8, kKeyDataSize> key_data;
  std::copy_n(m_registers.begin() + kKeyData, kKeyDataSize, key_data.begin());
  m_key = m_generator->GenerateKey(key_data);
}

void EncryptedExtension::SetCalibration(const std::array<u8, 14>& calibration)
{
  const u8 sum = static_cast<u8>(
      std::accumulate(calibration.begin(), calibration.end(), 0x55u, std::plus<unsigned>{}));
  // The block fills 0x20-0x2F. For calibration bytes adding up to 0x600, the sum is 0x655, so 0x55
  // goes to 0x2E and 0xAA to 0x2F.
  auto* const block = m_registers.data() + kCalibration;
  std::copy(calibration.begin(), calibration.end(), block);
  block[calibration.size()] = sum;
  block[calibration.size() + 1] = static_cast<u8>(sum + 0x55);
}

void EncryptedExtension::SetBlankCalibration()
{
  std::fill_n(m_registers.begin() + kCalibration, 16, 0xFF);
}

void EncryptedExtension::TakeSnapshotData(InputSnapshot::Extension own,
                                          const InputSnapshot& snapshot)
{
  if (snapshot.extension == own)
    std::copy(snapshot.extension_data.begin(), snapshot.extension_data.end(), m_registers.begin());
  else
    std::fill_n(m_registers.begin(), snapshot.extension_data.size(), 0);
}

void EncryptedExtension::SetIdentifier(const std::array<u8, 6>& identifier)
{
  std::copy(identifier.begin(), identifier.end(), m_registers.begin() + kIdentifier);
}
} // namespace WiimoteEmu
