#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Debug/PatchList.h"
#include "Common/Debug/WatchList.h"
#include "Core/Debugger/OSThread.h"

namespace Core
{
class CPUThreadGuard;
class System;
} // namespace Core
namespace IOS::Net
{
class NetworkCaptureLogger;
}

// Writes the bytes over guest memory where it differs; with store_existing the bytes then hold
// what they replaced. Each changed word's instruction-cache line is invalidated.
void ApplyMemoryPatch(const Core::CPUThreadGuard& guard, std::vector<u8>& bytes, u32 address,
                      bool store_existing);

// The debugger's patches of guest memory: a normal patch swaps its bytes with memory each time
// it is toggled; a frame patch is re-applied by the patch engine every frame.
class GuestMemoryPatches final : public Common::PatchList
{
public:
  void Reapply(const Core::CPUThreadGuard& guard, size_t index) override;
  void Apply(const Core::CPUThreadGuard& guard, size_t index) override;
  void Forget(size_t index) override;

  void Enable(const Core::CPUThreadGuard& guard, size_t index);
  void Disable(const Core::CPUThreadGuard& guard, size_t index);
  bool IsEnabledAt(u32 address) const;
};

// The debugger's front to the emulated PowerPC.
class PPCDebugInterface
{
public:
  explicit PPCDebugInterface(Core::System& system);
  PPCDebugInterface(const PPCDebugInterface&) = delete;
  PPCDebugInterface& operator=(const PPCDebugInterface&) = delete;
  virtual ~PPCDebugInterface();

  // Watches.
  virtual size_t AddWatch(u32 address, std::string name);
  // Throws std::out_of_range for an index beyond the list.
  virtual const Common::WatchList::Entry& WatchAt(size_t index) const;
  virtual const std::vector<Common::WatchList::Entry>& WatchList() const;
  virtual void RemoveWatchesAt(u32 address);
  virtual void EditWatch(size_t index, u32 address, std::string name);
  virtual void EditWatchAddress(size_t index, u32 address);
  virtual void EditWatchName(size_t index, std::string name);
  virtual void EditWatchLock(size_t index, bool locked);
  virtual void EnableWatchAt(size_t index);
  virtual void DisableWatchAt(size_t index);
  virtual bool IsWatchEnabledAt(u32 address) const;
  virtual void RemoveWatchAt(size_t index);
  virtual void ImportWatches(const std::vector<std::string>& lines);
  virtual std::vector<std::string> ExportWatches() const;
  virtual void ClearWatchList();

  // Memory patches.
  virtual void AddPatch(const Core::CPUThreadGuard& guard, u32 address, std::vector<u8> bytes);
  virtual void AddPatch(const Core::CPUThreadGuard& guard, u32 address, u32 value);
  virtual void AddFramePatch(const Core::CPUThreadGuard& guard, u32 address, std::vector<u8> bytes);
  virtual void AddFramePatch(const Core::CPUThreadGuard& guard, u32 address, u32 value);
  virtual const std::vector<Common::PatchList::Entry>& PatchList() const;
  virtual void RemovePatchAtAddress(const Core::CPUThreadGuard& guard, u32 address);
  virtual void EnablePatchAt(const Core::CPUThreadGuard& guard, size_t index);
  virtual void DisablePatchAt(const Core::CPUThreadGuard& guard, size_t index);
  virtual bool IsPatchEnabledAt(u32 address) const;
  virtual void RemovePatchAt(const Core::CPUThreadGuard& guard, size_t index);
  virtual void ClearPatchList(const Core::CPUThreadGuard& guard);
  virtual void ReapplyPatch(const Core::CPUThreadGuard& guard, size_t index);

  virtual std::vector<GuestThreadView> ListGuestThreads(const Core::CPUThreadGuard& guard) const;
  // Without a guard: "<unknown>".
  virtual std::string DisassembleAt(const Core::CPUThreadGuard* guard, u32 address) const;
  // memory 0: guest effective addresses; 1: ARAM.
  virtual std::string MemoryWordText(const Core::CPUThreadGuard& guard, int memory,
                                     u32 address) const;
  virtual bool IsCoreRunning() const;

  // Breakpoints and memory checks.
  virtual bool HasBreakpointAt(u32 address) const;
  virtual void AddBreakpointAt(u32 address);
  virtual void RemoveBreakpointAt(u32 address);
  virtual void RemoveAllBreakpoints();
  virtual void FlipBreakpoint(u32 address);
  virtual void RemoveAllMemoryChecks();
  virtual bool HasMemoryCheckIn(u32 address, u32 size) const;
  virtual void FlipMemoryCheck(u32 address, bool on_read, bool on_write, bool log_hits);

  virtual u32 ReadWord(const Core::CPUThreadGuard& guard, u32 address) const;
  virtual u32 ReadWordIn(const Core::CPUThreadGuard& guard, int memory, u32 address) const;
  virtual u32 ReadInstructionWord(const Core::CPUThreadGuard& guard, u32 address) const;
  // The effective address of a load or store as the disassembler prints it.
  virtual std::optional<u32> GetMemoryAddressFromInstruction(std::string_view text) const;
  virtual u32 ReadPC() const;
  virtual void WritePC(u32 address);
  virtual void RunToAddress(u32 address);
  // 24-bit RGB background of the address in a code view; without a guard white.
  virtual u32 SymbolColor(const Core::CPUThreadGuard* guard, u32 address) const;
  virtual std::string DescribeAddress(u32 address) const;
  virtual void ResetAll(const Core::CPUThreadGuard& guard);

  // The logger the settings ask for; a new one when they changed since the last call.
  std::shared_ptr<IOS::Net::NetworkCaptureLogger> GetNetworkCaptureLogger();

private:
  Common::WatchList m_watches;
  GuestMemoryPatches m_patches;
  std::shared_ptr<IOS::Net::NetworkCaptureLogger> m_capture_logger;
  Core::System& m_system;
};
