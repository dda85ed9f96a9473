#pragma once

#include <memory>
#include <span>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"
#include "VideoCommon/Registers/BoundingBox.h"

namespace Vulkan
{
struct Allocation;
class StagingBuffer;

// The four bounding-box values in a storage buffer the pixel shaders widen,
// read back through a staging buffer.
class VKBoundingBox final : public BoundingBox
{
public:
  VKBoundingBox();
  ~VKBoundingBox() override;

  bool Initialize() override;

protected:
  std::vector<s32> Read(u32 index, u32 length) override;
  void Write(u32 index, std::span<const s32> values) override;

private:
  static constexpr VkDeviceSize BUFFER_SIZE = NUM_BBOX_VALUES * sizeof(s32);

  bool CreateGPUBuffer();

  VkBuffer m_gpu_buffer = VK_NULL_HANDLE;
  Allocation* m_gpu_allocation = nullptr;
  std::unique_ptr<StagingBuffer> m_readback_buffer;
};
} // namespace Vulkan
