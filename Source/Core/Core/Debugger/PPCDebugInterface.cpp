/*
 * Lets a debugger edit guest memory, watches and breakpoints, read registers and memory as text,
 * and list guest threads. Much of PPCDebugInterface forwards to its own watch and patch lists or
 * to the breakpoint, symbol and CPU objects of m_system. Patches take a longer path: Enable or
 * Disable flips the entry's state, Apply picks the route by kind, and then either WalkPatch
 * exchanges the bytes with memory or the patch engine is given the index. Guest memory is reached
 * through a CPUThreadGuard that the caller supplies.
 */
#include "Core/Debugger/PPCDebugInterface.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/Debug/GekkoDisassembler.h"
#include "Common/Debug/SymbolDB.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/HW/CPU.h"
#include "Core/HW/DSP.h"
#include "Core/NetworkCaptureLogger.h"
#include "Core/PatchEngine.h"
#include "Core/PowerPC/BreakPoints.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

namespace
{
using PowerPC::MMU;

// Swaps (or, without store_existing, writes) the patch bytes with memory; a word's instruction
// cache line is dropped only when one of its bytes changed.
void WalkPatch(const Core::CPUThreadGuard& guard, std::vector<u8>& bytes, u32 address,
               bool store_existing)
{
  if (bytes.empty() || !MMU::HostIsRAMAddress(guard, address))
    return;
  PowerPC::PowerPCManager& power_pc = guard.GetSystem().GetPowerPC();
  bool word_changed = false;
  for (size_t i = 0; i < bytes.size(); ++i)
  {
    const u32 at = address + static_cast<u32>(i);
    const u8 old = MMU::HostRead_U8(guard, at);
    // An equal byte needs no swap, since bytes[i] already holds the old value.
    if (old != bytes[i])
    {
      MMU::HostWrite_U8(guard, bytes[i], at);
      if (store_existing)
        bytes[i] = old;
      word_changed = true;
    }
    // The last byte of a word settles whether its line is dropped. Four changed bytes at
    // 0x80003002 invalidate 0x80003000 after the second byte; the other two lie in the word at
    // 0x80003004, which the loop never finishes.
    if ((at & 3) == 3 && word_changed)
    {
      power_pc.ScheduleCacheLineInvalidation(at & ~3u);
      word_changed = false;
    }
  }
  // Covers a patch that stops in mid-word: for the four bytes at 0x80003002, the last address
  // 0x80003005 rounds down to 0x80003004.
  if (word_changed)
    power_pc.ScheduleCacheLineInvalidation((address + static_cast<u32>(bytes.size()) - 1) & ~3u);
}

// Builds the word big-endian, the lowest address in the top byte: bytes 12 34 56 78 give
// 0x12345678.
u32 ReadARAMWord(Core::System& system, u32 address)
{
  const DSP::DSPManager& dsp = system.GetDSP();
  u32 value = 0;
  for (u32 i = 0; i < 4; ++i)
    value = (value << 8) | dsp.ReadARAM(address + i);
  return value;
}

constexpr std::array<u32, 6> kFunctionColors = {0xD0FFFF, 0xFFD0D0, 0xD8D8FF,
                                                0xFFD0FF, 0xD0FFD0, 0xFFFFD0};
} // namespace

void ApplyMemoryPatch(const Core::CPUThreadGuard& guard, std::vector<u8>& bytes, u32 address,
                      bool store_existing)
{
  WalkPatch(guard, bytes, address, store_existing);
}

// Writes without storing what was there, so the entry's bytes stay the same and repeated calls
// write the same data. A swap here would alternate between patch and original.
void GuestMemoryPatches::Reapply(const Core::CPUThreadGuard& guard, size_t index)
{
  if (index >= m_entries.size())
    return;
  Entry& entry = m_entries[index];
  ApplyMemoryPatch(guard, entry.bytes, entry.address, false);
}

