/*
 * Walks the guest's stack back chain, as formatted entries or as log lines, and dumps guest memory
 * to the log in hex. GetCallstack and PrintCallstack handle the current link register themselves
 * and leave the older frames to VisitStackFrames, whose visitor gets one saved link register per
 * frame.
 */
#include "Core/Debugger/Debugger_SymbolMap.h"

#include <string>

#include <fmt/format.h>

#include "Core/CPUThreadGuard.h"
#include "Core/HW/CPU.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

namespace Orvex_Debugger
{
namespace
{
// The cap also ends a back chain that loops onto itself.
constexpr u32 kMaxFrames = 20;

std::string FrameName(PPCSymbolDB& symbols, u32 address)
{
  std::string name = symbols.DescribeAddress(address);
  if (name.empty() || name == "Invalid")
    name = "(unknown)";
  return name;
}
} // namespace

void VisitStackFrames(const Core::CPUThreadGuard& guard,
                      const std::function<void(u32 saved_lr)>& visitor)
{
  using PowerPC::MMU;
  const u32 sp = guard.GetSystem().GetPPCState().gpr[1];
  if (sp == 0 || !MMU::HostIsRAMAddress(guard, sp))
    return;
  // By the PowerPC calling convention the word at r1 links to the caller's frame, and a function
  // saves its return address at offset 4 of that frame. The walk therefore starts from the linked
  // frame, not from sp.
  u32 frame = MMU::HostRead_U32(guard, sp);
  for (u32 count = 0; count < kMaxFrames; ++count)
  {
    if (frame + 4 == 0 || !MMU::HostIsRAMAddress(guard, frame + 4))
      return;
    visitor(MMU::HostRead_U32(guard, frame + 4));
    if (frame == 0 || !MMU::HostIsRAMAddress(guard, frame))
      return;
    frame = MMU::HostRead_U32(guard, frame);
  }
}

bool GetCallstack(const Core::CPUThreadGuard& guard, std::vector<CallstackEntry>& entries)
{
  Core::System& system = guard.GetSystem();
  const PowerPC::PowerPCState& ppc = system.GetPPCState();
  if (system.GetCPU().GetState() == CPU::State::PowerDown ||
      !PowerPC::MMU::HostIsRAMAddress(guard, ppc.gpr[1]))
  {
    return false;
  }
  const u32 lr = ppc.spr[SPR_LR];
  // One entry is appended here too, so a false result does not mean the list is unchanged.
  if (lr == 0)
  {
    entries.push_back({"(error: LR=0)", 0});
    return false;
  }
  PPCSymbolDB& symbols = system.GetPPCSymbolDB();
  // LR points just after the 4-byte call instruction, so an LR of 80003104 is listed as 80003100.
  entries.push_back(
      {fmt::format(" * {} [ LR = {:08x} ]\n", symbols.DescribeAddress(lr), lr - 4), lr - 4});
  VisitStackFrames(guard,
                   [&](u32 saved_lr)
                   {
                     entries.push_back({fmt::format(" * {} [ addr = {:08x} ]\n",
                                                    FrameName(symbols, saved_lr), saved_lr - 4),
                                        saved_lr - 4});
                   });
  return true;
}

void PrintCallstack(const Core::CPUThreadGuard& guard, Common::Log::LogType type,
                    Common::Log::LogLevel level)
{
  if (level < Common::Log::LogLevel::LNOTICE || level > Common::Log::LogLevel::LINFO)
    return;
  Core::System& system = guard.GetSystem();
  const PowerPC::PowerPCState& ppc = system.GetPPCState();
  PPCSymbolDB& symbols = system.GetPPCSymbolDB();
  const u32 lr = ppc.spr[SPR_LR];
  GENERIC_LOG_FMT(type, level, "== STACK TRACE - SP = {:08x} ==", ppc.gpr[1]);
  if (lr == 0)
    GENERIC_LOG_FMT(type, level, " LR = 0 - this is bad");
  // Skipped when both have the same description, as after a nested call has returned and left LR
  // pointing into the current function.
  if (symbols.DescribeAddress(ppc.pc) != symbols.DescribeAddress(lr))
    GENERIC_LOG_FMT(type, level, " * {}  [ LR = {:08x} ]", symbols.DescribeAddress(lr), lr);
  VisitStackFrames(guard,
                   [&](u32 saved_lr)
                   {
                     GENERIC_LOG_FMT(type, level, " * {} [ addr = {:08x} ]",
                                     FrameName(symbols, saved_lr), saved_lr);
                   });
}

void LogGuestBytes(Core::System& system, Common::Log::LogType type, u32 address, u32 size)
{
  const u8* bytes = system.GetMemory().GetPointerForRange(address, size);
  if (bytes == nullptr)
    return;
  std::string line;
  for (u32 i = 0; i < size; ++i)
  {
    line += fmt::format("{:02x} ", bytes[i]);
    // Also flushes a short last line: 20 bytes give lines of 16 and 4.
    if ((i + 1) % 16 == 0 || i + 1 == size)
    {
      GENERIC_LOG_FMT(type, Common::Log::LogLevel::LDEBUG, "{}", line);
      line.clear();
    }
  }
}
} // namespace Orvex_Debugger
