/*
 * Checks the free-look controller's groups, default bindings and saved keys on controllers built
 * in the tests, then the global setup through FreeLook::Initialize and Shutdown. Controls are
 * reached by group and control index, so the order the layout test pins down is what every index
 * in the other tests relies on. Only the last test needs the input fixture, because it alone
 * starts and shuts down the shared g_freelook_config and reads the global camera.
 */
#include <string>

#include <gtest/gtest.h>

#include "Common/Formats/IniFile.h"
#include "Core/FreeLookManager.h"
#include "Core/HotkeyManager.h"
#include "InputCommon/EmulatedControllers/ControlGroup.h"
#include "TestSupport/Input/InputConfigFixture.h"
#include "VideoCommon/Presentation/FreeLookCamera.h"

namespace
{
using FreeLookManagerTest = InputConfigFixture;

// Uses at() at both levels, so an index that a changed layout no longer has throws and fails the
// test instead of reading past a vector.
std::string Binding(const ControllerEmu::EmulatedController& controller, std::size_t group,
                    std::size_t control)
{
  return controller.groups.at(group)->controls.at(control)->control_ref->GetExpression();
}
} // namespace

TEST(FreeLookControllerTest, GroupsAndControlsInTheirOrder)
{
  const FreeLookController controller(0);
  // The name counts from one while the constructor's index counts from zero: 0 gives FreeLook1 and
  // 2 gives FreeLook3. Config sections use this name.
  EXPECT_EQ(controller.GetName(), "FreeLook1");
  EXPECT_EQ(FreeLookController(2).GetName(), "FreeLook3");
  EXPECT_EQ(controller.GetConfig(), &FreeLook::g_freelook_config);

  std::string layout;
  for (const auto& group : controller.groups)
  {
    layout += group->name + ":";
    for (const auto& control : group->controls)
      layout += control->name + ",";
    layout += "\n";
  }
  EXPECT_EQ(layout, "Move:Up,Down,Left,Right,Forward,Backward,\n"
                    "Speed:Decrease,Increase,Reset,\n"
                    "Other:Reset View,\n"
                    "Field of View:Increase X,Decrease X,Increase Y,Decrease Y,\n"
                    "Incremental Rotation:Pitch Up,Pitch Down,Roll Left,Roll Right,Yaw Left,"
                    "Yaw Right,\n");
  EXPECT_EQ(controller.groups[0]->type, ControllerEmu::GroupType::Buttons);
  EXPECT_EQ(controller.groups[4]->type, ControllerEmu::GroupType::IMUGyroscope);
}

TEST(FreeLookControllerTest, DefaultBindings)
{
  EXPECT_EQ(HotkeyManager::MakeCombinationExpression({"Shift", "`1`"}), "@(Shift+`1`)");

  FreeLookController controller(0);
  // A leftover expression on Move/Up, which the first binding check below expects LoadDefaults to
  // have replaced.
  controller.groups[0]->SetControlExpression(0, "stale");
  controller.LoadDefaults();
  EXPECT_EQ(Binding(controller, 0, 0), "@(Shift+E)");
  EXPECT_EQ(Binding(controller, 0, 5), "@(Shift+S)");
  EXPECT_EQ(Binding(controller, 1, 1), "@(Shift+`2`)");
  EXPECT_EQ(Binding(controller, 2, 0), "@(Shift+R)");
  EXPECT_EQ(Binding(controller, 3, 0), "@(Shift+`Axis Z+`)");
  // Increase X and Increase Y share one input, as do the two decreases, so by default both fields
  // of view change together.
  EXPECT_EQ(Binding(controller, 3, 0), Binding(controller, 3, 2));
  EXPECT_EQ(Binding(controller, 3, 1), Binding(controller, 3, 3));
  EXPECT_EQ(Binding(controller, 4, 0), "if(`Click 1`,`RelativeMouse Y-` * 0.10, 0)");
  EXPECT_EQ(Binding(controller, 4, 3), "if(`Click 2`,`RelativeMouse X+` * 0.10, 0)");
  EXPECT_EQ(Binding(controller, 4, 4), "if(`Click 1`,`RelativeMouse X-` * 0.10, 0)");
}

// Save -> load -> save through the controller's section gives the same keys.
TEST(FreeLookControllerTest, BindingsRoundTripThroughItsSection)
{
  FreeLookController controller(0);
  controller.LoadDefaults();
  // Speed/Reset gets a range of its own, so the round trip covers ranges as well as expressions;
  // its key is looked up at the end.
  controller.groups[1]->controls[2]->control_ref->range = 0.5;
  Common::IniFile::Section section("FreeLook1");
  controller.SaveConfig(&section);

  FreeLookController loaded(0);
  loaded.LoadConfig(section);
  Common::IniFile::Section again("FreeLook1");
  loaded.SaveConfig(&again);
  EXPECT_EQ(again.GetValues(), section.GetValues());
  std::string text;
  EXPECT_TRUE(section.Get("Move/Forward", &text));
  EXPECT_EQ(text, "@(Shift+W)");
  EXPECT_TRUE(section.Get("Speed/Reset/Range", &text));
}

TEST_F(FreeLookManagerTest, InitializeCreatesOneControllerAndRefreshesTheCamera)
{
  FreeLook::Initialize();
  // A second call must not add another controller: the count below stays at 1.
  FreeLook::Initialize();
  EXPECT_EQ(FreeLook::g_freelook_config.GetControllerCount(), 1u);
  EXPECT_EQ(g_freelook_camera.GetControlType(), FreeLookControlType::SixAxis);
  const auto* controller = FreeLook::g_freelook_config.GetController(0);
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(Binding(*controller, 0, 0), "@(Shift+E)") << "no file: the defaults";

  FreeLook::Shutdown();
  EXPECT_TRUE(FreeLook::g_freelook_config.ControllersNeedToBeCreated());
}
