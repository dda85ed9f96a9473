// The toy readers reached through the request forms of the guest's HIDv4 interface: the ioctl's
// 32-byte input names the transfer, and the reply comes back in the guest's request block.

#include <vector>

#include <gtest/gtest.h>

#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Request.h"
#include "Core/IOS/USB/Emulated/Infinity.h"
#include "Core/IOS/USB/Emulated/Skylander.h"
#include "Core/IOS/USB/USBV4.h"
#include "ToyFixture.h"

namespace
{
constexpr u32 kInput = 0x00030000;
}

class GuestFormsTest : public ToyFixture
{
protected:
  // A HIDv4 ioctl in its own block whose input holds the words from byte 20 on.
  IOS::HLE::IOCtlRequest Ioctl(u32 slot, u32 word20, u32 word24, const std::vector<u8>& data)
  {
    const u32 block = BlockOf(slot);
    for (u32 offset = 0; offset < IOS::HLE::kRequestBlockSize; offset += 4)
      Memory().Write_U32(0, block + offset);
    const u32 words[] = {IOS::HLE::IPC_CMD_IOCTL, 0, 0, 0, kInput + slot * 0x20, 0x20, 0, 0};
    for (u32 i = 0; i < 8; ++i)
      Memory().Write_U32(words[i], block + i * 4);
    const u32 input = kInput + slot * 0x20;
    for (u32 offset = 0; offset < 0x20; offset += 4)
      Memory().Write_U32(0, input + offset);
    Memory().Write_U32(word20, input + 20);
    Memory().Write_U32(word24, input + 24);
    Memory().Write_U32(DataOf(slot), input + 28);
    std::vector<u8> buffer(64, 0);
    std::copy(data.begin(), data.end(), buffer.begin());
    Memory().CopyToEmu(DataOf(slot), buffer.data(), buffer.size());
    return IOS::HLE::IOCtlRequest(Memory(), block);
  }
};

TEST_F(GuestFormsTest, HidRequestsReachThePortalAndTheBase)
{
  IOS::HLE::USB::SkylanderUSB portal;
  // SET_REPORT 'Q' for slot 3 block 5: request type, request, value and index, then wLength.
  auto query = std::make_unique<IOS::HLE::USB::V4CtrlMessage>(
      Kernel(), Ioctl(1, 0x21090000, 0x00000003, {'Q', 0x03, 0x05}));
  ASSERT_TRUE(query->IsValid());
  EXPECT_EQ(portal.SubmitTransfer(std::move(query)), 0);
  EXPECT_EQ(Reread(1, 3).result, 11);
  auto read = std::make_unique<IOS::HLE::USB::V4IntrMessage>(Kernel(), Ioctl(2, 0x81, 32, {}));
  ASSERT_TRUE(read->IsValid());
  EXPECT_EQ(portal.SubmitTransfer(std::move(read)), 0);
  const Reply answer = Reread(2, 4);
  EXPECT_EQ(answer.result, 32);
  EXPECT_EQ(answer.delay_us, 22000u);
  EXPECT_EQ(answer.data, (std::vector<u8>{'Q', 0x01, 0x05, 0x00}));

  IOS::HLE::USB::InfinityUSB base;
  auto command = std::make_unique<IOS::HLE::USB::V4IntrMessage>(
      Kernel(), Ioctl(3, 0x01, 32, {0xFF, 0x02, 0x90, 0x05}));
  ASSERT_TRUE(command->IsValid());
  EXPECT_EQ(base.SubmitTransfer(std::move(command)), 0);
  EXPECT_EQ(Reread(3, 0).result, 32);
  auto base_read =
      std::make_unique<IOS::HLE::USB::V4IntrMessage>(Kernel(), Ioctl(4, 0x81, 32, {0xAA}));
  EXPECT_EQ(base.SubmitTransfer(std::move(base_read)), 0);
  const Reply base_answer = Reread(4, 5);
  EXPECT_EQ(base_answer.delay_us, 1000u);
  EXPECT_EQ(base_answer.data, (std::vector<u8>{0xAA, 0x01, 0x05, 0xB0, 0x00}));
}
