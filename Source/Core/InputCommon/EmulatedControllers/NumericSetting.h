/*
 * Splits a setting into storage and description. SettingValue holds the value or expression and is
 * what controller code reads; NumericSetting refers to such an object and adds the name, default,
 * limits and INI access. NumericSettingBase hides the value type, so settings of different types
 * can be handled alike. Both sides work on the same SettingValue, so a change made through one is
 * seen through the other, and the SettingValue must outlive the NumericSetting.
 */
#pragma once

#include <atomic>
#include <string>

#include "Common/CommonTypes.h"
#include "Common/Formats/IniFile.h"
#include "InputCommon/Expressions/ControlReference.h"

namespace ControllerEmu
{
enum class SettingType
{
  Int = 0,
  Double = 1,
  Bool = 2,
};

enum class SettingVisibility : u32
{
  Normal = 0,
  Advanced = 1,
};

// Keeps the pointers as given and copies no text, so the strings must live as long as the details
// and any copy of them; string literals do.
struct NumericSettingDetails
{
  NumericSettingDetails(const char* ini_name_, const char* ui_suffix_ = nullptr,
                        const char* ui_description_ = nullptr, const char* ui_name_ = nullptr,
                        SettingVisibility visibility_ = SettingVisibility::Normal)
      : ini_name(ini_name_), ui_suffix(ui_suffix_), ui_description(ui_description_),
        ui_name(ui_name_ ? ui_name_ : ini_name_), visibility(visibility_)
  {
  }

  const char* ini_name;
  const char* ui_suffix;
  const char* ui_description;
  // Falls back to ini_name when none is given, whereas the suffix and description can be null.
  const char* ui_name;
  SettingVisibility visibility;
};

template <typename T> class NumericSetting;

// The storage a setting is bound to: a plain value, or the value of an input expression while
// `input` holds one.
template <typename T> class SettingValue
{
  // Lets NumericSetting reach m_input, which is protected, to load and save expressions.
  friend class NumericSetting<T>;

public:
  virtual ~SettingValue() = default;

  virtual T GetValue() const;
  virtual void SetValue(T value);
  // Tells the two states apart: with an empty expression, m_value alone counts.
  bool IsSimpleValue() const { return m_input.GetExpression().empty(); }

protected:
  // Holds the plain value or the latest result of the expression, and starts at zero.
  mutable std::atomic<T> m_value{};
  // Evaluated on reads; mutable because a read stores what it evaluated.
  mutable InputReference m_input;
};

class NumericSettingBase
{
public:
  explicit NumericSettingBase(const NumericSettingDetails& details) : m_details(details) {}
  virtual ~NumericSettingBase() = default;

  virtual void LoadFromIni(const Common::IniFile::Section& section,
                           const std::string& group_name) = 0;
  virtual void SaveToIni(Common::IniFile::Section* section,
                         const std::string& group_name) const = 0;
  virtual const InputReference& GetInputReference() const = 0;
  // Gives access to the live expression. After "3" is entered through it, the setting is simple
  // again only once SimplifyIfPossible has run.
  virtual InputReference& GetInputReference() = 0;
  virtual bool IsSimpleValue() const = 0;
  // Turns an expression that is a plain value into that value.
  virtual void SimplifyIfPossible() = 0;
  virtual void SetExpressionFromValue() = 0;
  virtual SettingType GetType() const = 0;
  virtual void SetToDefault() = 0;

  const char* GetININame() const { return m_details.ini_name; }
  const char* GetUIName() const { return m_details.ui_name; }
  const char* GetUISuffix() const { return m_details.ui_suffix; }
  const char* GetUIDescription() const { return m_details.ui_description; }
  SettingVisibility GetVisibility() const { return m_details.visibility; }

protected:
  const NumericSettingDetails m_details;
};

// Minimum and maximum are for user interfaces; neither loading nor SetValue clamps.
template <typename T> class NumericSetting final : public NumericSettingBase
{
public:
  // Binds to the value without writing to it: the default takes effect through LoadFromIni or
  // SetToDefault, not here.
  NumericSetting(SettingValue<T>* value, const NumericSettingDetails& details, T default_value,
                 T min_value, T max_value);

  void LoadFromIni(const Common::IniFile::Section& section, const std::string& group_name) override;
  void SaveToIni(Common::IniFile::Section* section, const std::string& group_name) const override;
  const InputReference& GetInputReference() const override { return m_value.m_input; }
  InputReference& GetInputReference() override { return m_value.m_input; }
  bool IsSimpleValue() const override { return m_value.IsSimpleValue(); }
  void SimplifyIfPossible() override;
  void SetExpressionFromValue() override;
  SettingType GetType() const override;
  // Drops an expression as well, since SetValue clears it.
  void SetToDefault() override { m_value.SetValue(m_default_value); }

  T GetValue() const { return m_value.GetValue(); }
  void SetValue(T value) { m_value.SetValue(value); }
  T GetDefaultValue() const { return m_default_value; }
  T GetMinValue() const { return m_min_value; }
  T GetMaxValue() const { return m_max_value; }

private:
  SettingValue<T>& m_value;
  const T m_default_value;
  const T m_min_value;
  const T m_max_value;
};

// Inputs inside the dead zone become 0; the rest is rescaled so that 1 still maps to 1.
double ApplyDeadzone(double value, double deadzone);

// Other files use the instantiations made in NumericSetting.cpp, so the two lists must match.
extern template class SettingValue<int>;
extern template class SettingValue<double>;
extern template class SettingValue<bool>;
extern template class NumericSetting<int>;
extern template class NumericSetting<double>;
extern template class NumericSetting<bool>;
} // namespace ControllerEmu
