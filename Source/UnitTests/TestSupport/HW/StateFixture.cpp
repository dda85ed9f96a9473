/*
 * Redirects the user folder of a running machine to scratch space and gives tests the means to
 * make, read and alter save state files. Files are handled as whole byte vectors, so a test can
 * change a header field at a known offset and write the result back.
 */
#include "TestSupport/HW/StateFixture.h"

#include <cstring>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Core/ConfigManager.h"
#include "Core/HW/Memmap.h"
#include "Core/State.h"
#include "Core/StateFile.h"

void StateFixture::SetUp()
{
  HardwareFixture::SetUp();
  m_saved_user_folder = File::GetUserPath(File::D_USER_IDX);
  // Done before StateFolder is asked for, because the state folder lies under the user folder.
  File::SetUserPath(File::D_USER_IDX, m_folder / "user");
  ASSERT_TRUE(File::CreateDirs(StateFolder()));
  // The machine has started the SConfig instance.
  SConfig::GetInstance().SetRunningGameMetadata("DKVN35");
}

void StateFixture::TearDown()
{
  // The metadata is reset while the machine that started the SConfig instance is still up.
  SConfig::GetInstance().ResetRunningGameMetadata();
  File::SetUserPath(File::D_USER_IDX, m_saved_user_folder);
  HardwareFixture::TearDown();
}

std::string StateFixture::StateFolder()
{
  return File::GetUserPath(File::D_STATESAVES_IDX);
}

void StateFixture::FinishSaves()
{
  // Shutting the state system down is what finishes the queued saves; starting it again lets the
  // test go on saving and loading.
  State::Shutdown();
  State::Init(m_system);
}

std::vector<u8> StateFixture::ReadFile(const std::string& path)
{
  File::IOFile file(path, "rb");
  std::vector<u8> bytes(file.GetSize());
  EXPECT_TRUE(file.ReadBytes(bytes.data(), bytes.size())) << path;
  return bytes;
}

void StateFixture::WriteFile(const std::string& path, const std::vector<u8>& bytes)
{
  File::IOFile file(path, "wb");
  ASSERT_TRUE(file.WriteBytes(bytes.data(), bytes.size()) && file.Close()) << path;
}

std::vector<u8> StateFixture::Payload(const std::string& path)
{
  std::vector<u8> payload;
  State::LoadFileStateData(path, payload);
  return payload;
}

std::vector<u8> StateFixture::UncompressedFile(const std::vector<u8>& payload)
{
  const std::string path = StateFolder() + "raw.tmp";
  {
    // The scope closes the file, so the bytes are on disk before ReadFile opens it.
    File::IOFile file(path, "wb");
    State::WriteStateHeaders(payload.size(), file);
    file.WriteBytes(payload.data(), payload.size());
  }
  std::vector<u8> bytes = ReadFile(path);
  File::Delete(path);
  const u16 uncompressed = 0;
  // The compression type is the 16-bit field two bytes into the extended header. Zero there makes
  // the loader take the payload as it stands.
  std::memcpy(&bytes[ExtendedHeaderOffset(bytes) + 2], &uncompressed, 2);
  return bytes;
}

std::size_t StateFixture::ExtendedHeaderOffset(const std::vector<u8>& file)
{
  // The word at offset 28 gives the length of the data that follows the first 32 bytes. With a
  // length of 16, the extended header starts at 48. The file must hold at least those 32 bytes.
  u32 length;
  std::memcpy(&length, &file[28], 4);
  return 32 + length;
}

u32 StateFixture::Read32(u32 address)
{
  return m_system.GetMemory().Read_U32(address);
}

void StateFixture::Write32(u32 address, u32 value)
{
  // Memory takes the value first and the address second, the reverse of this helper.
  m_system.GetMemory().Write_U32(value, address);
}
