/*
 * The answer is true only when all seven features are present, five from the compiler's builtin
 * and two from cpu_info.
 */
#include "TestSupport/Module/ModuleHost.h"

#include "Common/Host/CPUDetect.h"

bool HostRunsModuleCode()
{
  return __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && Common::cpu_info.bMOVBE && Common::cpu_info.bLZCNT;
}
