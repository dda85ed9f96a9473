/*
 * Checks how the drum kit accessory turns pad strikes into its registers over successive updates.
 * Hold() sets which pads are down, and Step() builds a snapshot from them, applies it and reads
 * registers 0x00-0x05 back over the bus. The kit carries state from one update to the next:
 * strikes still waiting to be reported and how long each reported pad stays shown. Expected values
 * therefore depend on the number of Step() calls since the last reset.
 */
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/HW/WiimoteEmu/Extension/Drums.h"
#include "InputCommon/EmulatedControllers/ControlGroup.h"
#include "InputCommon/EmulatedControllers/NumericSetting.h"
#include "TestSupport/Input/BindingFixture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
using WiimoteEmu::Drums;
using WiimoteEmu::InputSnapshot;

// The no-hit code 0xFE with bit 3 of the softest softness 0x7F.
constexpr u8 kNoHit = 0xF6;

class DrumsTest : public testing::Test
{
protected:
  void SetUp() override
  {
    m_drums.Reset();
    // Softness 0 leaves the hit codes as they are.
    SetHitStrength(m_drums, 100);
  }

  // Finds the setting by its INI name, and the cast relies on that name belonging to a setting of
  // type double. If no name matches, nothing changes and no failure is raised here.
  static void SetHitStrength(Drums& drums, double percent)
  {
    for (const auto& group : drums.groups)
    {
      for (const auto& setting : group->numeric_settings)
      {
        if (std::string(setting->GetININame()) == "Hit Strength")
          static_cast<ControllerEmu::NumericSetting<double>&>(*setting).SetValue(percent);
      }
    }
  }
  // Replaces the set of held pads instead of adding to it, so Hold({}) releases them all. The kit
  // notices only at the next Step().
  void Hold(std::vector<const char*> pads)
  {
    for (const char* pad : {"Red", "Yellow", "Blue", "Orange", "Green", "Bass"})
      m_binding.Bind(m_drums, "Pads", pad, "");
    for (const char* pad : pads)
      m_binding.Bind(m_drums, "Pads", pad, "1");
  }
  // One remote update: registers 0x00-0x05 after it.
  std::array<u8, 6> Step(Drums& drums)
  {
    InputSnapshot snapshot;
    drums.BuildExtensionSnapshot(snapshot);
    drums.Update(snapshot);
    std::array<u8, 6> registers;
    EXPECT_EQ(drums.BusRead(0x52, 0x00, 6, registers.data()), 6);
    return registers;
  }
  // Every call advances the kit by one update, and so does HitCode().
  std::array<u8, 6> Step() { return Step(m_drums); }
  u8 HitCode() { return Step()[2]; }
  // The pads shown pressed, from the complement in register 0x05.
  static u8 Shown(const std::array<u8, 6>& registers) { return static_cast<u8>(~registers[5]); }

  BindingFixture m_binding{{}};
  Drums m_drums;
};

TEST_F(DrumsTest, PadsStruckTogetherAreReportedOnePerUpdateInPadOrder)
{
  Hold({"Blue", "Red"});
  const auto first = Step();
  // Blue is released before its turn, so its hit can only come from the strike stored in the first
  // update.
  Hold({});
  const auto second = Step();
  EXPECT_EQ(first[2], 0xB2) << "red first";
  EXPECT_EQ(first[3], 0x0C) << "the hit tag";
  EXPECT_EQ(Shown(first), 0x40);
  EXPECT_EQ(second[2], 0x9E) << "blue next";
  EXPECT_EQ(Shown(second), 0x48);

  // Red shows for updates 1 to 10, blue for 2 to 11.
  for (int update = 3; update <= 12; ++update)
  {
    const auto registers = Step();
    EXPECT_EQ(registers[2], kNoHit) << update;
    EXPECT_EQ(registers[3], 0xFF) << update << ": the no-hit tag and the softest softness";
    // Each pad's ten updates run from its own report: update 10 expects 0x48, update 11 only 0x08
    // and update 12 nothing.
    const u8 expected = static_cast<u8>((update <= 10 ? 0x40 : 0) | (update <= 11 ? 0x08 : 0));
    EXPECT_EQ(Shown(registers), expected) << update;
  }
}

