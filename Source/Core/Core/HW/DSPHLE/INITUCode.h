#pragma once

#include "Core/HW/DSPHLE/UCodes.h"

namespace DSP::HLE
{
// Current after the guest's DSP init sequence: it announces itself and ignores every mail.
class INITUCode final : public UCodeInterface
{
public:
  INITUCode(DSPHLE& dsphle, u32 crc);

  void Initialize() override;
  void HandleMail(u32) override {}
  void Update() override {}
  void DoState(PointerWrap&) override {}
};
} // namespace DSP::HLE