// One swap serves both directions. With 11 in memory and 22 in the entry, enabling leaves 22 in
// memory and 11 in the entry, and disabling exchanges them back. The index is not checked here;
// Enable and Disable do that before they call.
void GuestMemoryPatches::Apply(const Core::CPUThreadGuard& guard, size_t index)
{
  Entry& entry = m_entries[index];
  if (entry.kind == Kind::EachFrame)
    PatchEngine::AddFrameMemoryPatch(index);
  else
    ApplyMemoryPatch(guard, entry.bytes, entry.address, true);
}

void GuestMemoryPatches::Forget(size_t index)
{
  // Apply registers just the frame patches with the patch engine, so a normal patch has nothing to
  // take back there.
  if (index < m_entries.size() && m_entries[index].kind == Kind::EachFrame)
    PatchEngine::RemoveFrameMemoryPatch(index);
}

void GuestMemoryPatches::Enable(const Core::CPUThreadGuard& guard, size_t index)
{
  // The state test is more than a shortcut: a second swap on an enabled patch would put the
  // original bytes back while the entry still read as enabled.
  if (index >= m_entries.size() || m_entries[index].state == State::Enabled)
    return;
  m_entries[index].state = State::Enabled;
  Apply(guard, index);
}

void GuestMemoryPatches::Disable(const Core::CPUThreadGuard& guard, size_t index)
{
  if (index >= m_entries.size() || m_entries[index].state == State::Disabled)
    return;
  m_entries[index].state = State::Disabled;
  Apply(guard, index);
}

// Matches the start address only, so a four-byte patch at 0x80003000 is not found through
// 0x80003002. When several patches share the address, one enabled entry is enough.
bool GuestMemoryPatches::IsEnabledAt(u32 address) const
{
  return std::any_of(m_entries.begin(), m_entries.end(),
                     [address](const Entry& e)
                     { return e.address == address && e.state == State::Enabled; });
}

PPCDebugInterface::PPCDebugInterface(Core::System& system) : m_system(system) {}

PPCDebugInterface::~PPCDebugInterface() = default;

size_t PPCDebugInterface::AddWatch(u32 address, std::string name)
{
  return m_watches.Set(address, std::move(name));
}

const Common::WatchList::Entry& PPCDebugInterface::WatchAt(size_t index) const
{
  return m_watches.At(index);
}

const std::vector<Common::WatchList::Entry>& PPCDebugInterface::WatchList() const
{
  return m_watches.GetEntries();
}

void PPCDebugInterface::RemoveWatchesAt(u32 address)
{
  m_watches.EraseAddress(address);
}

void PPCDebugInterface::EditWatch(size_t index, u32 address, std::string name)
{
  m_watches.Update(index, address, std::move(name));
}

void PPCDebugInterface::EditWatchAddress(size_t index, u32 address)
{
  // At yields a reference to the stored entry, so the change is made in the list itself.
  m_watches.At(index).address = address;
}

void PPCDebugInterface::EditWatchName(size_t index, std::string name)
{
  m_watches.Rename(index, std::move(name));
}

void PPCDebugInterface::EditWatchLock(size_t index, bool locked)
{
  m_watches.At(index).is_locked = locked;
}

void PPCDebugInterface::EnableWatchAt(size_t index)
{
  m_watches.At(index).is_enabled = true;
}

void PPCDebugInterface::DisableWatchAt(size_t index)
{
  m_watches.At(index).is_enabled = false;
}

// Several watches may share an address; a disabled one does not hide an enabled one.
bool PPCDebugInterface::IsWatchEnabledAt(u32 address) const
{
  const auto& entries = m_watches.GetEntries();
  return std::any_of(entries.begin(), entries.end(),
                     [address](const Common::WatchList::Entry& e)
                     { return e.address == address && e.is_enabled; });
}

void PPCDebugInterface::RemoveWatchAt(size_t index)
{
  m_watches.Erase(index);
}

