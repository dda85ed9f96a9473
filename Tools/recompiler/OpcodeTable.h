#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

union UGeckoInstruction;

namespace Recompiler
{
class EmitContext;

// How the generator treats one kind of instruction of the opcode tables.
enum class Treatment
{
  Native,   // translated into C
  Handover, // handed to the runtime's interpret_fn at run time
  NoEffect, // hints that change nothing in the guest state
};

// What the analysis needs to know of an instruction kind besides its code (bits of
// OpcodeEntry::traits).
enum OpcodeTrait : u32
{
  kEndsBlock = 1u << 0,  // the next word begins a block
  kEndsKernel = 1u << 1, // a loop kernel cannot hold it: it leaves or changes machine state
  kFloating = 1u << 2,   // may change an FPR
  kBranch = 1u << 3,     // a branch; with LK set, a call
  kDirect = 1u << 4,     // a branch to a displacement (BD, or LI with kLongDisplacement)
  kLongDisplacement = 1u << 5,
  kMovesSpr = 1u << 6, // mfspr or mtspr (kToSpr): the runtime moves what the context lacks
  kToSpr = 1u << 7,
  kInvalidatesCode = 1u << 8, // icbi: the word may start code written since
};

// Native entries' code for one instruction.
using EmitFn = std::string (*)(EmitContext& e);

// One instruction kind: its name in the opcode tables, its treatment and, for a native one,
// the function that writes its code.
struct OpcodeEntry
{
  std::string_view name;
  Treatment treatment;
  u32 traits;
  EmitFn emit;

  bool Has(u32 trait) const { return (traits & trait) != 0; }
};

// The entries of each instruction family.
std::span<const OpcodeEntry> IntegerOpcodes();
std::span<const OpcodeEntry> RotateOpcodes();
std::span<const OpcodeEntry> CompareOpcodes();
std::span<const OpcodeEntry> BranchOpcodes();
std::span<const OpcodeEntry> LoadStoreOpcodes();
std::span<const OpcodeEntry> FloatOpcodes();
std::span<const OpcodeEntry> PairedOpcodes();
std::span<const OpcodeEntry> SystemOpcodes();

// The entry of an OpInfo index (PPCTables), gathered from the families. An index without one
// (which CheckOpcodeTable reports) is handed over.
const OpcodeEntry& OpcodeAt(u32 index);

// The OpInfo index of the instruction kind of that name, 0 for none: for code that follows a few
// kinds, which it looks up once.
u32 OpcodeIndex(std::string_view name);

// Whether every instruction kind of the opcode tables has exactly one entry, native ones an
// emitter and no others one: a message per fault, none when the table is complete.
std::vector<std::string> CheckOpcodeTable();

// Where generated code finds a special register it moves itself (mfspr, mtspr); None: the
// runtime moves it. The time base is read through the runtime's ppc_mftb, never written.
enum class ContextSPR
{
  None,
  Xer,
  Lr,
  Ctr,
  Srr0,
  Srr1,
  Gqr, // GQR0-7, SPRs 912-919
  TimeBase,
};

ContextSPR ContextSPROf(u32 spr, bool is_mtspr);

// The treatment of a word of the entry's kind: special registers the generated code does not
// move itself go to the runtime.
Treatment TreatmentOf(const OpcodeEntry& entry, UGeckoInstruction inst);
} // namespace Recompiler
