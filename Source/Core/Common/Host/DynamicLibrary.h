#pragma once

#include <span>
#include <string>

namespace Common
{
// Owns one library loaded at run time and looks up its exported symbols.
class DynamicLibrary
{
public:
  DynamicLibrary() = default;
  // Loads the library as Open does; the object stays empty when loading fails.
  explicit DynamicLibrary(const char* filename);
  ~DynamicLibrary();

  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

  // The file name of a library: "base.so", "base-major.so" or "base-major-minor.so"; a
  // negative version part is left out together with the parts after it.
  static std::string GetVersionedName(const char* libname, int major = -1, int minor = -1);

  bool IsOpen() const { return m_handle != nullptr; }

  // Passes the name unchanged to the host loader (a bare name is searched in the standard
  // library locations). A library held before is unloaded first. True when one was loaded.
  bool Open(const char* filename);
  void Close();

  // Null when the symbol is absent or no library is loaded.
  void* GetSymbolAddress(const char* name) const;

  // One exported function to look up: its name and the function pointer that receives it.
  struct EntryPoint
  {
    const char* name;
    void* slot;
  };
  template <typename T> static EntryPoint Entry(const char* name, T& function_pointer)
  {
    return {name, &function_pointer};
  }
  // Fills every slot from the library; when one is absent, every slot is left null and the
  // result is false.
  bool LoadEntryPoints(std::span<const EntryPoint> entry_points) const;

private:
  void* m_handle = nullptr;
};
} // namespace Common