void PPCDebugInterface::ImportWatches(const std::vector<std::string>& lines)
{
  m_watches.ReadLines(lines);
}

std::vector<std::string> PPCDebugInterface::ExportWatches() const
{
  return m_watches.WriteLines();
}

void PPCDebugInterface::ClearWatchList()
{
  m_watches.Clear();
}

void PPCDebugInterface::AddPatch(const Core::CPUThreadGuard& guard, u32 address,
                                 std::vector<u8> bytes)
{
  m_patches.AddBytes(guard, address, std::move(bytes));
}

void PPCDebugInterface::AddPatch(const Core::CPUThreadGuard& guard, u32 address, u32 value)
{
  m_patches.AddValue(guard, address, value);
}

void PPCDebugInterface::AddFramePatch(const Core::CPUThreadGuard& guard, u32 address,
                                      std::vector<u8> bytes)
{
  m_patches.AddBytesEachFrame(guard, address, std::move(bytes));
}

void PPCDebugInterface::AddFramePatch(const Core::CPUThreadGuard& guard, u32 address, u32 value)
{
  m_patches.AddValueEachFrame(guard, address, value);
}

const std::vector<Common::PatchList::Entry>& PPCDebugInterface::PatchList() const
{
  return m_patches.GetEntries();
}

// Removes the first entry in list order that starts at the address and leaves later ones with the
// same address in place; without a match nothing happens.
void PPCDebugInterface::RemovePatchAtAddress(const Core::CPUThreadGuard& guard, u32 address)
{
  const auto& entries = m_patches.GetEntries();
  const auto it =
      std::find_if(entries.begin(), entries.end(),
                   [address](const Common::PatchList::Entry& e) { return e.address == address; });
  // Erase works by position, so the iterator is turned back into an index.
  if (it != entries.end())
    m_patches.Erase(guard, static_cast<size_t>(it - entries.begin()));
}

void PPCDebugInterface::EnablePatchAt(const Core::CPUThreadGuard& guard, size_t index)
{
  m_patches.Enable(guard, index);
}

void PPCDebugInterface::DisablePatchAt(const Core::CPUThreadGuard& guard, size_t index)
{
  m_patches.Disable(guard, index);
}

bool PPCDebugInterface::IsPatchEnabledAt(u32 address) const
{
  return m_patches.IsEnabledAt(address);
}

void PPCDebugInterface::RemovePatchAt(const Core::CPUThreadGuard& guard, size_t index)
{
  m_patches.Erase(guard, index);
}

// The loop tests the index before decrementing it, so with three patches the body sees 2, 1 and 0,
// and an empty list never enters it. Going from the end also means that an erase does not shift
// the entries still to come.
void PPCDebugInterface::ClearPatchList(const Core::CPUThreadGuard& guard)
{
  // Newest first: patches over the same bytes then hand back what was there before each, and
  // the oldest restores the original memory.
  for (size_t index = m_patches.GetEntries().size(); index-- > 0;)
    m_patches.Erase(guard, index);
}

void PPCDebugInterface::ReapplyPatch(const Core::CPUThreadGuard& guard, size_t index)
{
  m_patches.Reapply(guard, index);
}

