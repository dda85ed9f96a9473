/*
 * Boots the emulated hardware inside the test, serializes it into a byte buffer and checks what
 * loading that buffer does. The fixture's Save and Load hand the same State::DoState to a
 * PointerWrap, so one routine fixes the layout for both directions. Between the two calls a test
 * changes the machine or the bytes, or boots again with other settings. The system object is a
 * process-wide singleton, so a running machine is stopped before the next boot.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/HW.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/Sram.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/State.h"
#include "Core/System.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/SavestateBuffer.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

namespace
{
class StateTest : public ::testing::Test
{
protected:
  AlertRecorder m_alerts;

  void SetUp() override
  {
    // Settings made by a test land in this layer, so removing it in TearDown drops them together.
    // It has to exist before the first SetCurrent.
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
    Config::SetCurrent(Config::MAIN_CPU_CORE, PowerPC::CPUCore::Interpreter);
    SConfig::Init(Core::System::GetInstance());
    Core::DeclareAsCPUThread();
    Boot(false);
  }

  void TearDown() override
  {
    Stop();
    Config::RemoveLayer(Config::LayerType::CurrentRun);
    // The singleton outlives the test, so the flag left by Boot(true) is put back for the next
    // one.
    m_system.SetIsWii(false);
    Core::UndeclareAsCPUThread();
  }

  void Boot(bool wii)
  {
    m_system.Initialize();
    m_system.SetIsWii(wii);
    // The SRAM image keeps the run away from the user's SRAM file.
    const Sram sram = SRAM::MakeDefault();
    HW::Init(m_system, &sram);
    // Registered again on each boot, after HW::Init, so that m_event belongs to the current timing
    // state. The callback is empty because the tests only look at the pending entry.
    m_event = m_system.GetCoreTiming().RegisterEvent("Tick", [](u64, s64) {});
  }

  void Stop() { HW::Shutdown(m_system); }

  // Counts only entries of the test's own type, so events that the hardware schedules for itself
  // do not matter.
  size_t PendingTicks() const
  {
    size_t count = 0;
    for (const CoreTiming::Event& event : m_system.GetCoreTiming().GetPendingEvents())
      count += event.type == m_event ? 1 : 0;
    return count;
  }

  std::vector<u8> Save()
  {
    return SaveToBuffer([this](PointerWrap& p) { State::DoState(m_system, p); });
  }

  bool Load(std::vector<u8>& buffer)
  {
    return LoadFromBuffer(buffer, [this](PointerWrap& p) { State::DoState(m_system, p); });
  }

  Core::System& m_system = Core::System::GetInstance();
  CoreTiming::EventType* m_event = nullptr;
};
} // namespace

TEST_F(StateTest, MachineRoundTrips)
{
  Memory::MemoryManager& memory = m_system.GetMemory();
  memory.Write_U32(0xC0FFEE00, 0x80003100);
  m_system.GetCoreTiming().ScheduleEvent(1234, m_event, 5);
  std::vector<u8> state = Save();

  // Memory and the event queue are both changed here, so the values checked after the load can
  // only have come from the buffer.
  memory.Write_U32(0, 0x80003100);
  m_system.GetCoreTiming().RemoveEvent(m_event);
  ASSERT_TRUE(Load(state));
  EXPECT_EQ(memory.Read_U32(0x80003100), 0xC0FFEE00u);
  ASSERT_EQ(PendingTicks(), 1u);
  for (const CoreTiming::Event& event : m_system.GetCoreTiming().GetPendingEvents())
    EXPECT_TRUE(event.type != m_event || event.userdata == 5u);
  // A second save must match byte for byte, which also covers state that the checks above do not
  // name.
  EXPECT_EQ(Save(), state);
}

TEST_F(StateTest, DamagedMarkerStopsBeforeGuestMemory)
{
  Memory::MemoryManager& memory = m_system.GetMemory();
  memory.Write_U32(0x11111111, 0x80000000);
  std::vector<u8> state = Save();
  // Console flag, two sizes, the movie's 41 bytes (five counters, the polled flag), then the
  // "Movie" marker.
  constexpr std::size_t kMovieMarker = 9 + 41;
  // 1 + 4 + 4 header bytes and 5 * 8 + 1 movie bytes put the marker at byte 50. If the layout
  // moves, this stops the test before it damages some other byte.
  ASSERT_EQ(state[kMovieMarker], 0x42);
  state[kMovieMarker] = 0x41;
  memory.Write_U32(0x22222222, 0x80000000);

  EXPECT_FALSE(Load(state));
  ASSERT_EQ(m_alerts.texts().size(), 1u);
  EXPECT_EQ(m_alerts.texts()[0],
            "Error: After \"Movie\", found 65 (0x41) instead of save marker 66 "
            "(0x42). Aborting savestate load...");
  // The value written after the save is still there, so the load ended before it reached the
  // memory section.
  EXPECT_EQ(memory.Read_U32(0x80000000), 0x22222222u);
}

TEST_F(StateTest, OtherConsoleKindIsRefused)
{
  std::vector<u8> gamecube_state = Save();
  Stop();
  Boot(true);
  m_system.GetMemory().Write_U32(0x33333333, 0x80000000);
  OSD::ClearMessages();
  EXPECT_FALSE(Load(gamecube_state));
  EXPECT_EQ(m_system.GetMemory().Read_U32(0x80000000), 0x33333333u);
  EXPECT_EQ(OSD::GetMessageTexts(),
            std::vector<std::string>{"Cannot load a savestate created under GC mode in Wii mode"});
}

TEST_F(StateTest, OtherMemorySizeIsRefused)
{
  std::vector<u8> state = Save();
  Stop();
  // Both settings must be in place before Boot. Only MEM1 differs: 0x02000000 is 32 MB against
  // 0x01800000, 24 MB, in the state.
  Config::SetCurrent(Config::MAIN_RAM_OVERRIDE_ENABLE, true);
  Config::SetCurrent(Config::MAIN_MEM1_SIZE, 0x02000000u);
  Boot(false);
  OSD::ClearMessages();
  EXPECT_FALSE(Load(state));
  EXPECT_EQ(OSD::GetMessageTexts(),
            std::vector<std::string>{"Memory size mismatch!\n"
                                     "Current | MEM1 02000000 ( 32MB)    MEM2 04000000 ( 64MB)\n"
                                     "State   | MEM1 01800000 ( 24MB)    MEM2 04000000 ( 64MB)"});
}
