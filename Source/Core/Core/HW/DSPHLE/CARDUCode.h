#pragma once

#include "Core/HW/DSPHLE/UCodes.h"

namespace DSP::HLE
{
// The memory-card unlock program: any mail ends it.
class CARDUCode final : public UCodeInterface
{
public:
  CARDUCode(DSPHLE& dsphle, u32 crc);

  void Initialize() override;
  void HandleMail(u32 mail) override;
  void Update() override;
  void DoState(PointerWrap& p) override;

private:
  u32 m_state = 0;
};

// The DSP interrupt at once whenever a mail waits; CARD and GBA raise it this way.
void RaiseInterruptWhileMailWaits(DSPHLE& dsphle);
} // namespace DSP::HLE