// Starts at the thread the queue head names and follows the links both ways. If the head names C
// in a chain A, B, C, D, the backward walk collects B and A, the reversal makes that A, B, and
// then C and the forward walk's D are appended. The result is empty when the head or the first
// record fails its checks.
std::vector<GuestThreadView>
PPCDebugInterface::ListGuestThreads(const Core::CPUThreadGuard& guard) const
{
  std::vector<GuestThreadView> threads;
  if (!MMU::HostIsRAMAddress(guard, GuestThreadView::kActiveThreadQueueHead))
    return threads;
  const u32 first = MMU::HostRead_U32(guard, GuestThreadView::kActiveThreadQueueHead);
  if (!MMU::HostIsRAMAddress(guard, first))
    return threads;
  GuestThreadView first_view(guard, first);
  if (!first_view.LooksValid(guard))
    return threads;

  // Shared by both walks and seeded with the first thread, so no record is listed twice and links
  // that form a ring cannot loop forever.
  std::set<u32> visited{first};
  // Appends the threads reached by following one link from the first thread.
  const auto walk = [&](u32 address, bool forward)
  {
    while (address != 0 && MMU::HostIsRAMAddress(guard, address) && !visited.contains(address))
    {
      visited.insert(address);
      GuestThreadView view(guard, address);
      // A record that fails the check is left out and ends this direction, because its links
      // cannot be relied on.
      if (!view.LooksValid(guard))
        break;
      // The next link is taken before the view is moved into the list.
      address = forward ? view.NextActive() : view.PreviousActive();
      threads.push_back(std::move(view));
    }
  };
  walk(first_view.PreviousActive(), false);
  std::reverse(threads.begin(), threads.end());
  // Read before first_view is moved from on the following line.
  const u32 next = first_view.NextActive();
  threads.push_back(std::move(first_view));
  walk(next, true);
  return threads;
}

std::string PPCDebugInterface::DisassembleAt(const Core::CPUThreadGuard* guard, u32 address) const
{
  if (guard == nullptr)
    return "<unknown>";
  if (!MMU::HostIsRAMAddress(*guard, address))
    return "(No RAM here)";
  const u32 instruction = MMU::HostReadInstruction(*guard, address);
  // The address goes along because the target of a relative branch depends on where the
  // instruction stands.
  std::string text = Common::GekkoDisassembler::Disassemble(instruction, address);
  // Primary opcode 1 is the hook the high-level emulation patches in.
  if ((instruction >> 26) == 1)
    text += " (hle)";
  return text;
}

std::string PPCDebugInterface::MemoryWordText(const Core::CPUThreadGuard& guard, int memory,
                                              u32 address) const
{
  if (!IsCoreRunning())
    return "<unknwn>";
  // The RAM test applies to guest addresses alone, since ARAM is a separate space. A word
  // 0x3F800000 shows as "3F800000" from memory 0 and as "3F800000 (ARAM)" from memory 1.
  if (memory == 0 && !MMU::HostIsRAMAddress(guard, address))
    return "--------";
  return fmt::format("{:08X}{}", ReadWordIn(guard, memory, address), memory != 0 ? " (ARAM)" : "");
}

bool PPCDebugInterface::IsCoreRunning() const
{
  // A debugger mostly looks at a paused machine, which is up all the same.
  return Core::GetState(m_system) == Core::State::Paused || Core::IsRunningOrStarting(m_system);
}

bool PPCDebugInterface::HasBreakpointAt(u32 address) const
{
  return m_system.GetPowerPC().GetBreakPoints().IsAddressBreakPoint(address);
}

void PPCDebugInterface::AddBreakpointAt(u32 address)
{
  m_system.GetPowerPC().GetBreakPoints().Add(address);
}

void PPCDebugInterface::RemoveBreakpointAt(u32 address)
{
  m_system.GetPowerPC().GetBreakPoints().Remove(address);
}

void PPCDebugInterface::RemoveAllBreakpoints()
{
  m_system.GetPowerPC().GetBreakPoints().Clear();
}

void PPCDebugInterface::FlipBreakpoint(u32 address)
{
  m_system.GetPowerPC().GetBreakPoints().Toggle(address);
}

void PPCDebugInterface::RemoveAllMemoryChecks()
{
  m_system.GetPowerPC().GetMemChecks().Clear();
}

bool PPCDebugInterface::HasMemoryCheckIn(u32 address, u32 size) const
{
  return m_system.GetPowerPC().GetMemChecks().FindOverlapping(address, size) != nullptr;
}

