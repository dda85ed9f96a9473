#pragma once

#include <cstddef>
#include <vector>

#include "Common/CommonTypes.h"

namespace Core
{
class CPUThreadGuard;
}

namespace Common
{
// The debugger's byte patches of guest memory. The list keeps the bookkeeping; the owner
// writes and restores guest memory through the three hooks.
class PatchList
{
public:
  enum class State : u32
  {
    Enabled = 0,
    Disabled = 1,
  };
  enum class Kind : u32
  {
    Once = 0,
    EachFrame = 1,
  };

  struct Entry
  {
    Entry(u32 address_, u32 value);
    Entry(u32 address_, std::vector<u8> bytes_);

    u32 address = 0;
    std::vector<u8> bytes;
    State state = State::Enabled;
    Kind kind = Kind::Once;
  };

  PatchList();
  virtual ~PatchList();

  // Writes an existing entry again.
  virtual void Reapply(const Core::CPUThreadGuard& guard, size_t index) = 0;
  // Makes guest memory match the entry's state: its bytes when enabled, what was there
  // before when disabled.
  virtual void Apply(const Core::CPUThreadGuard& guard, size_t index) = 0;
  // Drops whatever the owner saved for the entry.
  virtual void Forget(size_t index) = 0;

  // The value forms keep entries already at that address; the byte forms replace the first.
  void AddValue(const Core::CPUThreadGuard& guard, u32 address, u32 value);
  void AddValueEachFrame(const Core::CPUThreadGuard& guard, u32 address, u32 value);
  void AddBytes(const Core::CPUThreadGuard& guard, u32 address, std::vector<u8> bytes);
  void AddBytesEachFrame(const Core::CPUThreadGuard& guard, u32 address, std::vector<u8> bytes);

  // Restores memory (when enabled), forgets and removes the entry; later entries move down.
  void Erase(const Core::CPUThreadGuard& guard, size_t index);
  void EraseAll(const Core::CPUThreadGuard& guard);

  const std::vector<Entry>& GetEntries() const { return m_entries; }

protected:
  std::vector<Entry> m_entries;

private:
  void Add(const Core::CPUThreadGuard& guard, Entry entry, Kind kind);
  void AddReplacing(const Core::CPUThreadGuard& guard, u32 address, std::vector<u8> bytes,
                    Kind kind);
  void Disable(const Core::CPUThreadGuard& guard, size_t index);
};
} // namespace Common
