#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "TestSupport/TempFolder.h"

// A fresh user folder with its own Wii root and an empty layer table.
class UserFolderFixture : public testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;

  static std::string UserFile(u32 index);

  static void WriteFile(const std::string& path, const std::string& text);

  // The value of a key in an INI file, or "<none>".
  static std::string IniValue(const std::string& path, const std::string& section,
                              const std::string& key);

  TempFolder m_folder;
};