void PPCDebugInterface::FlipMemoryCheck(u32 address, bool on_read, bool on_write, bool log_hits)
{
  PowerPC::MemoryChecks& checks = m_system.GetPowerPC().GetMemChecks();
  if (checks.FindOverlapping(address, 1) == nullptr)
  {
    PowerPC::MemoryCheck check;
    // Equal bounds make a check of a single address, which the one-byte lookup above finds on the
    // next flip.
    check.start = address;
    check.end = address;
    check.on_read = on_read;
    check.on_write = on_write;
    check.log_hits = log_hits;
    // Fixed for checks made here; the caller chooses just the access kinds and the logging.
    check.stop_on_hit = true;
    (void)checks.Add(std::move(check));
  }
  else
  {
    (void)checks.Remove(address);
  }
}

u32 PPCDebugInterface::ReadWord(const Core::CPUThreadGuard& guard, u32 address) const
{
  return MMU::HostRead_U32(guard, address);
}

u32 PPCDebugInterface::ReadWordIn(const Core::CPUThreadGuard& guard, int memory, u32 address) const
{
  switch (memory)
  {
  case 0:
    return MMU::HostRead_U32(guard, address);
  case 1:
    return ReadARAMWord(guard.GetSystem(), address);
  // An unknown memory number reads as 0, which the caller cannot tell from a stored zero.
  default:
    return 0;
  }
}

u32 PPCDebugInterface::ReadInstructionWord(const Core::CPUThreadGuard& guard, u32 address) const
{
  return MMU::HostReadInstruction(guard, address);
}

std::optional<u32> PPCDebugInterface::GetMemoryAddressFromInstruction(std::string_view text) const
{
  // Group 1 is the sign, group 2 the offset (hexadecimal digits or a register) and group 3 the
  // base. In "lwz r3, 0x10 (r4)" they are empty, "10" and "4", so with r4 at 0x80001000 the result
  // is 0x80001010. The single dot before group 3 swallows the first letter of the base register.
  // Text without such operands yields nullopt.
  static const std::regex pattern(",[^r0-]*(-?)(?:0[xX])?([0-9a-fA-F]+|r\\d+)[^r^s]*.(p|toc|\\d+)",
                                  std::regex::ECMAScript | std::regex::optimize);
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(text.begin(), text.end(), match, pattern))
    return std::nullopt;

  // The registers are read as they are now, so the result fits an instruction only while its
  // operand registers still hold the values it will use.
  const PowerPC::PowerPCState& ppc = m_system.GetPPCState();
  const std::string offset_text = match.str(2);
  u32 offset = 0;
  if (offset_text.starts_with('r'))
  {
    u32 reg = 0;
    const auto [end, error] =
        std::from_chars(offset_text.data() + 1, offset_text.data() + offset_text.size(), reg);
    // In an indexed access, PowerPC takes r0 in this operand as the value zero, not the register's
    // contents, so the offset stays 0. The upper bound keeps the index inside gpr.
    if (error == std::errc{} && reg != 0 && reg < 32)
      offset = ppc.gpr[reg];
  }
  else
  {
    // Parsed into 64 bits so that a number too large for an address is noticed and dropped,
    // leaving the offset at 0. Digits count as hexadecimal with or without the prefix: "20" is 32.
    u64 value = 0;
    const auto [end, error] =
        std::from_chars(offset_text.data(), offset_text.data() + offset_text.size(), value, 16);
    if (error == std::errc{} && value <= 0xFFFFFFFF)
      offset = static_cast<u32>(value);
  }

  const std::string base_text = match.str(3);
  u32 base_reg = 0;
  // What is left of "sp" and "rtoc" once the pattern's dot has taken the first letter; they name
  // r1 and r2.
  if (base_text == "p")
    base_reg = 1;
  else if (base_text == "toc")
    base_reg = 2;
  else
    std::from_chars(base_text.data(), base_text.data() + base_text.size(), base_reg);
  const u32 base = base_reg < 32 ? ppc.gpr[base_reg] : 0;
  // The sign was kept apart from the digits, so it is applied here: "-0x20 (sp)" with r1 at
  // 0x80400000 gives 0x803FFFE0. Unsigned arithmetic wraps at 32 bits.
  return match.length(1) == 0 ? base + offset : base - offset;
}

