#pragma once

// A running machine (the whole hardware, interpreter core) with its user folder in a fresh
// temporary folder and the game ID DKVN35.

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Core/ConfigManager.h"
#include "Core/HW/Memmap.h"
#include "Core/State.h"
#include "Core/StateFile.h"
#include "TestSupport/HW/HardwareFixture.h"
#include "TestSupport/TempFolder.h"

class StateFixture : public HardwareFixture
{
protected:
  void SetUp() override;
  void TearDown() override;

  static std::string StateFolder();

  // Waits until every queued save is on disk.
  void FinishSaves();

  static std::vector<u8> ReadFile(const std::string& path);
  static void WriteFile(const std::string& path, const std::vector<u8>& bytes);
  static std::vector<u8> Payload(const std::string& path);
  // A file of this build's headers around a payload stored without compression.
  static std::vector<u8> UncompressedFile(const std::vector<u8>& payload);
  static std::size_t ExtendedHeaderOffset(const std::vector<u8>& file);

  u32 Read32(u32 address);
  void Write32(u32 address, u32 value);

  TempFolder m_folder;
  std::string m_saved_user_folder;
};
