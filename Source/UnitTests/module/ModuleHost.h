/*
 * Asks the host processor at run time for the features module code needs and turns a missing one
 * into a GoogleTest skip.
 */
#pragma once

// Module code uses these processor features unconditionally; tests that run it skip on a host
// without them.

#include <gtest/gtest.h>

#include "Common/CPUDetect.h"

inline bool HostRunsModuleCode()
{
  // A missing LZCNT would not fault: older processors decode it as BSR and return a different
  // number.
  return __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && Common::cpu_info.bMOVBE && Common::cpu_info.bLZCNT;
}

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a void SetUp or test
// body.
#define SKIP_WITHOUT_MODULE_FEATURES()                                                             \
  do                                                                                               \
  {                                                                                                \
    if (!HostRunsModuleCode())                                                                     \
      GTEST_SKIP() << "the host lacks the module's processor features";                            \
  } while (0)
