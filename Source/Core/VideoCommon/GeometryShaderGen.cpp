/*
 * Describes a geometry shader by a uid of two values, the texgen count and the primitive type. One
 * function builds the uid from the current XF registers, one walks the possible combinations
 * through a callback, and one tells whether a uid's shader would change nothing.
 */
#include "VideoCommon/GeometryShaderGen.h"

#include "VideoCommon/RenderState.h"
#include "VideoCommon/VideoBackendBase.h"
#include "VideoCommon/VideoConfig.h"
#include "VideoCommon/XFMemory.h"

GeometryShaderUid GetGeometryShaderUid(PrimitiveType primitive_type)
{
  GeometryShaderUid out;
  geometry_shader_uid_data* const uid_data = out.GetUidData();
  uid_data->num_texgens = xfmem[XFMEM_SETNUMTEXGENS] & 0xF;
  uid_data->primitive = static_cast<u32>(primitive_type);
  return out;
}

bool IsGeometryPassthrough(const GeometryShaderUid& uid)
{
  const auto primitive = static_cast<PrimitiveType>(uid.GetUidData()->primitive);
  const bool triangles =
      primitive == PrimitiveType::Triangles || primitive == PrimitiveType::TriangleStrip;
  // Stereo mode and wireframe come from the active config and not from the uid, so the answer for
  // the same uid can change with the settings.
  return triangles && g_active_config.stereo_mode == 0 && !g_active_config.bWireFrame;
}

void EnumerateGeometryShaderUids(const std::function<void(const GeometryShaderUid&)>& callback)
{
  const PrimitiveType primitives[] = {g_backend_info.bSupportsPrimitiveRestart
                                          ? PrimitiveType::TriangleStrip
                                          : PrimitiveType::Triangles,
                                      PrimitiveType::Lines, PrimitiveType::Points};
  for (const PrimitiveType primitive : primitives)
  {
    // The bound is inclusive, so zero texgens is a case of its own: a limit of 8 would give 9 uids
    // per primitive and 27 in all.
    for (u32 texgens = 0; texgens <= ClampTexGenCount(0xF); ++texgens)
    {
      GeometryShaderUid uid;
      uid.GetUidData()->primitive = static_cast<u32>(primitive);
      uid.GetUidData()->num_texgens = texgens;
      callback(uid);
    }
  }
}
