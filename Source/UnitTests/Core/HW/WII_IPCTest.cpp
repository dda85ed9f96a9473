// The Wii IPC and Hollywood registers in Wii mode: the guest's view of the control bits, the
// IPC interrupt, the GPIO pins that eject the disc and the drive reset.

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/HW.h"
#include "Core/HW/WII_IPC.h"
#include "Core/IOS/IOS.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/HW/BlockFixture.h"
#include "TestSupport/LogCapture.h"

namespace
{
constexpr u32 kBase = 0x0D000000;

class WiiIPCTest : public BlockFixture
{
protected:
  void SetUp() override
  {
    BlockFixture::SetUp();
    HW::Shutdown(m_system);
    m_system.SetIsWii(true);
    HW::Init(m_system);
  }
  void TearDown() override
  {
    HW::Shutdown(m_system);
    m_system.SetIsWii(false);
    HW::Init(m_system);
    BlockFixture::TearDown();
  }

  IOS::WiiIPC& IPC() { return m_system.GetWiiIPC(); }
};
} // namespace

TEST_F(WiiIPCTest, RegistersAfterStartUp)
{
  const RegisterCase cases[] = {
      {"control", kBase + 0x004, 32, false, 0, 0},
      {"PPC GPIO direction", kBase + 0x0C4, 32, false, 0, 0x00FFDF3F},
      {"reset control", kBase + 0x194, 32, false, 0, 0xFFFFFFFF},
      {"constant", kBase + 0x064, 32, false, 0, 0xFFFFFFFF},
      {"zero", kBase + 0x1CC, 32, true, 5, 0},
      {"no disc in the slot", kBase + 0x0C8, 32, false, 0, 0},
      // Each side's GPIO registers change only the pins it owns.
      {"PPC side direction", kBase + 0x0C4, 32, true, 0, 0x00FF1C1F},
      {"other side direction", kBase + 0x0E4, 32, true, 0, 0x00000000},
      {"PPC side output", kBase + 0x0C0, 32, true, 0xFFFF, 0xC3A0},
      {"other side output", kBase + 0x0E0, 32, true, 0x0001, 0xC3A1},
      // The guest's control order: X1, Y2, Y1, X2, IY1, IY2.
      {"control bits", kBase + 0x004, 32, true, 0x38, 0x38},
      // The DI registers have their Wii copy, with a wider DMA address.
      {"Wii DIMAR", 0x0D006014, 32, true, 0xFFFFFFFF, 0xFFFFFFE0},
      {"GameCube DIMAR", 0x0C006014, 32, true, 0xFFFFFFFF, 0x03FFFFE0},
  };
  CheckRegisters(cases);
}

TEST_F(WiiIPCTest, RepliesRaiseTheIPCInterruptWhenEnabled)
{
  constexpr u32 kIPC = ProcessorInterface::INT_CAUSE_WII_IPC;
  Write<u32>(kBase + 0x000, 0x12345600);
  Write<u32>(kBase + 0x004, 0x15); // X1, clear Y1, IY1 enabled
  AdvanceTicks(10);
  EXPECT_EQ(IPC().GetPPCInterruptFlags(), IOS::WiiIPC::kIPCInterrupt)
      << "a Y1 clear with its interrupt enabled flags the IPC interrupt";
  EXPECT_TRUE(InterruptRaised(kIPC));
  EXPECT_FALSE(IPC().IsReady());

  // The IOS side takes the request and replies.
  Write<u32>(kBase + 0x030, IOS::WiiIPC::kIPCInterrupt);
  AdvanceTicks(10);
  EXPECT_FALSE(InterruptRaised(kIPC));
  IPC().ClearX1();
  IPC().GenerateReply(0xABCD0000);
  AdvanceTicks(1000);
  EXPECT_FALSE(InterruptRaised(kIPC)) << "1200 ticks later";
  AdvanceTicks(300);
  EXPECT_TRUE(InterruptRaised(kIPC));
  EXPECT_EQ(Read<u32>(kBase + 0x008), 0xABCD0000u);
  EXPECT_EQ(Read<u32>(kBase + 0x004) & 0x5, 0x4u) << "Y1 set, X1 taken";

  // Writing the mask with bit 30 resets the whole block.
  LogCapture log({"WII_IPC"});
  Write<u32>(kBase + 0x034, IOS::WiiIPC::kIPCInterrupt);
  AdvanceTicks(10);
  EXPECT_TRUE(log.Contains("Resetting ..."));
  EXPECT_EQ(Read<u32>(kBase + 0x004), 0u);
  EXPECT_EQ(Read<u32>(kBase + 0x008), 0u);
  EXPECT_TRUE(IPC().IsReady());
  EXPECT_FALSE(InterruptRaised(kIPC));
  ExpectRoundTrip(IPC());
}

