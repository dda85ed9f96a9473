#pragma once

// A Wii-mode console whose NAND is a scratch folder, for the KD devices: ioctls handed to a
// device as the kernel hands them on, the console's "setting.txt" written by an encoder of the
// test's own, and the WiiConnect24 account written field by field.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../../KernelFixture.h"
#include "Common/BigEndian.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/IOS/Device.h"
#include "Core/IOS/IPC.h"
#include "Core/IOS/Request.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/WaitFor.h"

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

  // A port on 127.0.0.1 that nothing listens on.
  static u16 ClosedPort()
  {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
  }

protected:
  // Starts a peer that writes the port it listens on into `port_file`; that port.
  std::string StartServer(std::optional<TestPeer::BackgroundProgram>& server,
                          const std::vector<std::string>& argv, const std::string& port_file)
  {
    server.emplace(argv);
    std::string port;
    EXPECT_TRUE(WaitFor(
        [&]
        {
          std::ifstream(port_file) >> port;
          return !port.empty();
        },
        std::chrono::seconds{30}));
    return port;
  }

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
    Account account;
    account.stage = stage;
    account.id = id;
    account.id_generation = id_generation;
    account.urls[0] = account_url;
    WriteAccount(account);
  }

  struct Account
  {
    u32 stage = 0;
    u64 id = 0;
    u32 id_generation = 0;
    std::string password;
    std::string mlchkid;
    // By slot: account, check, receive, delete, send.
    std::array<std::string, 5> urls;
  };
  void WriteAccount(const Account& account)
  {
    std::array<u8, 1024> record{};
    const auto put_text = [&](size_t offset, size_t size, const std::string& text)
    { std::memcpy(record.data() + offset, text.data(), std::min(text.size(), size - 1)); };
    std::memcpy(record.data(), "WcCf", 4);
    Common::PutBE32(record.data() + 4, 8);
    Common::PutBE64(record.data() + 8, account.id);
    Common::PutBE32(record.data() + 16, account.id_generation);
    Common::PutBE32(record.data() + 20, account.stage);
    put_text(88, 32, account.password);
    put_text(120, 36, account.mlchkid);
    for (size_t slot = 0; slot < account.urls.size(); ++slot)
      put_text(156 + 128 * slot, 128, account.urls[slot]);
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
    return AsyncWithInput(device, number, 0, 0, out_size, limit);
  }
  // The same with an input buffer at kIn.
  std::optional<s32> AsyncWithInput(IOS::HLE::Device& device, u32 number, u32 in, u32 in_size,
                                    u32 out_size,
                                    std::chrono::seconds limit = std::chrono::seconds{60})
  {
    if (device.IOCtl(MakeIOCtl(number, in, in_size, kOut, out_size)))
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
