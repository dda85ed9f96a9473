#pragma once

// Replaces one of the backend's Vulkan command pointers for a scope: the tests count commands
// the backend records, or answer surface queries with lists of their own, by standing between
// the backend and the driver. The pointer is put back at the end of the scope.

template <typename Pointer> class EntryPointOverride
{
public:
  EntryPointOverride(Pointer& slot, Pointer replacement) : m_slot(slot), m_saved(slot)
  {
    m_slot = replacement;
  }
  ~EntryPointOverride() { m_slot = m_saved; }
  EntryPointOverride(const EntryPointOverride&) = delete;
  EntryPointOverride& operator=(const EntryPointOverride&) = delete;

  // The driver's command, for a replacement that forwards.
  Pointer Saved() const { return m_saved; }

private:
  Pointer& m_slot;
  Pointer m_saved;
};
