#include "Core/PowerPC/Jit64Common/EmuCodeBlock.h"

#include "Common/Assert.h"

void EmuCodeBlock::SwitchToFarCode()
{
  ASSERT(!m_in_far_code);
  m_near_code = GetWritableCodePtr();
  m_near_code_end = GetCodeEnd();
  m_near_code_write_failed = WriteFailed();
  SetCodePtr(m_far_code.GetWritableCodePtr(), const_cast<u8*>(m_far_code.GetCodeEnd()),
             m_far_code.WriteFailed());
  m_in_far_code = true;
}

void EmuCodeBlock::SwitchToNearCode()
{
  ASSERT(m_in_far_code);
  m_far_code.SetCodePtr(GetWritableCodePtr(), const_cast<u8*>(GetCodeEnd()), WriteFailed());
  SetCodePtr(m_near_code, const_cast<u8*>(m_near_code_end), m_near_code_write_failed);
  m_in_far_code = false;
}
