#pragma once

#include "Common/CodeBlock.h"
#include "Common/x64Emitter.h"

// The region that holds the slow-path code written when a fast-memory access faults.
class TrampolineCache : public Common::CodeBlock<Common::X64Emitter>
{
public:
  void ClearCodeSpace() { WipeCodeSpace(); }
};