TEST_F(DrumsTest, EachPadHasItsHitCodeAndAHeldPadHitsOnce)
{
  struct Case
  {
    const char* pad;
    u8 bit;
    u8 code;
  };
  for (const Case& c :
       {Case{"Red", 0x40, 0xB2}, Case{"Yellow", 0x20, 0xA2}, Case{"Blue", 0x08, 0x9E},
        Case{"Orange", 0x80, 0x9C}, Case{"Green", 0x10, 0xA4}, Case{"Bass", 0x04, 0xB6}})
  {
    SCOPED_TRACE(c.pad);
    m_drums.Reset();
    Hold({c.pad});
    const auto hit = Step();
    EXPECT_EQ(hit[2], c.code);
    EXPECT_EQ(Shown(hit), c.bit);
    for (int update = 2; update <= 12; ++update)
    {
      // The pad stays down throughout, yet its bit goes after update 10: it shows the hit's hold
      // time, not the pad's position.
      const auto registers = Step();
      EXPECT_EQ(registers[2], kNoHit) << update << ": still held, no new hit";
      EXPECT_EQ(Shown(registers), update <= 10 ? c.bit : 0) << update;
    }
  }
}

TEST_F(DrumsTest, AHitDuringAnothersHoldIsKept)
{
  Hold({"Red"});
  Step();
  Hold({});
  Step();
  Step();
  Hold({"Yellow"});
  // This is update 4, well inside red's ten, hence 0x40 | 0x20.
  const auto registers = Step();
  EXPECT_EQ(registers[2], 0xA2);
  EXPECT_EQ(Shown(registers), 0x60) << "red still shown beside yellow";
}

// Going from softness 0 to 0x7F changes 0x08 in register 0x02, 0xE1 in 0x03 and 0x81 in 0x04,
// which makes seven bits for the seven of the softness.
TEST_F(DrumsTest, HitStrengthGivesTheSoftnessAndItsBitsSpreadOverTheRegisters)
{
  struct Case
  {
    double strength;
    // The values fit (100 - strength) * 127 / 100, rounded: 67 gives 41.91, so 42 or 0x2A.
    u8 softness;
    // Registers 0x02-0x04 of a red hit with "-" held.
    std::array<u8, 3> registers;
  };
  // 0x2A and 0x55 set each softness bit one way and the other.
  for (const Case& c : {Case{100, 0x00, {0xB2, 0x0C, 0x6E}}, Case{0, 0x7F, {0xBA, 0xED, 0xEF}},
                        Case{67, 0x2A, {0xBA, 0x4C, 0xEE}}, Case{33, 0x55, {0xB2, 0xAD, 0x6F}},
                        // Stored values outside the setting's range are taken at its ends.
                        Case{250, 0x00, {0xB2, 0x0C, 0x6E}}, Case{-40, 0x7F, {0xBA, 0xED, 0xEF}}})
  {
    SCOPED_TRACE(c.strength);
    // Hold() lifts and presses red with no update between, so the kit never sees a release. The
    // reset is what lets red count as a new strike in each case.
    m_drums.Reset();
    SetHitStrength(m_drums, c.strength);
    m_binding.Bind(m_drums, "Buttons", "-", "1");
    Hold({"Red"});
    InputSnapshot snapshot;
    m_drums.BuildExtensionSnapshot(snapshot);
    EXPECT_EQ(snapshot.extension_data[4], c.softness);
    m_drums.Update(snapshot);
    std::array<u8, 3> registers;
    ASSERT_EQ(m_drums.BusRead(0x52, 0x02, 3, registers.data()), 3);
    EXPECT_EQ(registers, c.registers);
  }
}

TEST_F(DrumsTest, SavestateInTheMiddleOfAHit)
{
  Hold({"Red", "Blue"});
  Step();
  // The pads are released before saving because the bindings go to m_drums only; both kits then
  // continue with no pad down.
  Hold({});
  auto saved = SaveToBuffer([&](PointerWrap& p) { m_drums.DoState(p); });

  Drums loaded;
  SetHitStrength(loaded, 100);
  loaded.Reset();
  ASSERT_TRUE(LoadFromBuffer(saved, [&](PointerWrap& p) { loaded.DoState(p); }));
  EXPECT_EQ(SaveToBuffer([&](PointerWrap& p) { loaded.DoState(p); }), saved);
  // The loaded kit reports the waiting blue hit and counts the hold down as the saved one does.
  for (int update = 2; update <= 12; ++update)
  {
    const auto expected = Step();
    const auto registers = Step(loaded);
    EXPECT_EQ(registers, expected) << update;
    // Pins the waiting hit itself, since two kits that had both lost it would still agree.
    if (update == 2)
    {
      EXPECT_EQ(registers[2], 0x9E);
    }
  }
}
} // namespace
