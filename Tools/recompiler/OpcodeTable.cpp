/*
 * Joins the instruction families' entries to the decoder's OpInfo indices, by name, and decides
 * how each instruction word is treated. The first lookup builds one shared table, which later
 * calls only read. Mismatches found while building do not stop it: they are kept as messages for
 * CheckOpcodeTable, and an index left without an entry falls back to a handover.
 */
#include "OpcodeTable.h"

#include <array>
#include <type_traits>
#include <unordered_map>

#include <fmt/format.h>

#include "PPCDecode/Gekko.h"
#include "PPCDecode/PPCTables.h"
#include "module/StaticRecompContract.h"

namespace Recompiler
{
namespace
{
// The first OpInfo index of an instruction: 0 is the unknown instruction, 1-5 the sub-tables.
constexpr u32 kFirstInstruction = 6;

// What a kind without an entry gets: the runtime runs it.
constexpr OpcodeEntry kUnlisted{"", Treatment::Handover, 0, nullptr};

struct Table
{
  // Points into the families' own arrays, so the spans they return must refer to storage that
  // lasts as long as the table.
  std::array<const OpcodeEntry*, PPCTables::kNumOpInfos> entries{};
  std::unordered_map<std::string_view, u32> index_of;
  std::vector<std::string> faults;
};

Table Build()
{
  Table table;
  auto& index_of = table.index_of;
  // emplace keeps the first index if a name occurs twice.
  for (u32 i = kFirstInstruction; i < PPCTables::kNumOpInfos; ++i)
    index_of.emplace(PPCTables::GetOpInfoByIndex(i).opname, i);

  using Family = std::span<const OpcodeEntry> (*)();
  for (Family family : {IntegerOpcodes, RotateOpcodes, CompareOpcodes, BranchOpcodes,
                        LoadStoreOpcodes, FloatOpcodes, PairedOpcodes, SystemOpcodes})
  {
    for (const OpcodeEntry& entry : family())
    {
      const auto it = index_of.find(entry.name);
      if (it == index_of.end())
      {
        table.faults.push_back(
            fmt::format("'{}' is no instruction of the opcode tables", entry.name));
        continue;
      }
      // A duplicate is reported, yet the later entry still replaces the earlier one below.
      if (table.entries[it->second] != nullptr)
        table.faults.push_back(fmt::format("'{}' has more than one entry", entry.name));
      if ((entry.treatment == Treatment::Native) != (entry.emit != nullptr))
      {
        table.faults.push_back(fmt::format("'{}' {}", entry.name,
                                           entry.emit == nullptr
                                               ? "is native but has no emitter"
                                               : "is not native but has an emitter"));
      }
      table.entries[it->second] = &entry;
    }
  }
  for (u32 i = kFirstInstruction; i < PPCTables::kNumOpInfos; ++i)
  {
    if (table.entries[i] == nullptr)
    {
      table.faults.push_back(
          fmt::format("'{}' has no entry", PPCTables::GetOpInfoByIndex(i).opname));
    }
  }
  return table;
}

const Table& GetTable()
{
  // Built once, on first use; the initialisation of a local static is thread-safe.
  static const Table table = Build();
  return table;
}

} // namespace

ContextSPR ContextSPROf(u32 spr, bool is_mtspr)
{
  // The quantisation registers the context holds follow GQR0.
  constexpr u32 kGQRCount = std::extent_v<decltype(CPUState::gqr)>;
  switch (spr)
  {
  case SPR_XER:
    return ContextSPR::Xer;
  case SPR_LR:
    return ContextSPR::Lr;
  case SPR_CTR:
    return ContextSPR::Ctr;
  case SPR_SRR0:
    return ContextSPR::Srr0;
  case SPR_SRR1:
    return ContextSPR::Srr1;
  case SPR_TL:
  case SPR_TU:
    // The time base can only be read here; a write yields None, which TreatmentOf turns into a
    // handover.
    return is_mtspr ? ContextSPR::None : ContextSPR::TimeBase;
  default:
    // The unsigned subtraction checks both bounds at once: 919 - 912 = 7 is in range, while 911 -
    // 912 wraps to 0xFFFFFFFF and fails.
    return spr - SPR_GQR0 < kGQRCount ? ContextSPR::Gqr : ContextSPR::None;
  }
}

const OpcodeEntry& OpcodeAt(u32 index)
{
  // Indices 0 to 5 never get an entry, so they end up at kUnlisted like those past the table.
  const OpcodeEntry* entry = index < PPCTables::kNumOpInfos ? GetTable().entries[index] : nullptr;
  return entry != nullptr ? *entry : kUnlisted;
}

u32 OpcodeIndex(std::string_view name)
{
  const auto& index_of = GetTable().index_of;
  const auto it = index_of.find(name);
  return it != index_of.end() ? it->second : 0;
}

std::vector<std::string> CheckOpcodeTable()
{
  return GetTable().faults;
}

Treatment TreatmentOf(const OpcodeEntry& entry, UGeckoInstruction inst)
{
  // The SPR number is part of the word, not of its kind, so one mfspr or mtspr entry can be native
  // for some words and handed over for others.
  if (entry.Has(kMovesSpr) && ContextSPROf(inst.GetSPR(), entry.Has(kToSpr)) == ContextSPR::None)
    return Treatment::Handover;
  return entry.treatment;
}
} // namespace Recompiler
