/*
 * Moves the user folder into the fixture's temporary folder and rebuilds the configuration layers
 * for each test, with helpers that write files and read INI values back.
 */
#include "TestSupport/Config/UserFolderFixture.h"

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"

void UserFolderFixture::SetUp()
{
  File::SetUserPath(File::D_USER_IDX, m_folder / "user/");
  // The Wii root is read only after the user folder has been moved.
  File::SetUserPath(File::D_SESSION_WIIROOT_IDX, File::GetUserPath(File::D_WIIROOT_IDX));
  Config::ClearLayers();
  Config::Init();
}

void UserFolderFixture::TearDown()
{
  Config::ClearLayers();
}

std::string UserFolderFixture::UserFile(u32 index)
{
  return File::GetUserPath(index);
}

void UserFolderFixture::WriteFile(const std::string& path, const std::string& text)
{
  ASSERT_TRUE(File::CreateFullPath(path));
  ASSERT_TRUE(File::WriteStringToFile(path, text));
}

std::string UserFolderFixture::IniValue(const std::string& path, const std::string& section,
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
