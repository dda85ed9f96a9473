/*
 * Bytes are sent from an upload staging buffer through a device-local buffer into a read-back
 * staging buffer, and what arrives is compared with what was written. The parameterised test
 * repeats that trip with threaded submission off and on, then drops buffers while their last copy
 * may still be running. A second test gives one small buffer ranges that do not fit and counts the
 * alerts. Both work through the Vulkan globals, so a VulkanTestDevice comes first in each and, as
 * the first local, is destroyed last.
 */
#include "VideoBackends/Vulkan/StagingBuffer.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/MemoryAllocator.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VulkanTestDevice.h"

namespace
{
using Vulkan::StagingBuffer;
using Vulkan::StagingBufferType;

class StagingBufferRoundTrip : public testing::TestWithParam<bool>
{
};

// Any two seeds used here differ at every byte, and the i >> 9 term makes neighbouring 512-byte
// blocks differ, since i * 131 alone repeats every 256 bytes. With seed 0, byte 0 is 0 and byte
// 512 is 1; with seed 1, byte 0 is 17.
std::vector<u8> Pattern(size_t size, u32 seed)
{
  std::vector<u8> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<u8>((i * 131 + seed * 17 + (i >> 9)) & 0xFF);
  return bytes;
}

void CopyBuffer(VkCommandBuffer command_buffer, VkBuffer from, VkBuffer to, VkDeviceSize size)
{
  const VkBufferCopy region{0, 0, size};
  Vulkan::vkCmdCopyBuffer(command_buffer, from, to, 1, &region);
}

// Upload -> device-local buffer -> read-back buffer, recorded into the current command buffer.
void RecordRoundTrip(VkCommandBuffer command_buffer, StagingBuffer& upload, VkBuffer device_buffer,
                     StagingBuffer& readback, VkDeviceSize size)
{
  CopyBuffer(command_buffer, upload.GetBuffer(), device_buffer, size);
  // The second copy reads what the first one wrote. Commands in one command buffer may overlap, so
  // without this barrier the read could see old bytes.
  StagingBuffer::BufferMemoryBarrier(
      command_buffer, device_buffer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, 0,
      VK_WHOLE_SIZE, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  // The read-back buffer's own write is bracketed: this call and FlushGPUCache name the same
  // access and stage as the copy between them.
  readback.PrepareForGPUWrite(command_buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                              VK_PIPELINE_STAGE_TRANSFER_BIT);
  CopyBuffer(command_buffer, device_buffer, readback.GetBuffer(), size);
  readback.FlushGPUCache(command_buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT);
}

// A plain pair without a destructor: whoever creates one must hand both members to
// DeferBufferDestruction.
struct DeviceBuffer
{
  VkBuffer buffer = VK_NULL_HANDLE;
  Vulkan::Allocation* allocation = nullptr;
};

DeviceBuffer CreateDeviceBuffer(VkDeviceSize size)
{
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  // It is the destination of the first copy and the source of the second, so it needs both usages.
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  Vulkan::AllocationCreateInfo alloc;
  alloc.usage = Vulkan::MemoryUsage::AutoPreferDevice;
  DeviceBuffer result;
  // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function; the
  // caller tests the handle instead.
  EXPECT_EQ(Vulkan::g_vulkan_context->GetMemoryAllocator()->CreateBuffer(
                info, alloc, &result.buffer, &result.allocation),
            VK_SUCCESS);
  return result;
}
} // namespace

TEST_P(StagingBufferRoundTrip, UploadCopyAndReadBackAreByteExact)
{
  VulkanTestDevice device({.threaded_submission = GetParam()});
  ASSERT_TRUE(device.Ok()) << device.Error();
  // The odd three bytes make the size no multiple of four, so a tail lost or rounded away would
  // show in the comparison.
  constexpr VkDeviceSize kSize = 1024 * 1024 + 3;
  auto upload =
      StagingBuffer::Create(StagingBufferType::Upload, kSize, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  auto readback =
      StagingBuffer::Create(StagingBufferType::Readback, kSize, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  ASSERT_TRUE(upload && readback);
  EXPECT_NE(upload->GetMapPointer(), nullptr);
  EXPECT_EQ(upload->GetSize(), kSize);
  const DeviceBuffer device_buffer = CreateDeviceBuffer(kSize);
  ASSERT_NE(device_buffer.buffer, VK_NULL_HANDLE);

  // The same three buffers serve every round. The new seed exposes bytes left from the round
  // before: byte 0 is 0, 17, 34, then 51.
  for (u32 round = 0; round < 4; ++round)
  {
    const std::vector<u8> data = Pattern(kSize, round);
    upload->Write(0, data.data(), data.size());
    RecordRoundTrip(Vulkan::g_command_buffer_mgr->GetCurrentCommandBuffer(), *upload,
                    device_buffer.buffer, *readback, kSize);
    // Taken before submitting, because submission moves on to another command buffer with its own
    // counter.
    const u64 counter = Vulkan::g_command_buffer_mgr->GetCurrentFenceCounter();
    Vulkan::g_command_buffer_mgr->SubmitCommandBuffer(true, false);
    Vulkan::g_command_buffer_mgr->WaitForFenceCounter(counter);
    std::vector<u8> out(kSize);
    readback->Read(0, out.data(), out.size());
    ASSERT_EQ(out, data) << "round " << round;
  }

  // A staging buffer dropped while a submitted command buffer still reads it lives until that
  // command buffer completes: the validation layer would report its destruction otherwise.
  upload->Write(0, Pattern(kSize, 9).data(), kSize);
  RecordRoundTrip(Vulkan::g_command_buffer_mgr->GetCurrentCommandBuffer(), *upload,
                  device_buffer.buffer, *readback, kSize);
  Vulkan::g_command_buffer_mgr->SubmitCommandBuffer(true, false);
  upload.reset();
  Vulkan::g_command_buffer_mgr->DeferBufferDestruction(device_buffer.buffer,
                                                       device_buffer.allocation);
  // The current counter now belongs to the command buffer after the one with the copies, hence the
  // minus one: if the copies went out under 7, this reads 8 and waits for 7.
  const u64 last = Vulkan::g_command_buffer_mgr->GetCurrentFenceCounter() - 1;
  Vulkan::g_command_buffer_mgr->SubmitCommandBuffer(true, false);
  Vulkan::g_command_buffer_mgr->WaitForFenceCounter(last);
  std::vector<u8> out(kSize);
  readback->Read(0, out.data(), out.size());
  EXPECT_EQ(out, Pattern(kSize, 9));
}

INSTANTIATE_TEST_SUITE_P(BackendMultithreading, StagingBufferRoundTrip, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info)
                         { return info.param ? "On" : "Off"; });

TEST(StagingBuffer, RangesOutsideTheBufferTouchNothing)
{
  VulkanTestDevice device;
  ASSERT_TRUE(device.Ok()) << device.Error();
  constexpr VkDeviceSize kSize = 256;
  auto buffer =
      StagingBuffer::Create(StagingBufferType::Readback, kSize, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  ASSERT_TRUE(buffer);
  const std::vector<u8> original = Pattern(kSize, 1);
  buffer->Write(0, original.data(), original.size());

  // Created after the setup, so it counts just the refusals below; the count runs on through 2, 4
  // and 6.
  AlertRecorder alerts;
  const std::vector<u8> source(64, 0xEE);
  // 250 + 16 is 266, past the 256 bytes. The six bytes that would fit must not be written either,
  // which the memcmp checks.
  buffer->Write(250, source.data(), 16);
  // The offset is 2^64 - 5, so adding 16 wraps round to 11; a check that only compared the sum
  // with the size would let it through.
  buffer->Write(~VkDeviceSize{0} - 4, source.data(), 16);
  EXPECT_EQ(alerts.texts().size(), 2u);
  EXPECT_EQ(std::memcmp(buffer->GetMapPointer(), original.data(), kSize), 0);

  std::vector<u8> destination(64, 0x11);
  buffer->Read(200, destination.data(), 64);
  buffer->Read(~VkDeviceSize{0} - 4, destination.data(), 16);
  EXPECT_EQ(alerts.texts().size(), 4u);
  // A refused read leaves the caller's memory as it was, neither zeroed nor partly filled.
  EXPECT_EQ(destination, std::vector<u8>(64, 0x11));

  // A barrier past the end is refused (the validation layer reports a recorded one); the whole
  // buffer as offset 0 and VK_WHOLE_SIZE is fine.
  const VkCommandBuffer command_buffer = Vulkan::g_command_buffer_mgr->GetCurrentCommandBuffer();
  // 200 + 100 ends at 300. The next call starts exactly at the end, where VK_WHOLE_SIZE leaves no
  // bytes to cover.
  buffer->FlushGPUCache(command_buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                        VK_PIPELINE_STAGE_TRANSFER_BIT, 200, 100);
  buffer->PrepareForGPUWrite(command_buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                             VK_PIPELINE_STAGE_TRANSFER_BIT, kSize, VK_WHOLE_SIZE);
  EXPECT_EQ(alerts.texts().size(), 6u);
  buffer->FlushGPUCache(command_buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                        VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_WHOLE_SIZE);
  EXPECT_EQ(alerts.texts().size(), 6u);
  device.SubmitAndWait();

  // After all the refusals a valid read still works and finds the first pattern.
  buffer->Read(0, destination.data(), 64);
  EXPECT_TRUE(std::equal(destination.begin(), destination.end(), original.begin()));
}
