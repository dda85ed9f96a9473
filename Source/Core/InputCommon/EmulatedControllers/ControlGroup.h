#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/IniFile.h"
#include "InputCommon/Expressions/ControlReference.h"

namespace ControllerEmu
{
// Tells consumers which group class a group is.
enum class GroupType : u32
{
  Other = 0,
  Stick = 1,
  MixedTriggers = 2,
  Buttons = 3,
  Force = 4,
  Attachments = 5,
  Tilt = 6,
  Cursor = 7,
  Triggers = 8,
  Slider = 9,
  Shake = 10,
  IMUAccelerometer = 11,
  IMUGyroscope = 12,
  IMUCursor = 13,
  IRPassthrough = 14,
};

// Carried for user interfaces only.
enum Translatability : u32
{
  DoNotTranslate = 0,
  Translate = 1,
};

class Control
{
public:
  virtual ~Control() = default;

  std::unique_ptr<ControlReference> control_ref;
  const Translatability translate;
  const std::string name;
  const std::string ui_name;

protected:
  Control(std::unique_ptr<ControlReference> ref, Translatability translate, std::string name,
          std::string ui_name);
};

class Input final : public Control
{
public:
  Input(Translatability translate, std::string name, std::string ui_name);
};

// A named, ordered list of controls, saved as keys "<base><group>/<control>" of a controller's
// section.
class ControlGroup
{
public:
  ControlGroup(std::string name, std::string ui_name, GroupType type);
  virtual ~ControlGroup();

  virtual void LoadConfig(const Common::IniFile::Section& section, const std::string& base);
  virtual void SaveConfig(Common::IniFile::Section* section, const std::string& base);

  void AddInput(Translatability translate, std::string name);
  void AddInput(Translatability translate, std::string name, std::string ui_name);
  // `index` is one of the group's fixed positions.
  void SetControlExpression(std::size_t index, std::string expression);

  const std::string name;
  const std::string ui_name;
  const GroupType type;
  std::vector<std::unique_ptr<Control>> controls;
};
} // namespace ControllerEmu
