/*
 * Collects environment settings into one value, testing the KX_ variables here and passing the
 * same environment to other subsystems' readers.
 */
#include "runner/RuntimeOptions.h"

#include "Common/Host/Environment.h"
#include "Common/x64/JitRegister.h"

namespace corvane
{
RuntimeEnvironment ReadRuntimeEnvironment(const Common::Environment& environment)
{
  RuntimeEnvironment result;
  // Null must not reach the string assignment; boot_path then stays empty.
  if (const char* boot = environment.Get("KX_BOOT_ISO"))
    result.boot_path = boot;
  // Presence alone counts: KX_DUMP_TEXTURES=0 still gives true.
  result.dump_textures = environment.Has("KX_DUMP_TEXTURES");
  result.efb_access = environment.Has("KX_EFB_ACCESS");
  result.efb_full = environment.Has("KX_EFB_FULL");
  result.user_folders = UICommon::ReadUserFolderEnvironment(environment);
  result.static_recomp = ReadStaticRecompOptions(environment);
  result.perf_map = Common::JitRegister::IsRequestedBy(environment);
  return result;
}
} // namespace corvane
