#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "Common/CommonTypes.h"

// The DSP's instruction set as data: every reader (analyzer, interpreter, disassembler,
// assembler) decodes instruction words through these templates.
namespace DSP
{
// What the accumulating multiplies (the MULXAC, MULCAC and MULAC families) do with the product
// that was there before, by bits 9-10 of the word: 0x92/0xA2/0xC2 move it rounded,
// 0x94/0xA4/0xC4 add it, 0x96/0xA6/0xC6 move it.
enum class Accumulate
{
  Add,
  Move,
  MoveRounded,
};

constexpr Accumulate AccumulateOf(u16 opc)
{
  switch ((opc >> 9) & 0x3)
  {
  case 1:
    return Accumulate::MoveRounded;
  case 2:
    return Accumulate::Add;
  default:
    return Accumulate::Move;
  }
}

// Operand kinds. A register type is 0x8000 + (base register << 8) + tag.
enum ParamType : u32
{
  P_VAL = 0x0001,
  P_IMM = 0x0002,
  P_MEM = 0x0003,
  P_ADDR_I = 0x0005,
  P_ADDR_D = 0x0006,
  P_REG = 0x8000,
  P_PRG = 0xC000,
};

// Register-type tags in the low byte.
constexpr u32 kRegTagClass = 0x10;
constexpr u32 kRegTagOtherAccumulator = 0x80;

struct ParamTemplate
{
  u32 type;
  u8 size;
  // 0: a field of the instruction word; 1: the whole second word.
  u8 word;
  // Right shift when non-negative, left shift by -shift otherwise.
  s8 shift;
  u16 mask;
};

struct OpcodeTemplate
{
  const char* name;
  u16 opcode;
  u16 mask;
  u8 size;
  u8 param_count;
  std::array<ParamTemplate, 8> params;
  bool extended;
  bool branch;
  bool uncond_branch;
  bool reads_pc;
};

// Register numbers (0x20-0x23 are pseudo registers of operand descriptions only).
enum : int
{
  DSP_REG_AR0 = 0x00,
  DSP_REG_IX0 = 0x04,
  DSP_REG_WR0 = 0x08,
  DSP_REG_ST0 = 0x0C,
  DSP_REG_ST1 = 0x0D,
  DSP_REG_ST2 = 0x0E,
  DSP_REG_ST3 = 0x0F,
  DSP_REG_ACH0 = 0x10,
  DSP_REG_ACH1 = 0x11,
  DSP_REG_CR = 0x12,
  DSP_REG_SR = 0x13,
  DSP_REG_PRODL = 0x14,
  DSP_REG_PRODM = 0x15,
  DSP_REG_PRODH = 0x16,
  DSP_REG_PRODM2 = 0x17,
  DSP_REG_AXL0 = 0x18,
  DSP_REG_AXL1 = 0x19,
  DSP_REG_AXH0 = 0x1A,
  DSP_REG_AXH1 = 0x1B,
  DSP_REG_ACL0 = 0x1C,
  DSP_REG_ACL1 = 0x1D,
  DSP_REG_ACM0 = 0x1E,
  DSP_REG_ACM1 = 0x1F,
  DSP_REG_ACC0_FULL = 0x20,
  DSP_REG_ACC1_FULL = 0x21,
  DSP_REG_AX0_FULL = 0x22,
  DSP_REG_AX1_FULL = 0x23,
};
constexpr int kRegisterNameCount = 0x24;

constexpr std::size_t kMainOpcodeCount = 230;
constexpr std::size_t kExtOpcodeCount = 25;

std::span<const OpcodeTemplate> GetMainOpcodes();
std::span<const OpcodeTemplate> GetExtOpcodes();
// Stands for every word that no template matches.
const OpcodeTemplate& GetFallbackOpcode();

void BuildOpcodeLookupTables();
// Null before BuildOpcodeLookupTables has run.
const OpcodeTemplate* LookupOpcode(u16 word);
const OpcodeTemplate* LookupExtOpcode(u8 byte);
const OpcodeTemplate* FindOpcode(u16 word);
const OpcodeTemplate* FindExtOpcode(u16 value);

// A parameter's field value: masked and shifted out of its word.
u32 ExtractParamField(const ParamTemplate& param, u16 op1, u16 op2);
// The register a register-type parameter's field selects.
int ResolveRegisterParam(u32 type, u32 field);
// P_REG or P_PRG for register types, else the type itself.
u32 ParamKind(u32 type);

// The number's name, or null outside 0x00-0x23.
const char* GetRegisterName(int reg);
const char* GetRegisterDescription(int reg);

// The label of a hardware-register address, else the value as "0x{:04x}".
std::string GetHardwareRegisterLabel(u16 address);
// Only the named rows have a description; accesses to them are the ones worth logging.
const char* GetHardwareRegisterDescription(u16 address);
// The address whose label is the name (case-insensitive), if any row carries it.
bool FindHardwareRegister(std::string_view name, u16* address);
} // namespace DSP
