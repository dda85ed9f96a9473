#pragma once

// The whole console with the video thread, booting the built demo disc from a scratch user
// folder that holds the demo's symbol map (its report function is hooked by name).

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Core/Boot/Boot.h"
#include "Core/CPUThreadGuard.h"
#include "Core/ConfigManager.h"
#include "Core/HLE/HLE.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "GuestMachine.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Machine/ConsoleFixture.h"
#include "TestSupport/TempFolder.h"
#include "results.h"

class DemoConsoleFixture : public ConsoleFixture
{
protected:
  static inline const std::string kGameDol = VELMORA_DEMO_OUT_DIR "/game/sys/main.dol";

  void SetUp() override
  {
    ConsoleFixture::SetUp();
    File::SetUserPath(File::D_USER_IDX, (m_folder.Path() / "user/").string());
    // The demo's map names its report function for the hooks.
    const std::string maps = File::GetUserPath(File::D_MAPS_IDX);
    File::CreateFullPath(maps);
    File::CopyRegularFile(VELMORA_DEMO_OUT_DIR "/DKVN35.map", maps + "DKVN35.map");
    StartMachine({
        .hardware = GuestMachine::Hardware::Full,
        .boot_translation = false,
        .video = true,
    });
  }

  void TearDown() override
  {
    HLE::ClearHookMap();
    m_system.GetDVDInterface().SetDisc(nullptr, {});
    SConfig::GetInstance().ResetRunningGameMetadata();
    ConsoleFixture::TearDown();
    m_log.reset();
  }

  void Boot()
  {
    std::unique_ptr<BootParameters> boot = BootParameters::GenerateFromPath(kGameDol);
    ASSERT_NE(boot, nullptr);
    ASSERT_TRUE(std::holds_alternative<BootParameters::DiscBoot>(boot->parameters));
    ASSERT_TRUE(SConfig::GetInstance().SetPathsAndGameMetadata(m_system, *boot));
    EXPECT_EQ(SConfig::GetInstance().GetGameID(), "DKVN35");
    Core::CPUThreadGuard guard(m_system);
    ASSERT_TRUE(CBoot::BootUp(m_system, guard, std::move(boot)));
    EXPECT_EQ(m_system.GetPPCState().pc, 0x80004000u);
  }

  u32 Result(u32 index)
  {
    return m_system.GetMemory().Read_U32((RESULTS_ADDRESS & 0x3FFFFFFF) + 4 * index);
  }

  // The capture ends after the machine stops in TearDown: the memory card's writer thread logs
  // until then.
  LogCapture& CaptureLog(std::initializer_list<const char*> types) { return m_log.emplace(types); }

  std::optional<LogCapture> m_log;
  TempFolder m_folder;
};
