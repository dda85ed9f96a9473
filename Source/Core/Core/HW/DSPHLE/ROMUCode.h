#pragma once

#include "Core/HW/DSPHLE/UCodes.h"

namespace DSP::HLE
{
// The DSP's boot ROM: it takes the parameters of a program and switches to it.
class ROMUCode final : public UCodeInterface
{
public:
  ROMUCode(DSPHLE& dsphle, u32 crc);

  void Initialize() override;
  void HandleMail(u32 mail) override;
  void Update() override {}
  void DoState(PointerWrap& p) override;

private:
  struct BootTask
  {
    u32 m_ram_address = 0;
    u32 m_length = 0;
    u32 m_imem_address = 0;
    u32 m_dmem_length = 0;
    u32 m_start_pc = 0;
  };

  void BootUCode();

  BootTask m_current_ucode;
  u32 m_boot_task_num_steps = 0;
  u32 m_next_parameter = 0;
};
} // namespace DSP::HLE
