/*
 * Chooses pixel ubershader variants from the current register state and lists the variants that
 * can be asked for. GetPixelShaderUid derives the fields from the registers alone, and
 * AdjustPixelShaderUidForHost then changes those that depend on the graphics API and driver.
 * EnumeratePixelShaderUids walks the combinations without reading any registers.
 */
#include "VideoCommon/UberShaderPixel.h"

#include <functional>

#include "VideoCommon/BPMemory.h"
#include "VideoCommon/DriverDetails.h"
#include "VideoCommon/VideoBackendBase.h"
#include "VideoCommon/VideoConfig.h"
#include "VideoCommon/XFMemory.h"

namespace UberShader
{
PixelShaderUid GetPixelShaderUid()
{
  PixelShaderUid out;
  pixel_ubershader_uid_data* const uid_data = out.GetUidData();

  const u32 zmode = bpmem[BPMEM_ZMODE];
  const u32 gen_mode = bpmem[BPMEM_GENMODE];
  const bool depth_test = (zmode & 1) != 0;
  const bool early_ztest = ((bpmem[BPMEM_ZCOMPARE] >> 6) & 1) != 0;
  const bool zfreeze = ((gen_mode >> 19) & 1) != 0;
  const bool ztex_used = ((bpmem[BPMEM_ZTEX2] >> 2) & 3) != 0;
  const bool fast_depth = g_active_config.bFastDepthCalc;
  const bool alpha_undetermined =
      GetAlphaTestResult(bpmem[BPMEM_ALPHACOMPARE]) == AlphaTestResult::Undetermined;

  uid_data->num_texgens = xfmem[XFMEM_SETNUMTEXGENS] & 0xF;
  // Early depth is given up when the alpha test result is already known, unless fast depth is on,
  // and whenever zfreeze is on.
  uid_data->early_depth =
      depth_test && early_ztest && (fast_depth || alpha_undetermined) && !zfreeze;
  // Reads early_depth back, so that field must be set first. With depth and early tests on, and
  // fast depth and zfreeze off, an undetermined alpha test gives early depth; a determined one
  // gives per-pixel depth. The two never coincide, since early depth rules out all three reasons
  // listed here.
  uid_data->per_pixel_depth = depth_test && ((ztex_used && !early_ztest) ||
                                             (!fast_depth && !uid_data->early_depth) || zfreeze);
  // Provisional: the host adjustment below clears it where integer output is not available.
  uid_data->uint_output = UseLogicOp(bpmem[BPMEM_BLENDMODE]);
  return out;
}

void AdjustPixelShaderUidForHost(APIType api_type, const ShaderHostConfig& host_config,
                                 pixel_ubershader_uid_data* uid_data)
{
  if (!host_config.backend_dual_source_blend || host_config.backend_shader_framebuffer_fetch)
    uid_data->no_dual_source_blend = 1;
  else if (!DriverDetails::HasBug(DriverDetails::BUG_DUAL_SOURCE_BLENDING))
    uid_data->no_dual_source_blend = 0;

  // Integer output exists only for the logic ops of D3D hosts.
  if (api_type != APIType::D3D || !host_config.backend_logic_op)
    uid_data->uint_output = 0;
}

void EnumeratePixelShaderUids(const std::function<void(const PixelShaderUid&)>& callback)
{
  if (!callback)
    throw std::bad_function_call();

  // One object is reused for all calls, so a callback that keeps the uid must copy it. Nine texgen
  // counts, three depth pairs and two values for each of the other two fields give 9 * 3 * 2 * 2 =
  // 108 calls.
  PixelShaderUid uid;
  pixel_ubershader_uid_data* const uid_data = uid.GetUidData();
  for (u32 texgens = 0; texgens <= 8; texgens++)
  {
    uid_data->num_texgens = texgens;
    for (u32 early_depth = 0; early_depth < 2; early_depth++)
    {
      for (u32 per_pixel_depth = 0; per_pixel_depth < 2; per_pixel_depth++)
      {
        // The state rules never ask for both.
        if (early_depth && per_pixel_depth)
          continue;
        uid_data->early_depth = early_depth;
        uid_data->per_pixel_depth = per_pixel_depth;
        for (u32 uint_output = 0; uint_output < 2; uint_output++)
        {
          uid_data->uint_output = uint_output;
          for (u32 no_dual_source = 0; no_dual_source < 2; no_dual_source++)
          {
            uid_data->no_dual_source_blend = no_dual_source;
            callback(uid);
          }
        }
      }
    }
  }
}

} // namespace UberShader
