#pragma once

#include <string>

#include "Common/CommonTypes.h"

namespace Common
{
// Turns one Gekko instruction word into "mnemonic<TAB>operands" for logs, traces and the
// debugger. Every word yields a line; words the decoder does not accept print as "(ill)".
class GekkoDisassembler
{
public:
  // `address` is only used for relative branch targets. When big_endian is false the word's
  // bytes are swapped first.
  static std::string Disassemble(u32 opcode, u32 address, bool big_endian = true);

private:
  GekkoDisassembler(u32 word, u32 address) : m_word(word), m_address(address) {}

  void DoDisassembly();

  void Unknown();
  void TrapImmediate(bool doubleword);
  void IntegerImmediate(const char* name);
  void CompareImmediate();
  void AddImmediate();
  void LogicalImmediate();
  void Rotate();
  void Branch();
  void ConditionalBranch();
  void BranchConditional(u32 bo, u32 bi, const char* ext, u32 aa, u32 lk, s32 displacement);
  void ConditionRegisterGroup();
  void ConditionRegisterLogic(const char* name, const char* short_name);
  void LoadStoreInteger(const char* name, s32 offset);
  void LoadStoreFloat(const char* name);
  void LoadStoreDoubleword(bool store);
  void IntegerExtended();
  void Compare();
  void Trap(bool doubleword);
  void MoveSpr(bool to_spr);
  void MoveTimeBase();
  void FloatSingle();
  void FloatDouble();
  void FloatArithmetic(const char* name, bool uses_a, bool uses_c, bool uses_b);
  void QuantizedLoadStore(const char* name);
  void PairedSingle();

  u32 m_word;
  u32 m_address;
  std::string m_mnemonic;
  std::string m_operands;
};
} // namespace Common
