// Loading whole controller sections (GCPadNew.ini, GBA.ini, GCKeyNew.ini, WiimoteNew.ini,
// Hotkeys.ini or a shared profile): every controller kind loads any section, reads a record from
// it, and saves what loads back to the same keys.
#include <memory>
#include <string>
#include <vector>

#include "Common/Formats/IniFile.h"
#include "Core/HW/GBAPadEmu.h"
#include "Core/HW/GCKeyboardEmu.h"
#include "Core/HW/GCPadEmu.h"
#include "Core/HW/WiimoteEmu/WiimoteEmu.h"
#include "Core/HotkeyManager.h"
#include "FuzzSupport.h"
#include "IniSectionRoundTrip.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/EmulatedControllers/Attachments.h"
#include "InputCommon/GCPadStatus.h"
#include "InputCommon/KeyboardStatus.h"

// Loads each section of an INI text into one controller of every kind, reads their input records
// and saves them again. Controllers supplies Load and Save to the shared round-trip helper, and
// Read is the callback that checks the records. A section's name does not choose the controller:
// all five load the same section and pick out the keys they know.
std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // The first section mixes pad, keyboard and hotkey keys, since one section is offered to every
  // controller. The others add handheld buttons and a remote with extension settings.
  const std::string text = "[GCPad1]\n"
                           "Device = XInput2/0/Keyboard Mouse\n"
                           "Buttons/A = `X` & !`Z`\n"
                           "Buttons/Start = @(Ctrl+RETURN)\n"
                           "Main Stick/Up = `UP`\n"
                           "Main Stick/Calibration = 100.00 141.42 nan -1 1e999\n"
                           "Triggers/L-Analog = toggle(`Q`)\n"
                           "Rumble/Motor = `Motor L` | `Motor R`\n"
                           "Options/Always Connected = True\n"
                           "Keys/HOME = HOME\n"
                           "Keys/ENTER/Range = 250\n"
                           "General/Open = @(Ctrl+O)\n"
                           "[Profile]\n"
                           "Device = SDL/0/Pad\n"
                           "Buttons/SELECT = `BACK`\n"
                           "D-Pad/Up = `Pad N`\n"
                           "[Wiimote1]\n"
                           "Extension = `Button S` * 2\n"
                           "Nunchuk/Buttons/C = `C`\n"
                           "Classic/Left Stick/Dead Zone = 15\n";
  return {Bytes(text.begin(), text.end())};
}

namespace
{
// One controller of each kind, loaded from a section and bound to a controller interface
// without devices.
struct Controllers
{
  // Read casts by position without a check, so this order and its indices have to change together.
  Controllers()
  {
    all.push_back(std::make_unique<GCPad>(0));
    all.push_back(std::make_unique<GBAPad>(0));
    all.push_back(std::make_unique<GCKeyboard>(0));
    all.push_back(std::make_unique<HotkeyController>());
    all.push_back(std::make_unique<WiimoteEmu::Wiimote>(0));
  }

  void Load(const Common::IniFile::Section& section)
  {
    // One interface serves every input, which spares setting it up again for each section.
    static ControllerInterface devices;
    for (const auto& controller : all)
    {
      // References are resolved against the expressions just loaded, so the two calls cannot be
      // swapped.
      controller->LoadConfig(section);
      controller->UpdateReferences(devices);
    }
  }

  // Only the bits the controllers own.
  void Read() const
  {
    // The hotkey controller at index 3 is loaded and saved but has no record to check here.
    const GCPadStatus pad = static_cast<const GCPad&>(*all[0]).GetInput();
    // 0xE080 covers bits 7 and 13 to 15, which must stay clear in a pad's buttons; the switches
    // may use the lowest three bits only.
    VELMORA_FUZZ_CHECK((pad.button & 0xE080) == 0 && (pad.switches & ~7) == 0);
    const GCPadStatus gba = static_cast<const GBAPad&>(*all[1]).GetInput();
    // 0x137F allows bits 0 to 6, 8, 9 and 12. The pad must also report itself connected, whatever
    // the section says.
    VELMORA_FUZZ_CHECK(gba.is_connected && (gba.button & ~0x137F) == 0);
    const KeyboardStatus keys = static_cast<const GCKeyboard&>(*all[2]).GetInput();
    // Only the low five bits of this last key field may be set, so its largest value is 31.
    VELMORA_FUZZ_CHECK((keys.key5x & ~0x1F) == 0);
    // The remote's buttons, and an extension choice (a name or an expression) in range.
    const auto& remote = static_cast<const WiimoteEmu::Wiimote&>(*all[4]);
    // 0x6060 covers bits 5, 6, 13 and 14.
    VELMORA_FUZZ_CHECK((remote.GetPressedButtons() & 0x6060) == 0);
    const auto* extension = static_cast<const ControllerEmu::Attachments*>(
        remote.GetWiimoteGroup(WiimoteEmu::WiimoteGroup::Attachments));
    // An empty attachment list would fail too, as no index is below zero.
    VELMORA_FUZZ_CHECK(extension->GetSelectedAttachment() < extension->GetAttachmentList().size());
  }

  Common::IniFile::Section Save() const
  {
    // The name is a placeholder for the holder's own section; the controllers write their keys
    // into it.
    Common::IniFile::Section section("Saved");
    for (const auto& controller : all)
      controller->SaveConfig(&section);
    return section;
  }

  // Owns the controllers as their common base, which is why Read has to cast them back.
  std::vector<std::unique_ptr<ControllerEmu::EmulatedController>> all;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Fuzz::RoundTripEverySection<Controllers>({data, size},
                                           [](Controllers& holder) { holder.Read(); });
  return 0;
}
