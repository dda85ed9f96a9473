#pragma once

#include <array>
#include <functional>

#include <d3d11.h>
#include <wrl/client.h>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/PerfQueryBase.h"

namespace D3D
{
// Counts the pixels that pass the depth test with a ring of occlusion queries.
class D3DPerfQuery final : public PerfQueryBase
{
public:
  static constexpr u32 RING_SIZE = 512;

  D3DPerfQuery();
  ~D3DPerfQuery() override;

  void EnableQuery(PerfQueryGroup group) override;
  void DisableQuery(PerfQueryGroup group) override;
  void ResetQuery() override;
  u32 GetQueryResult(PerfQueryType type) override;
  void FlushResults() override;
  bool IsFlushed() const override;

  // A pixel count as the guest sees it: scaled from the EFB's size to the native 640 x 528.
  static u64 ScaleResult(u64 pixels, bool divide_by_samples);
  u32 GetOpenQueryCount() const { return m_query_count.load(); }
  // Asks for a query's data until it is ready (true) or the query fails (false): a removed device
  // fails every query for good, and waiting for it would never end.
  static bool WaitForQueryData(const std::function<HRESULT()>& get_data);

private:
  struct ActiveQuery
  {
    Microsoft::WRL::ComPtr<ID3D11Query> query;
    PerfQueryGroup query_group{};
  };

  void WeakFlush();
  void FlushOne();

  std::array<ActiveQuery, RING_SIZE> m_query_buffer;
  u32 m_query_read_pos = 0;
};
} // namespace D3D
