/*
 * Tests the devices that can sit on the high-speed port: the ARAM expansion, the GB Player without
 * a GBA core, and an empty port. The device is chosen by a setting, so the fixture restarts the
 * hardware to switch it, and the tests then move 32-byte blocks through the port's manager.
 * Savestates are checked too, including one that holds a different device from the one in use.
 */
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/HSP/HSP.h"
#include "Core/HW/HSP/HSP_Device.h"
#include "Core/HW/HSP/HSP_DeviceARAMExpansion.h"
#include "Core/HW/ProcessorInterface.h"
#include "TestSupport/HW/BlockFixture.h"
#include "TestSupport/LogCapture.h"

namespace
{
using HSP::CHSPDevice_ARAMExpansion;
using HSP::HSPDeviceType;
using Block = std::array<u8, 32>;

class HSPTest : public BlockFixture
{
protected:
  void UseDevice(HSPDeviceType type)
  {
    // The setting must be changed before the restart, since the new device is picked while the
    // hardware starts.
    Config::SetCurrent(Config::MAIN_HSP_DEVICE, static_cast<int>(type));
    HW::Shutdown(m_system);
    HW::Init(m_system);
  }

  HSP::HSPManager& m_hsp = m_system.GetHSP();
};
} // namespace

// Sizes that round up past 32 bits, or that hold less than one block, would give a size of 0
// (mask 0xFFFFFFFF) or copies past the end: they fall back to the default size.
TEST_F(HSPTest, ExpansionSizeIsAUsablePowerOfTwo)
{
  // Pairs of setting and expected size. Powers of two are kept and others round up, so 0x500000
  // gives 0x800000 and 33 gives 64.
  const std::pair<u32, u32> cases[] = {
      {0x400000, 0x400000},     {0x500000, 0x800000},   {32, 32},       {33, 64},
      {0x80000000, 0x80000000}, {0, 0x400000},          {31, 0x400000}, {1, 0x400000},
      {0x80000001, 0x400000},   {0xFFFFFFFF, 0x400000},
  };
  for (const auto& [setting, size] : cases)
    EXPECT_EQ(CHSPDevice_ARAMExpansion::SizeForSetting(setting), size) << std::hex << setting;

  for (const u32 setting : {0u, 16u, 0xFFFFFFFFu})
  {
    Config::SetCurrent(Config::MAIN_ARAM_EXPANSION_SIZE, setting);
    CHSPDevice_ARAMExpansion device;
    EXPECT_EQ(device.GetSize(), 0x400000u);
    EXPECT_EQ(device.GetMask(), 0x3FFFFFu);
    Block in{}, out{};
    in.fill(0xEE);
    // Masking 0xFFFFFFE0 with 0x3FFFFF gives 0x3FFFE0, the last whole block, which is the address
    // read back next.
    device.Write(0xFFFFFFE0, in.data());
    device.Read(0x003FFFE0, out.data());
    EXPECT_EQ(out, in);
  }
}

TEST_F(HSPTest, ExpansionMirrorsAndSavesItsMemory)
{
  Config::SetCurrent(Config::MAIN_ARAM_EXPANSION_SIZE, 0x400000u);
  UseDevice(HSPDeviceType::ARAMExpansion);
  Block in{}, out{};
  for (u8 i = 0; i < 32; ++i)
    in[i] = static_cast<u8>(i + 1);
  // With a 0x400000-byte expansion, 0x01400020 and 0x01000020 both mask to offset 0x20, so the
  // second address reads what the first wrote.
  m_hsp.Write(0x01400020, in.data());
  m_hsp.Read(0x01000020, out.data());
  EXPECT_EQ(out, in);
  EXPECT_EQ(ExpectRoundTrip(m_hsp).size(), 4 + 0x400000u);
}

TEST_F(HSPTest, GBPlayerRegistersWithoutAGBACore)
{
  // Opened before the device is started, so messages from its start-up are captured as well.
  LogCapture log({"HSP"});
  UseDevice(HSPDeviceType::GBPlayer);
  Block zeros{}, out{};
  m_hsp.Write(0x10 << 20, zeros.data());
  m_hsp.Read(0x10 << 20, out.data());
  Block ones;
  ones.fill(0xFF);
  EXPECT_EQ(out, ones) << "the ID block is stored inverted";

  Block control{};
  // Only the last byte of the block carries a value. The read repeats the register in all 32
  // bytes, with the low two bits of 0x0F cleared, giving 0x0C.
  control[31] = 0x0F;
  m_hsp.Write(0x14 << 20, control.data());
  m_hsp.Read(0x14 << 20, out.data());
  Block expected;
  expected.fill(0x0C);
  EXPECT_EQ(out, expected) << "status bits clear with the null core";
  EXPECT_FALSE(InterruptRaised(ProcessorInterface::INT_CAUSE_HSP));

  m_hsp.Read(0x33 << 20, out.data());
  EXPECT_TRUE(log.Contains("GBPlayer: Reset"));
  EXPECT_TRUE(log.Contains("GBPlayer: Unknown read from 0x03300000"));

  // A state saved with a working GBA core cannot load into the null one.
  std::vector<u8> saved = ExpectRoundTrip(m_hsp);
  // The flag for a working core comes just after the state's first four bytes.
  saved[4] = 1;
  EXPECT_FALSE(LoadFromBuffer(saved, [this](PointerWrap& p) { m_hsp.DoState(p); }));
  EXPECT_TRUE(m_alerts.Saw("After \"Have mGBA\""));
}

TEST_F(HSPTest, LoadingAnotherDeviceTypeSwitchesTheDevice)
{
  UseDevice(HSPDeviceType::GBPlayer);
  std::vector<u8> saved = ExpectRoundTrip(m_hsp);
  // The port is empty when the state is loaded, so the load itself has to create the GB Player.
  UseDevice(HSPDeviceType::None);
  ASSERT_TRUE(LoadFromBuffer(saved, [this](PointerWrap& p) { m_hsp.DoState(p); }));
  EXPECT_EQ(m_hsp.GetDevice()->GetDeviceType(), HSPDeviceType::GBPlayer);
}
