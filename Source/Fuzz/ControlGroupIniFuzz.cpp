// Loading control groups from INI text (a shared profile's section): every group kind loads
// any text, reads finite values from it, and saves what loads back to the same keys.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Common/Formats/IniFile.h"
#include "FuzzSupport.h"
#include "IniSectionRoundTrip.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/EmulatedControllers/AnalogStick.h"
#include "InputCommon/EmulatedControllers/Cursor.h"
#include "InputCommon/EmulatedControllers/Force.h"
#include "InputCommon/EmulatedControllers/IMUGyroscope.h"
#include "InputCommon/EmulatedControllers/MixedTriggers.h"
#include "InputCommon/EmulatedControllers/Shake.h"
#include "InputCommon/EmulatedControllers/Tilt.h"

// Loads each section of an INI text into a fresh set of control groups, evaluates them and saves
// them again. Groups holds one group of each kind and supplies the Load and Save that the shared
// round-trip helper works with, while CheckFinite is the extra check passed in as a callback.
// Loading has to come before evaluation, because it also binds the expressions to the variables
// and devices they refer to.
std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // Keys start with the group's name, so this one section reaches four of the seven groups. The
  // numbers are deliberately awkward: a comma in 50,5, a word among the calibration values, nan,
  // inf, a division of zero by zero, and 1e999, which is beyond the range of a double.
  const std::string text = "[GCPad1]\n"
                           "Device = SDL/0/Pad\n"
                           "Main Stick/Up = `Axis 1-`\n"
                           "Main Stick/Modifier = Shift\n"
                           "Main Stick/Modifier/Range = 50,5\n"
                           "Main Stick/Calibration = 100.00 141.42 100.00 141.42 0 x nan 1e999\n"
                           "Main Stick/Center = 1.5 -2\n"
                           "Main Stick/Dead Zone = 20\n"
                           "Main Stick/Gate Size = Slider * 100\n"
                           "Main Stick/Virtual Notches = inf\n"
                           "Triggers/L = toggle(`Button 4`)\n"
                           "Triggers/L/Range = 75\n"
                           "Triggers/Threshold = 0/0\n"
                           "Cursor/Relative Input = TRUE\n"
                           "Cursor/Auto-Hide = 1\n"
                           "Gyro/Calibration Period = 0\n";
  return {Bytes(text.begin(), text.end())};
}

namespace
{
struct Groups
{
  Groups()
  {
    // CheckFinite picks groups by position and casts them unchecked, so a new group belongs at the
    // end, or the indices there must change with it.
    all.push_back(std::make_unique<ControllerEmu::OctagonAnalogStick>("Main Stick", 0.7937125));
    auto triggers = std::make_unique<ControllerEmu::MixedTriggers>("Triggers");
    // The inputs are added by hand here, before any loading, so that keys such as Triggers/L have
    // a control to land in.
    for (const char* name : {"L", "R", "L-Analog", "R-Analog"})
      triggers->AddInput(ControllerEmu::Translate, name);
    all.push_back(std::move(triggers));
    all.push_back(std::make_unique<ControllerEmu::Cursor>("Cursor"));
    all.push_back(std::make_unique<ControllerEmu::IMUGyroscope>("Gyro", "Gyro"));
    all.push_back(std::make_unique<ControllerEmu::Tilt>("Tilt"));
    all.push_back(std::make_unique<ControllerEmu::Force>("Swing"));
    all.push_back(std::make_unique<ControllerEmu::Shake>("Shake"));
  }

  void Load(const Common::IniFile::Section& section)
  {
    // Shared by all inputs and given no devices here, so device names in the text are parsed
    // without hardware behind them.
    static ControllerInterface devices;
    ciface::Core::DeviceQualifier default_device;
    std::string device;
    // Without a Device key the qualifier stays as constructed, and the groups load all the same.
    if (section.Get("Device", &device))
      default_device.FromString(device);
    ciface::ExpressionParser::ExpressionEnvironment env(variables, devices, default_device);
    for (const auto& group : all)
    {
      // The expressions must be loaded before they can be bound to the environment.
      group->LoadConfig(section, "");
      group->UpdateReferences(env);
    }
  }

  Common::IniFile::Section Save() const
  {
    Common::IniFile::Section section("Saved");
    // Uses the same empty base as LoadConfig, so that the saved keys match the loaded ones.
    for (const auto& group : all)
      group->SaveConfig(&section, "");
    return section;
  }

  void CheckFinite()
  {
    const auto& stick = static_cast<ControllerEmu::OctagonAnalogStick&>(*all[0]);
    const auto s = stick.GetState();
    VELMORA_FUZZ_CHECK(std::isfinite(s.x) && std::isfinite(s.y));
    const auto& triggers = static_cast<ControllerEmu::MixedTriggers&>(*all[1]);
    // One bit for each of the two digital triggers, in the word that GetState fills.
    const u16 masks[] = {1, 2};
    u16 word = 0;
    double analog[2];
    triggers.GetState(&word, masks, analog);
    VELMORA_FUZZ_CHECK(std::isfinite(analog[0]) && std::isfinite(analog[1]));
    // From here the states are only computed, which runs their arithmetic on the loaded settings;
    // the results are dropped.
    static_cast<ControllerEmu::Cursor&>(*all[2]).GetState(true);
    static_cast<ControllerEmu::IMUGyroscope&>(*all[3]).GetState(true);
    static_cast<ControllerEmu::Tilt&>(*all[4]).GetState();
    static_cast<ControllerEmu::Force&>(*all[5]).GetState();
    static_cast<ControllerEmu::Shake&>(*all[6]).GetState();
    for (const auto& group : all)
    {
      // The range is read from the text too, as in Triggers/L/Range = 75, and scales the input, so
      // it is checked on every control.
      for (const auto& control : group->controls)
        VELMORA_FUZZ_CHECK(std::isfinite(control->control_ref->range));
    }
  }

  // Declared before the groups so that it is destroyed after them: members go in reverse order,
  // and Load binds the groups' expressions to this table.
  ciface::ExpressionParser::VariableTable variables;
  std::vector<std::unique_ptr<ControllerEmu::ControlGroup>> all;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Fuzz::RoundTripEverySection<Groups>({data, size}, [](Groups& holder) { holder.CheckFinite(); });
  return 0;
}
