#pragma once

#include "Common/x64/CodeBlock.h"
#include "Common/x64/x64Emitter.h"

// The cold paths of translated blocks (exception exits, interrupt checks, slow memory
// accesses), kept out of the straight near code in a child region of the same allocation.
class FarCodeCache : public Common::CodeBlock<Common::X64Emitter>
{
public:
  void Enable() { m_enabled = true; }
  void Disable() { m_enabled = false; }
  bool Enabled() const { return m_enabled; }

private:
  bool m_enabled = false;
};
