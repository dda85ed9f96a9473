#include "Core/PowerPC/StaticRecomp/StaticRecompGuardedMemory.h"

namespace StaticRecomp
{
// Windows modules keep the checked path: no access is guarded here.
const void* GuardedResumeRoutine()
{
  return nullptr;
}
} // namespace StaticRecomp