u32 PPCDebugInterface::ReadPC() const
{
  return m_system.GetPPCState().pc;
}

void PPCDebugInterface::WritePC(u32 address)
{
  m_system.GetPPCState().pc = address;
}

void PPCDebugInterface::RunToAddress(u32 address)
{
  // Placed before stepping is switched off; the other way round the CPU could run past the address
  // first.
  m_system.GetPowerPC().GetBreakPoints().PlaceTemporary(address);
  m_system.GetCPU().SetStepping(false);
}

// The tests run from the general to the specific: no guard or no running core, no RAM, no symbol,
// data symbol, and last a function.
u32 PPCDebugInterface::SymbolColor(const Core::CPUThreadGuard* guard, u32 address) const
{
  if (guard == nullptr || !IsCoreRunning())
    return 0xFFFFFF;
  if (!MMU::HostIsRAMAddress(*guard, address))
    return 0xEEEEEE;
  const Common::Symbol* symbol = m_system.GetPPCSymbolDB().SymbolContaining(address);
  if (symbol == nullptr)
    return 0xFFFFFF;
  if (symbol->type == Common::Symbol::Type::Data)
    return 0xEEEEFF;
  // Neighbouring indices get different colours: index 8 gives 8 % 6 = 2, so 0xD8D8FF. The cast to
  // unsigned keeps the remainder within 0 to 5 even for a negative index.
  return kFunctionColors[static_cast<u32>(symbol->index) % kFunctionColors.size()];
}

std::string PPCDebugInterface::DescribeAddress(u32 address) const
{
  return m_system.GetPPCSymbolDB().DescribeAddress(address);
}

void PPCDebugInterface::ResetAll(const Core::CPUThreadGuard& guard)
{
  m_system.GetPowerPC().GetBreakPoints().Clear();
  m_system.GetPowerPC().GetMemChecks().Clear();
  ClearPatchList(guard);
  ClearWatchList();
  // Drops only this object's reference: others holding the logger keep it alive, and the next
  // GetNetworkCaptureLogger call creates a fresh one.
  m_capture_logger.reset();
}

// PCAP wins when both kinds of dump are configured. Either SSL option asks for the raw kind, so
// changing from the read dump to the write dump keeps the present logger.
std::shared_ptr<IOS::Net::NetworkCaptureLogger> PPCDebugInterface::GetNetworkCaptureLogger()
{
  using IOS::Net::NetworkCaptureType;
  NetworkCaptureType wanted = NetworkCaptureType::None;
  if (Config::Get(Config::MAIN_NETWORK_DUMP_AS_PCAP))
    wanted = NetworkCaptureType::PCAP;
  else if (Config::Get(Config::MAIN_NETWORK_SSL_DUMP_READ) ||
           Config::Get(Config::MAIN_NETWORK_SSL_DUMP_WRITE))
    wanted = NetworkCaptureType::Raw;

  // The pointer is null on the first call and after ResetAll; otherwise a logger of the wanted
  // kind is reused.
  if (m_capture_logger == nullptr || m_capture_logger->CaptureKind() != wanted)
  {
    switch (wanted)
    {
    case NetworkCaptureType::PCAP:
      m_capture_logger = std::make_shared<IOS::Net::PCAPCaptureLogger>();
      break;
    case NetworkCaptureType::Raw:
      m_capture_logger = std::make_shared<IOS::Net::RawSSLCaptureLogger>();
      break;
    // Even with capturing off an object is made, so callers never get a null pointer.
    case NetworkCaptureType::None:
      m_capture_logger = std::make_shared<IOS::Net::NullCaptureLogger>();
      break;
    }
  }
  return m_capture_logger;
}
