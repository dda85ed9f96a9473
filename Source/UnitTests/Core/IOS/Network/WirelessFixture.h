#pragma once

// A Wii-mode console whose NAND is a scratch folder, for the network configuration and wireless
// driver devices: opens, closes and ioctlv requests posted through the IPC registers as Wii
// software posts them, with their vectors laid out in guest memory.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../KernelFixture.h"
#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/IOS/IPC.h"
#include "TestSupport/ScratchWiiRoot.h"
#include "TestSupport/TempFolder.h"

class WirelessFixture : public KernelFixture
{
public:
  struct Vector
  {
    u32 address;
    u32 size;
  };

  static constexpr u32 kBlock = 0x00200000;
  static constexpr u32 kVectors = 0x00201000;
  // Buffers the tests hand the devices, and a guard area after them.
  static constexpr u32 kBuffers = 0x00210000;
  static constexpr u32 kBuffersSize = 0x10000;
  static constexpr u8 kFill = 0xA5;

protected:
  void SetUp() override
  {
    m_nand.emplace(m_root);
    KernelFixture::SetUp();
    FillBuffers();
  }
  void TearDown() override
  {
    KernelFixture::TearDown();
    m_nand.reset();
  }

  // The console's address as the user's settings give it; the devices made from here on use it.
  static constexpr const char* kMAC = "02:11:22:33:44:55";
  void StartWithSetMAC()
  {
    Config::SetCurrent(Config::MAIN_GENERAL_WIRELESS_MAC, std::string(kMAC));
    StartWii();
    FillBuffers();
  }

  std::string Host(const std::string& nand_path) const { return m_root + nand_path; }

  void FillBuffers() { Memory().Memset(kBuffers, kFill, kBuffersSize); }
  // Offsets into the buffers that are not kFill any more.
  std::vector<u32> ChangedBytes()
  {
    std::vector<u32> changed;
    for (u32 offset = 0; offset < kBuffersSize; ++offset)
    {
      if (Memory().Read_U8(kBuffers + offset) != kFill)
        changed.push_back(offset);
    }
    return changed;
  }

  s32 Open(const char* path, u32 flags = 1, u32 block = kBlock)
  {
    WriteOpen(block, path);
    Memory().Write_U32(flags, block + 0x10);
    return Call(block);
  }
  s32 Close(u32 fd)
  {
    WriteRequest(kBlock, IOS::HLE::IPC_CMD_CLOSE, fd, {});
    return Call(kBlock);
  }

  // An ioctlv block at block with its vector table after it.
  void WriteIOCtlV(u32 block, u32 fd, u32 number, const std::vector<Vector>& in,
                   const std::vector<Vector>& io)
  {
    const u32 table = kVectors + (block - kBlock);
    WriteRequest(block, IOS::HLE::IPC_CMD_IOCTLV, fd,
                 {number, static_cast<u32>(in.size()), static_cast<u32>(io.size()), table});
    u32 at = table;
    for (const auto* list : {&in, &io})
    {
      for (const Vector& vector : *list)
      {
        Memory().Write_U32(vector.address, at);
        Memory().Write_U32(vector.size, at + 4);
        at += 8;
      }
    }
  }
  s32 IOCtlV(u32 fd, u32 number, const std::vector<Vector>& in, const std::vector<Vector>& io)
  {
    WriteIOCtlV(kBlock, fd, number, in, io);
    return Call(kBlock);
  }

  TempFolder m_folder;
  std::string m_root = m_folder / "nand";

private:
  std::optional<ScratchWiiRoot> m_nand;
};
