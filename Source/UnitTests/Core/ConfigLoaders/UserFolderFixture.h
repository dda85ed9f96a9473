#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileUtil.h"
#include "Common/IniFile.h"
#include "TestSupport/TempFolder.h"

// A fresh user folder with its own Wii root and an empty layer table.
class UserFolderFixture : public testing::Test
{
protected:
  void SetUp() override
  {
    File::SetUserPath(File::D_USER_IDX, m_folder / "user/");
    File::SetUserPath(File::D_SESSION_WIIROOT_IDX, File::GetUserPath(File::D_WIIROOT_IDX));
    Config::ClearLayers();
    Config::Init();
  }
  void TearDown() override { Config::ClearLayers(); }

  static std::string UserFile(u32 index) { return File::GetUserPath(index); }

  static void WriteFile(const std::string& path, const std::string& text)
  {
    ASSERT_TRUE(File::CreateFullPath(path));
    ASSERT_TRUE(File::WriteStringToFile(path, text));
  }

  // The value of a key in an INI file, or "<none>".
  static std::string IniValue(const std::string& path, const std::string& section,
                              const std::string& key)
  {
    Common::IniFile ini;
    ini.Load(path);
    const Common::IniFile::Section* found = ini.GetSection(section);
    std::string value;
    if (!found || !found->Get(key, &value))
      return "<none>";
    return value;
  }

  TempFolder m_folder;
};
