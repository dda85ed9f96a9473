#include "Core/PowerPC/Jit64Common/TrampolineCache.h"

#include <fmt/format.h>

#include "Common/x64/JitRegister.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/PowerPC.h"

using namespace Common;

const u8* TrampolineCache::GenerateTrampoline(const FastmemAccessRecord& record,
                                              const u8* exception_handler,
                                              const MemoryAccessOptions& memory)
{
  if (GetSpaceLeft() < kLowSpace)
    m_full_warning = true;

  m_memory = memory;
  m_pc = record.pc;
  m_exception_handler = exception_handler;
  const u8* start = GetCodePtr();
  const int flags = record.flags | ForceSlowPath;
  const int bits = record.size * 8;
  SetCallSyncedRegister(record.call_synced_register, record.call_synced_word);
  if (record.read)
  {
    SafeLoadToReg(record.reg, record.operand, bits, record.offset, record.registers_in_use,
                  record.sign_extend, flags);
  }
  else
  {
    SafeWriteRegToReg(record.operand, record.reg, bits, record.offset, record.registers_in_use,
                      flags);
  }
  JMP(record.start + record.length, false);
  SetCallSyncedRegister(INVALID_REG, {});
  m_exception_handler = nullptr;
  // A trampoline cut short by the end of the region must never run.
  if (WriteFailed())
    return nullptr;
  if (JitRegister::IsEnabled() && m_pending_name_count < kPendingNameCapacity)
  {
    m_pending_names[m_pending_name_count] = {start, static_cast<u32>(GetCodePtr() - start),
                                             record.pc, record.read};
    m_pending_name_count = m_pending_name_count + 1;
  }
  return start;
}

void TrampolineCache::RegisterPendingNames()
{
  const size_t count = m_pending_name_count;
  for (size_t i = 0; i < count; ++i)
  {
    const PendingName& name = m_pending_names[i];
    JitRegister::Register(name.start, name.size,
                          name.read ? fmt::format("JIT_ReadTrampoline_{:x}", name.pc)
                                    : fmt::format("JIT_WriteTrampoline_{:x}", name.pc));
  }
  m_pending_name_count = 0;
}

void TrampolineCache::ClearCodeSpace()
{
  RegisterPendingNames();
  WipeCodeSpace();
}

void TrampolineCache::ClearCodeSpaceInSignal()
{
  m_pending_name_count = 0;
  WipeCodeSpace();
}

void TrampolineCache::EmitStorePc()
{
  MOV(32, PPCSTATE(pc), Imm32(m_pc));
}

void TrampolineCache::EmitDsiCheck()
{
  if (m_exception_handler == nullptr)
    return;
  TEST(32, PPCSTATE(pending_exceptions), Imm32(PowerPC::ExceptionBit::DSI));
  J_CC(CC_NZ, m_exception_handler);
}
