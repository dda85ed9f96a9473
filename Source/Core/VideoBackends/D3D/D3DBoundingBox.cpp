/*
 * Keeps four 32-bit integers in a GPU buffer that pixel shaders write, and lets the CPU read and
 * replace them. Initialize creates the buffer, a CPU-readable staging copy and the view, then
 * binds the view through the state manager, so D3D::Create must have succeeded first. Read goes
 * through the staging copy; Write updates the GPU buffer directly.
 */
#include "VideoBackends/D3D/D3DBoundingBox.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Common/Assert.h"
#include "VideoBackends/D3D/D3DBase.h"
#include "VideoBackends/D3D/D3DState.h"
#include "VideoBackends/D3DCommon/D3DCommon.h"

namespace D3D
{
namespace
{
constexpr u32 kValueCount = 4;
constexpr u32 kBufferSize = kValueCount * sizeof(s32);
} // namespace

D3DBoundingBox::~D3DBoundingBox()
{
  // The state manager may already be gone if D3D::Destroy ran first; while it exists, the view is
  // unbound before it is released.
  if (stateman)
    stateman->SetOMUAV(nullptr);
}

bool D3DBoundingBox::Initialize()
{
  const std::array<s32, kValueCount> zeros{};
  D3D11_SUBRESOURCE_DATA data = {zeros.data(), 0, 0};
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = kBufferSize;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_UNORDERED_ACCESS;
  desc.CPUAccessFlags = 0;
  // Raw views need this flag, together with the typeless R32 format and the raw flag on the view
  // below.
  desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS;
  desc.StructureByteStride = sizeof(s32);
  HRESULT hr = device->CreateBuffer(&desc, &data, m_buffer.GetAddressOf());
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create BoundingBox Buffer: {}", DX11HRWrap(hr));
  if (FAILED(hr))
    return false;
  D3DCommon::SetDebugObjectName(m_buffer.Get(), "BoundingBox Buffer");

  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  hr = device->CreateBuffer(&desc, nullptr, m_staging_buffer.GetAddressOf());
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create BoundingBox Staging Buffer: {}",
                   DX11HRWrap(hr));
  if (FAILED(hr))
    return false;
  D3DCommon::SetDebugObjectName(m_staging_buffer.Get(), "BoundingBox Staging Buffer");

  D3D11_UNORDERED_ACCESS_VIEW_DESC uav = {};
  uav.Format = DXGI_FORMAT_R32_TYPELESS;
  uav.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
  uav.Buffer.FirstElement = 0;
  uav.Buffer.NumElements = kValueCount;
  uav.Buffer.Flags = D3D11_BUFFER_UAV_FLAG_RAW;
  hr = device->CreateUnorderedAccessView(m_buffer.Get(), &uav, m_uav.GetAddressOf());
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create BoundingBox UAV: {}", DX11HRWrap(hr));
  if (FAILED(hr))
    return false;
  D3DCommon::SetDebugObjectName(m_uav.Get(), "BoundingBox UAV");

  stateman->SetOMUAV(m_uav.Get());
  return true;
}

std::vector<s32> D3DBoundingBox::Read(u32 index, u32 length)
{
  std::vector<s32> values(length);
  // A range past the four values reads as zeros.
  if (index >= kValueCount)
    return values;
  const u32 count = std::min(length, kValueCount - index);
  // The default-usage buffer cannot be mapped for reading here, so it is copied first; Map then
  // waits for the GPU to finish the copy. Read(2, 4) clamps count to 2 and returns values 2 and 3
  // followed by two zeros, and a failed Map leaves all zeros.
  context->CopyResource(m_staging_buffer.Get(), m_buffer.Get());
  D3D11_MAPPED_SUBRESOURCE map;
  if (SUCCEEDED(context->Map(m_staging_buffer.Get(), 0, D3D11_MAP_READ, 0, &map)))
  {
    std::memcpy(values.data(), static_cast<const s32*>(map.pData) + index, count * sizeof(s32));
    context->Unmap(m_staging_buffer.Get(), 0);
  }
  return values;
}

void D3DBoundingBox::Write(u32 index, std::span<const s32> values)
{
  if (index >= kValueCount || values.empty())
    return;
  const u32 count = std::min<u32>(static_cast<u32>(values.size()), kValueCount - index);
  // For a buffer the box is in bytes: two values at index 1 give left 4 and right 12. Values past
  // the fourth are dropped.
  const D3D11_BOX box = {index * 4u, 0, 0, (index + count) * 4u, 1, 1};
  context->UpdateSubresource(m_buffer.Get(), 0, &box, values.data(), 0, 0);
}
} // namespace D3D
