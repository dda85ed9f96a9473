#pragma once

#include <array>
#include <memory>
#include <string>

#include "Core/HW/WiimoteEmu/Encryption.h"
#include "Core/HW/WiimoteEmu/ExtensionPort.h"

namespace WiimoteEmu
{
// An ordinary attachment: 256 registers at slave 0x52 whose reads the console can have
// enciphered by writing key data to 0x40-0x4F and 0xAA to 0xF0.
class EncryptedExtension : public Extension
{
public:
  static constexpr u8 kKeyData = 0x40;
  static constexpr u8 kKeyDataSize = 16;
  static constexpr u8 kEncryptionRegister = 0xF0;
  static constexpr u8 kEncryptionOn = 0xAA;
  static constexpr u8 kIdentifier = 0xFA;
  static constexpr u8 kCalibration = 0x20;

  enum class KeyVariant
  {
    Variant1 = 1,
    Variant2 = 2,
  };

  EncryptedExtension(std::string name, KeyVariant variant);
  EncryptedExtension(std::string name, std::string display_name, KeyVariant variant);
  ~EncryptedExtension() override;

  // The accessory's own variant over these tables in place of the ones built into the program;
  // the tables must outlive the accessory.
  void UseKeyTables(const ExtensionKeyTables& tables);

  bool ReadDeviceDetectPin() const override { return true; }
  int BusRead(u8 slave_addr, u8 addr, int count, u8* data_out) override;
  int BusWrite(u8 slave_addr, u8 addr, int count, const u8* data_in) override;
  void Reset() override;
  void DoState(PointerWrap& p) override;
  void UpdateEncryptionKey() override;

  const RegisterBank& GetRegisters() const { return m_registers; }
  const EncryptionKey& GetEncryptionKey() const { return m_key; }

protected:
  void SetIdentifier(const std::array<u8, 6>& identifier);
  // Fourteen calibration bytes at 0x20 and their two checksum bytes: s = 0x55 plus the sum of
  // the fourteen, then s + 0x55.
  void SetCalibration(const std::array<u8, 14>& calibration);
  // Sixteen bytes of 0xFF at 0x20, with no checksum: the block of the accessories that are not
  // calibrated.
  void SetBlankCalibration();
  // The snapshot's data into registers 0x00-0x05 when it is this accessory's, else zeros (while
  // the remote switches from another one).
  void TakeSnapshotData(InputSnapshot::Extension own, const InputSnapshot& snapshot);
  RegisterBank& Registers() { return m_registers; }

private:
  const KeyVariant m_variant;
  std::unique_ptr<ExtensionKeyGenerator> m_generator;
  EncryptionKey m_key;
  RegisterBank m_registers{};
  bool m_key_dirty = true;
};
} // namespace WiimoteEmu