TEST_F(WiiIPCTest, GPIOEjectsAndTheResetLineResetsTheDrive)
{
  const DiscTest::GameDisc disc;
  m_system.GetDVDInterface().SetDisc(DiscIO::CreateDisc(disc.iso));
  EXPECT_EQ(Read<u32>(kBase + 0x0C8), IOS::WiiIPC::kGPIOSlotIn);
  EXPECT_EQ(Read<u32>(kBase + 0x0E8), IOS::WiiIPC::kGPIOSlotIn);

  {
    LogCapture log({"WII_IPC"});
    // DI spin-up suppressed, then a falling edge of the drive reset.
    Write<u32>(kBase + 0x0E0, IOS::WiiIPC::kGPIODISpin);
    Write<u32>(kBase + 0x194, 0x400);
    Write<u32>(kBase + 0x194, 0);
    EXPECT_TRUE(log.Contains("Resetting DI without spinup"));
  }
  EXPECT_EQ(m_system.GetDVDInterface().GetDrivePhase(), DVD::DrivePhase::DiscChanged);
  Write<u32>(kBase + 0x0E0, 0);
  Write<u32>(kBase + 0x194, 0x400);
  Write<u32>(kBase + 0x194, 0);
  EXPECT_EQ(m_system.GetDVDInterface().GetDrivePhase(), DVD::DrivePhase::DiscIdNotRead);

  // Pin 9 belongs to the PowerPC side: the other register cannot set it...
  Write<u32>(kBase + 0x0E0, IOS::WiiIPC::kGPIODIEject);
  AdvanceTicks(10);
  EXPECT_TRUE(m_system.GetDVDInterface().IsDiscInside());
  // ...but the PowerPC side's write ejects.
  Write<u32>(kBase + 0x0C0, IOS::WiiIPC::kGPIODIEject);
  AdvanceTicks(10);
  EXPECT_FALSE(m_system.GetDVDInterface().IsDiscInside());
  EXPECT_EQ(Read<u32>(kBase + 0x0C8), 0u);
}

TEST_F(WiiIPCTest, TheHardwareSavestateCarriesTheIPCSection)
{
  Write<u32>(kBase + 0x000, 0x00ABCDE0);
  Write<u32>(kBase + 0x0C0, 0x8000);
  const auto do_state = [this](PointerWrap& p) { HW::DoState(m_system, p); };
  std::vector<u8> saved = SaveToBuffer(do_state);

  HW::Shutdown(m_system);
  HW::Init(m_system);
  EXPECT_EQ(IPC().GetGPIOOutput(), 0u);
  ASSERT_TRUE(LoadFromBuffer(saved, do_state));
  EXPECT_EQ(IPC().GetGPIOOutput(), 0x8000u);
  EXPECT_EQ(SaveToBuffer(do_state), saved);

  // The section, the IPC's state and then the IOS kernel's, sits between the "HSP" and "WIIHW"
  // markers.
  const auto ipc_size =
      SaveToBuffer([this](PointerWrap& p) { IPC().DoState(p); }).size() +
      SaveToBuffer([this](PointerWrap& p) { m_system.GetIOS()->DoState(p); }).size();
  u32 marker = 0;
  std::memcpy(&marker, saved.data() + saved.size() - 8, sizeof(marker));
  EXPECT_EQ(marker, 0x42u) << "\"IOS\"";
  std::memcpy(&marker, saved.data() + saved.size() - 12 - ipc_size, sizeof(marker));
  EXPECT_EQ(marker, 0x42u) << "\"HSP\"";
}
