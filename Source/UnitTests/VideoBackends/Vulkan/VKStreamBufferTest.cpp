#include "VideoBackends/Vulkan/VKStreamBuffer.h"

#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VulkanTestDevice.h"

namespace
{
using Vulkan::g_command_buffer_mgr;
using Vulkan::StreamBuffer;

// One step on the ring: reserve (bytes, alignment), expect the result and the offset, and commit
// what was reserved; or submit the command buffer being recorded.
struct Step
{
  enum Kind
  {
    Reserve,
    Submit,
  } kind;
  u32 bytes = 0;
  u32 alignment = 1;
  bool expect_ok = true;
  u32 expect_offset = 0;
};

struct Case
{
  const char* name;
  u32 size;
  std::vector<Step> steps;
};

Step R(u32 bytes, u32 alignment, u32 offset)
{
  return {Step::Reserve, bytes, alignment, true, offset};
}
Step Fails(u32 bytes, u32 alignment)
{
  return {Step::Reserve, bytes, alignment, false, 0};
}
Step S()
{
  return {Step::Submit};
}
} // namespace

TEST(VKStreamBuffer, RingCases)
{
  VulkanTestDevice device;
  ASSERT_TRUE(device.Ok()) << device.Error();
  const Case cases[] = {
      {"0 then 112", 1024, {R(100, 16, 0), R(100, 16, 112), R(8, 16, 224)}},
      {"alignment 12", 1024, {R(5, 12, 0), R(5, 12, 12), R(13, 12, 24), R(1, 12, 48)}},
      // Reaching the end while the GPU position is 0 does not wrap: only the recording in
      // progress used the buffer, so nothing can be waited for.
      {"no wrap at GPU position 0", 256, {R(200, 1, 0), Fails(100, 1), S(), R(100, 1, 0)}},
      // Both reservations of a command buffer share one tracked position, the later one: once
      // that command buffer is done, everything before 200 is free again.
      {"one entry per command buffer",
       256,
       {R(100, 1, 0), R(100, 1, 100), S(), R(40, 1, 200), S(), R(150, 1, 0)}},
      {"too large for the buffer", 256, {Fails(256 - 16 + 1, 16), R(10, 16, 0)}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto buffer = StreamBuffer::Create(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, c.size);
    ASSERT_TRUE(buffer);
    AlertRecorder alerts;
    for (const Step& step : c.steps)
    {
      if (step.kind == Step::Submit)
      {
        g_command_buffer_mgr->SubmitCommandBuffer(false, false);
        continue;
      }
      ASSERT_EQ(buffer->ReserveMemory(step.bytes, step.alignment), step.expect_ok) << step.bytes;
      if (!step.expect_ok)
        continue;
      EXPECT_EQ(buffer->GetCurrentOffset(), step.expect_offset) << step.bytes;
      EXPECT_EQ(buffer->GetCurrentHostPointer(),
                buffer->GetHostPointer() + buffer->GetCurrentOffset());
      buffer->CommitMemory(step.bytes);
    }
    EXPECT_EQ(alerts.Saw("Attempting to allocate"),
              std::string(c.name) == "too large for the buffer");
    g_command_buffer_mgr->SubmitCommandBuffer(false, true);
  }
}

TEST(VKStreamBuffer, CommittingMoreThanReservedStaysInTheMapping)
{
  VulkanTestDevice device;
  ASSERT_TRUE(device.Ok()) << device.Error();
  auto buffer = StreamBuffer::Create(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 1024);
  ASSERT_TRUE(buffer);
  AlertRecorder alerts;
  ASSERT_TRUE(buffer->ReserveMemory(100, 4));
  buffer->CommitMemory(2000);
  EXPECT_EQ(alerts.texts().size(), 2u);
  EXPECT_EQ(buffer->GetCurrentOffset(), 100u);

  // The next reservations keep inside the buffer, before and after the ring comes round.
  for (int i = 0; i < 40; ++i)
  {
    ASSERT_TRUE(buffer->ReserveMemory(90, 4));
    EXPECT_LE(buffer->GetCurrentOffset() + 90, buffer->GetSize());
    buffer->CommitMemory(90);
    if (i % 4 == 3)
      g_command_buffer_mgr->SubmitCommandBuffer(false, false);
  }
  g_command_buffer_mgr->SubmitCommandBuffer(false, true);
}
