#pragma once

#include <string>

#include "Core/HW/WiimoteEmu/I2CBus.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "InputCommon/EmulatedControllers/ControlGroupContainer.h"

class PointerWrap;

namespace WiimoteEmu
{
// One attachment of the extension connector: an emulated controller of its own and an I2C
// device at slave 0x52.
class Extension : public ControllerEmu::ControlGroupContainer, public I2CSlave
{
public:
  explicit Extension(std::string name) : Extension(name, name) {}
  Extension(std::string name, std::string display_name)
      : m_name(std::move(name)), m_display_name(std::move(display_name))
  {
  }
  std::string GetName() const override { return m_name; }
  std::string GetDisplayName() const override { return m_display_name; }

  // Whether the remote sees something plugged in.
  virtual bool ReadDeviceDetectPin() const = 0;
  // Back to power-on state; called after each attach.
  virtual void Reset() = 0;
  virtual void DoState(PointerWrap& p) = 0;
  // The accessory's default bindings.
  virtual void LoadDefaults() {}
  // Reads the input groups into the snapshot's extension number and data.
  virtual void BuildExtensionSnapshot(InputSnapshot&) {}
  // Takes a snapshot into the registers the console reads, once per remote update.
  virtual void Update(const InputSnapshot&) {}
  // Encrypted extensions only.
  virtual void UpdateEncryptionKey() {}

private:
  const std::string m_name;
  const std::string m_display_name;
};

// Attachment 0, "None": nothing plugged in, and nothing on the bus answers for it.
class NoExtension final : public Extension
{
public:
  NoExtension() : Extension("None") {}

  bool ReadDeviceDetectPin() const override { return false; }
  void Reset() override {}
  void DoState(PointerWrap&) override {}
  int BusRead(u8, u8, int, u8*) override { return 0; }
  int BusWrite(u8, u8, int, const u8*) override { return 0; }
};

// The connector: one attachment on a bus. Neither owns the other.
class ExtensionPort
{
public:
  explicit ExtensionPort(I2CBus& bus) : m_bus(bus) {}

  // Takes the present attachment off the bus and puts this one on it.
  void AttachExtension(Extension* extension);
  bool IsDeviceConnected() const { return m_extension && m_extension->ReadDeviceDetectPin(); }
  Extension* GetAttachedExtension() const { return m_extension; }

private:
  Extension* m_extension = nullptr;
  I2CBus& m_bus;
};
} // namespace WiimoteEmu
