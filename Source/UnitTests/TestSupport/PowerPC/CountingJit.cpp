/*
 * Init and ClearCache both reread the configuration, but only ClearCache is counted.
 */
#include "TestSupport/PowerPC/CountingJit.h"

void CountingJit::Init()
{
  RefreshConfig();
}

void CountingJit::ClearCache()
{
  ++clears;
  RefreshConfig();
}
