#pragma once

// Module code uses these processor features unconditionally; tests that run it skip on a host
// without them.

#include <gtest/gtest.h>

#include "Common/Host/CPUDetect.h"

bool HostRunsModuleCode();

#define SKIP_WITHOUT_MODULE_FEATURES()                                                             \
  do                                                                                               \
  {                                                                                                \
    if (!HostRunsModuleCode())                                                                     \
      GTEST_SKIP() << "the host lacks the module's processor features";                            \
  } while (0)
