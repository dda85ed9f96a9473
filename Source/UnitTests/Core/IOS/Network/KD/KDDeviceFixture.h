#pragma once

// A Wii-mode console whose NAND is a scratch folder, for the KD devices: ioctls handed to a
// device as the kernel hands them on, the console's "setting.txt" written by an encoder of the
// test's own, and the WiiConnect24 account written field by field.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../KernelFixture.h"
#include "Common/BigEndian.h"
#include "Common/FileUtil.h"
#include "Core/IOS/Device.h"
#include "Core/IOS/IPC.h"
#include "Core/IOS/Request.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"

class KDDeviceFixture : public KernelFixture
{
public:
  static constexpr const char* kConfigPath = "/shared2/wc24/nwc24msg.cfg";
  static constexpr const char* kSettingsPath = "/title/00000001/00000002/data/setting.txt";
  static constexpr u32 kBlock = 0x00100000;
  static constexpr u32 kIn = 0x00110000;
  static constexpr u32 kOut = 0x00120000;
  static constexpr u8 kFill = 0xA5;

  static std::string Script(const std::string& name)
  {
    return std::string(VELMORA_TEST_SOURCE_DIR) + "/Core/IOS/Network/KD/" + name;
  }

protected:
  void SetUp() override
  {
    m_saved_root = File::GetUserPath(File::D_WIIROOT_IDX);
    m_saved_session_root = File::GetUserPath(File::D_SESSION_WIIROOT_IDX);
    File::SetUserPath(File::D_WIIROOT_IDX, m_root + "/");
    File::SetUserPath(File::D_SESSION_WIIROOT_IDX, m_root + "/");
    KernelFixture::SetUp();
  }
  void TearDown() override
  {
    KernelFixture::TearDown();
    File::SetUserPath(File::D_WIIROOT_IDX, m_saved_root);
    File::SetUserPath(File::D_SESSION_WIIROOT_IDX, m_saved_session_root);
  }

  std::string Host(const std::string& nand_path) const { return m_root + nand_path; }

  // The console's settings, encoded by the test's script.
  void WriteSettings(const std::vector<std::string>& lines)
  {
    File::CreateFullPath(Host(kSettingsPath));
    std::vector<std::string> argv{"/usr/bin/python3", Script("setting_txt.py"),
                                  Host(kSettingsPath)};
    argv.insert(argv.end(), lines.begin(), lines.end());
    const TestPeer::PeerResult result = TestPeer::RunProgram(argv);
    ASSERT_EQ(result.status, 0) << result.out;
  }

  // An account record at the stage, with the id and the account URL.
  void WriteConfig(u32 stage, u64 id, u32 id_generation, const std::string& account_url)
  {
    std::array<u8, 1024> record{};
    std::memcpy(record.data(), "WcCf", 4);
    Common::PutBE32(record.data() + 4, 8);
    Common::PutBE64(record.data() + 8, id);
    Common::PutBE32(record.data() + 16, id_generation);
    Common::PutBE32(record.data() + 20, stage);
    std::memcpy(record.data() + 156, account_url.data(), std::min<size_t>(account_url.size(), 127));
    u32 sum = 0;
    for (size_t offset = 0; offset < 1020; offset += 4)
      sum += Common::GetBE32(record.data() + offset);
    Common::PutBE32(record.data() + 1020, sum);
    File::CreateFullPath(Host(kConfigPath));
    ASSERT_TRUE(File::WriteStringToFile(
        Host(kConfigPath), std::string(reinterpret_cast<const char*>(record.data()), 1024)));
  }

  // An ioctl request block at kBlock with the buffers; the output buffer filled with kFill.
  IOS::HLE::IOCtlRequest MakeIOCtl(u32 number, u32 in, u32 in_size, u32 out, u32 out_size)
  {
    Memory().Memset(kOut, kFill, 0x400);
    WriteRequest(kBlock, IOS::HLE::IPC_CMD_IOCTL, 0, {number, in, in_size, out, out_size});
    IOS::HLE::IOCtlRequest request(Memory(), kBlock);
    EXPECT_TRUE(request.is_valid);
    return request;
  }

  // A synchronous ioctl's result.
  s32 Sync(IOS::HLE::Device& device, u32 number, u32 in, u32 in_size, u32 out, u32 out_size)
  {
    const std::optional<IOS::HLE::IPCReply> reply =
        device.IOCtl(MakeIOCtl(number, in, in_size, out, out_size));
    EXPECT_TRUE(reply.has_value());
    return reply ? reply->return_value : -1000;
  }

  // Queues an asynchronous ioctl and runs the device's updates, as the kernel does, until its
  // reply is written into the block; the IPC result, or nothing when none came in time.
  std::optional<s32> Async(IOS::HLE::Device& device, u32 number, u32 out_size,
                           std::chrono::seconds limit = std::chrono::seconds{60})
  {
    if (device.IOCtl(MakeIOCtl(number, 0, 0, kOut, out_size)))
    {
      ADD_FAILURE() << "answered at once";
      return std::nullopt;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
      device.Update();
      if (Memory().Read_U32(kBlock) == IOS::HLE::IPC_REPLY)
        return static_cast<s32>(Memory().Read_U32(kBlock + 4));
      std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    return std::nullopt;
  }

  // The output bytes from offset on that are not kFill any more.
  std::vector<u32> ChangedBytes(u32 from, u32 to) const
  {
    std::vector<u32> changed;
    for (u32 offset = from; offset < to; ++offset)
    {
      if (m_system.GetMemory().Read_U8(kOut + offset) != kFill)
        changed.push_back(offset);
    }
    return changed;
  }

  TempFolder m_folder;
  std::string m_root = m_folder / "nand";

private:
  std::string m_saved_root;
  std::string m_saved_session_root;
};
