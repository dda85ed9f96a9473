/*
 * Checks a group that holds several attachments and chooses one by index, where the choice is
 * either a fixed value or an expression over inputs. Extension builds the group with None, Nunchuk
 * and Classic at 0, 1 and 2, and the expected numbers depend on that order. The tests load a
 * section, read the selection and compare the keys saved to a second section, then watch
 * subscribers: a change is announced when it is set, or when reading the selection evaluates the
 * expression to a new value.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Formats/IniFile.h"
#include "InputCommon/EmulatedControllers/Attachments.h"
#include "InputCommon/EmulatedControllers/Buttons.h"
#include "InputCommon/Expressions/ControlReference.h"
#include "TestSupport/Input/BindingFixture.h"

namespace
{
// An accessory with one button, named like the remote's attachments.
class Accessory final : public ControllerEmu::ControlGroupContainer
{
public:
  explicit Accessory(std::string name) : m_name(std::move(name))
  {
    auto buttons = std::make_unique<ControllerEmu::Buttons>("Buttons");
    buttons->AddInput(ControllerEmu::DoNotTranslate, "C");
    groups.emplace_back(std::move(buttons));
  }
  std::string GetName() const override { return m_name; }
  ControlReference& Button() const { return *groups[0]->controls[0]->control_ref; }

private:
  std::string m_name;
};

std::unique_ptr<ControllerEmu::Attachments> Extension()
{
  auto group = std::make_unique<ControllerEmu::Attachments>("Extension");
  for (const char* name : {"None", "Nunchuk", "Classic"})
    group->AddAttachment(std::make_unique<Accessory>(name));
  return group;
}

// The cast is unchecked and holds because Extension adds nothing but Accessory objects; index must
// be below 3.
const Accessory& AttachmentAt(const ControllerEmu::Attachments& group, std::size_t index)
{
  return static_cast<const Accessory&>(*group.GetAttachmentList()[index]);
}

std::string KeyOf(const Common::IniFile::Section& section, const std::string& key)
{
  std::string value;
  return section.Get(key, &value) ? value : "<absent>";
}
} // namespace

TEST(AttachmentsTest, TheKeyNamesTheAttachmentOrStaysAnExpression)
{
  const struct
  {
    const char* stored; // nullptr: no key
    unsigned selected;
    bool simple;
    const char* saved;
  } cases[] = {
      {"Classic", 2, true, "Classic"},
      {"Nunchuk", 1, true, "Nunchuk"},
      {nullptr, 0, true, "<absent>"},
      {"None", 0, true, "<absent>"},
      // Neither a name nor a device's control: kept, read as nothing, so attachment 0.
      {"Wheel", 0, false, "Wheel"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.stored ? c.stored : "(no key)");
    Common::IniFile::Section section("Wiimote1");
    if (c.stored)
      section.Set("Extension", c.stored);
    section.Set("Nunchuk/Buttons/C", "`C`");

    const auto group = Extension();
    // Starts from 1 so that a result of 0 must come from the load and not from the group's initial
    // state.
    group->SetSelectedAttachment(1);
    group->LoadConfig(section, "");
    EXPECT_EQ(group->GetSelectedAttachment(), c.selected);
    EXPECT_EQ(group->GetSelectionSetting().IsSimpleValue(), c.simple);
    EXPECT_EQ(AttachmentAt(*group, 1).Button().GetExpression(), "`C`")
        << "each attachment reads its keys under its own name";

    Common::IniFile::Section saved("Wiimote1");
    // The planted value shows that saving None removes an existing key: a save that merely wrote
    // nothing would leave it.
    saved.Set("Extension", "stale");
    group->SaveConfig(&saved, "");
    EXPECT_EQ(KeyOf(saved, "Extension"), c.saved);
    EXPECT_EQ(KeyOf(saved, "Nunchuk/Buttons/C"), "`C`");
  }
}

TEST(AttachmentsTest, OutOfRangeSelectionsMeanTheFirstAttachment)
{
  const auto group = Extension();
  // 3 is the first index past the end of the three attachments; the last value is the largest
  // unsigned and turns into -1 as an int.
  for (const unsigned value : {3u, 100u, static_cast<unsigned>(-1)})
  {
    group->SetSelectedAttachment(value);
    EXPECT_EQ(group->GetSelectedAttachment(), 0u) << value;
  }
  Common::IniFile::Section saved("Wiimote1");
  group->SaveConfig(&saved, "");
  EXPECT_EQ(KeyOf(saved, "Extension"), "<absent>") << "an out-of-range choice saves as None";
}

TEST(AttachmentsTest, AnExpressionSwapsAttachmentsAndTellsSubscribers)
{
  BindingFixture fixture({.inputs = {"Swap"}});
  const auto group = Extension();
  std::vector<int> told;
  auto& value = group->GetSelectionValue();
  const int id = value.Subscribe([&told](int selection) { told.push_back(selection); });

  Common::IniFile::Section section("Wiimote1");
  section.Set("Extension", "`Swap` * 2");
  group->LoadConfig(section, "");
  auto env = fixture.Environment();
  group->UpdateReferences(env);
  ASSERT_FALSE(group->GetSelectionSetting().IsSimpleValue());

  EXPECT_EQ(group->GetSelectedAttachment(), 0u);
  fixture.Pad().Set("Swap", 1.0);
  // 1.0 * 2 selects index 2. This read evaluates the expression and so sends the notice; the next
  // read finds 2 again and stays silent.
  EXPECT_EQ(group->GetSelectedAttachment(), 2u) << "held: the Classic";
  EXPECT_EQ(group->GetSelectedAttachment(), 2u);
  fixture.Pad().Set("Swap", 0.0);
  EXPECT_EQ(group->GetSelectedAttachment(), 0u);
  EXPECT_EQ(told, (std::vector<int>{2, 0})) << "one notice per change, none while it holds";

  // With the input gate closed the expression is not read: the last value stays.
  fixture.Pad().Set("Swap", 1.0);
  // Swap is held and would give 2 if it were read. The gate is static state that later reads on
  // this thread share, so it has to be reopened; EXPECT carries on after a failure, which means
  // the reopening is reached either way.
  ControlReference::SetInputGate(false);
  EXPECT_EQ(group->GetSelectedAttachment(), 0u);
  ControlReference::SetInputGate(true);

  Common::IniFile::Section saved("Wiimote1");
  group->SaveConfig(&saved, "");
  EXPECT_EQ(KeyOf(saved, "Extension"), "`Swap` * 2") << "the expression is written back";

  // Setting a fixed choice ends the expression; setting it again tells nobody.
  told.clear();
  group->SetSelectedAttachment(1);
  EXPECT_TRUE(group->GetSelectionSetting().IsSimpleValue());
  group->SetSelectedAttachment(1);
  EXPECT_EQ(told, (std::vector<int>{1}));

  value.Unsubscribe(id);
  group->SetSelectedAttachment(2);
  EXPECT_EQ(told, (std::vector<int>{1})) << "an unsubscribed callback is not called";
}

TEST(AttachmentsTest, ACallbackMayReadTheSelectionAgain)
{
  const auto group = Extension();
  // 99 is no index here, so a callback that never ran would show. The new value must be stored
  // before subscribers are called, or the callback would read the old selection.
  unsigned seen = 99;
  group->GetSelectionValue().Subscribe([&](int) { seen = group->GetSelectedAttachment(); });
  group->SetSelectedAttachment(2);
  EXPECT_EQ(seen, 2u);
}
