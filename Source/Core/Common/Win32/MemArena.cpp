#include "Common/Host/MemArena.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <windows.h>

#include "Common/Assert.h"
#include "Common/CommonFuncs.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"

namespace Common
{
namespace
{
// The placeholder flags of current Windows, written here since older headers lack them.
constexpr ULONG kMemReservePlaceholder = 0x00040000;
constexpr ULONG kMemReplacePlaceholder = 0x00004000;
constexpr ULONG kMemPreservePlaceholder = 0x00000002;
constexpr ULONG kMemCoalescePlaceholders = 0x00000001;
constexpr ULONG kUnmapPreservePlaceholder = 0x00000002;

using VirtualAlloc2Function = PVOID(WINAPI*)(HANDLE process, PVOID base, SIZE_T size, ULONG type,
                                             ULONG protection, void* parameters, ULONG count);
using MapViewOfFile3Function = PVOID(WINAPI*)(HANDLE mapping, HANDLE process, PVOID base,
                                              ULONG64 offset, SIZE_T size, ULONG type,
                                              ULONG protection, void* parameters, ULONG count);
using UnmapViewOfFileExFunction = BOOL(WINAPI*)(PVOID base, ULONG flags);
using IsApiSetImplementedFunction = BOOL(WINAPI*)(PCSTR contract);

VirtualAlloc2Function VirtualAlloc2(const WindowsMemoryFunctions& functions)
{
  return reinterpret_cast<VirtualAlloc2Function>(functions.VirtualAlloc2FromApp);
}

MapViewOfFile3Function MapViewOfFile3(const WindowsMemoryFunctions& functions)
{
  return reinterpret_cast<MapViewOfFile3Function>(functions.MapViewOfFile3FromApp);
}

UnmapViewOfFileExFunction UnmapViewEx(const WindowsMemoryFunctions& functions)
{
  return reinterpret_cast<UnmapViewOfFileExFunction>(functions.UnmapViewOfFileEx);
}

void UnloadWindowsMemoryFunctions(WindowsMemoryFunctions* functions)
{
  functions->UnmapViewOfFileEx = nullptr;
  functions->VirtualAlloc2FromApp = nullptr;
  functions->MapViewOfFile3FromApp = nullptr;
  functions->memory_api_module.Close();
  functions->kernel32_module.Close();
}

HANDLE CreatePageFileMapping(DWORD protection, u64 size, const wchar_t* name)
{
  return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, protection,
                            static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), name);
}
} // namespace

bool LoadWindowsMemoryFunctions(WindowsMemoryFunctions* functions)
{
  DynamicLibrary kernel_base;
  if (!kernel_base.Open("KernelBase.dll"))
    return false;
  const auto is_api_set_implemented = reinterpret_cast<IsApiSetImplementedFunction>(
      kernel_base.GetSymbolAddress("IsApiSetImplemented"));
  if (is_api_set_implemented == nullptr || !is_api_set_implemented("api-ms-win-core-memory-l1-1-6"))
  {
    return false;
  }

  if (functions->memory_api_module.Open("api-ms-win-core-memory-l1-1-6.dll") &&
      functions->kernel32_module.Open("Kernel32.dll"))
  {
    void* const alloc = functions->memory_api_module.GetSymbolAddress("VirtualAlloc2FromApp");
    void* const map = functions->memory_api_module.GetSymbolAddress("MapViewOfFile3FromApp");
    void* const unmap = functions->kernel32_module.GetSymbolAddress("UnmapViewOfFileEx");
    if (alloc != nullptr && map != nullptr && unmap != nullptr)
    {
      functions->VirtualAlloc2FromApp = alloc;
      functions->MapViewOfFile3FromApp = map;
      functions->UnmapViewOfFileEx = unmap;
      return true;
    }
  }
  UnloadWindowsMemoryFunctions(functions);
  return false;
}

MemArena::MemArena()
{
  LoadWindowsMemoryFunctions(&m_memory_functions);
}

MemArena::~MemArena()
{
  if (m_memory_functions.memory_api_module.IsOpen() && m_reserved_region)
    ReleaseMemoryRegion();
  ReleaseSharedMemorySegment();
  UnloadWindowsMemoryFunctions(&m_memory_functions);
}

bool MemArena::GrabSharedMemorySegment(size_t size, std::string_view base_name)
{
  ReleaseSharedMemorySegment();
  const std::string name = fmt::format("{}.{}", base_name, GetCurrentProcessId());
  m_memory_handle = CreatePageFileMapping(PAGE_READWRITE, size, UTF8ToWString(name).c_str());
  if (m_memory_handle == nullptr)
  {
    ERROR_LOG_FMT(MI, "Creating the shared memory segment \"{}\" failed: {}", name,
                  GetLastErrorString());
    return false;
  }
  m_shm_size = size;
  return true;
}

void MemArena::ReleaseSharedMemorySegment()
{
  if (m_memory_handle != nullptr)
    CloseHandle(m_memory_handle);
  m_memory_handle = nullptr;
  m_shm_size = 0;
}

bool MemArena::HasSegment() const
{
  return m_memory_handle != nullptr;
}

void* MemArena::CreateView(u64 offset, size_t size)
{
  if (!IsViewInSegment(offset, size))
    return nullptr;
  return MapViewOfFile(m_memory_handle, FILE_MAP_ALL_ACCESS, static_cast<DWORD>(offset >> 32),
                       static_cast<DWORD>(offset), size);
}

void MemArena::ReleaseView(void* view, size_t)
{
  if (view)
    UnmapViewOfFile(view);
}

u8* MemArena::ReserveMemoryRegion(size_t memory_size)
{
  if (m_reserved_region)
  {
    PanicAlertFmt("Tried to reserve a second memory region from the same MemArena.");
    return nullptr;
  }

  if (m_memory_functions.memory_api_module.IsOpen())
  {
    void* const base = VirtualAlloc2(m_memory_functions)(nullptr, nullptr, memory_size,
                                                         MEM_RESERVE | kMemReservePlaceholder,
                                                         PAGE_NOACCESS, nullptr, 0);
    if (base == nullptr)
    {
      PanicAlertFmt("Failed to map enough memory space: {}", GetLastErrorString());
      return nullptr;
    }
    m_reserved_region = static_cast<u8*>(base);
    m_reserved_size = memory_size;
    m_regions.push_back({m_reserved_region, memory_size, false});
    return m_reserved_region;
  }

  NOTICE_LOG_FMT(MI, "VirtualAlloc2 and/or MapViewFromFile3 unavailable. Falling back to legacy "
                     "memory mapping.");
  void* const base = VirtualAlloc(nullptr, memory_size, MEM_RESERVE, PAGE_READWRITE);
  if (base == nullptr)
  {
    PanicAlertFmt("Failed to find enough memory space: {}", GetLastErrorString());
    return nullptr;
  }
  VirtualFree(base, 0, MEM_RELEASE);
  return static_cast<u8*>(base);
}

void MemArena::ReleaseMemoryRegion()
{
  if (!m_memory_functions.memory_api_module.IsOpen() || !m_reserved_region)
    return;
  WarnOfMappedRegions();
  ReleaseMemoryRegionWithViews();
}

// Legacy views are mapped where the window was and are not listed: their owner unmaps them.
bool MemArena::ReleasesViewsWithRegion() const
{
  return m_memory_functions.memory_api_module.IsOpen();
}

void MemArena::ReleaseMemoryRegionWithViews()
{
  if (!m_memory_functions.memory_api_module.IsOpen() || !m_reserved_region)
    return;
  // Every free region is a placeholder of its own and every view sits in one: each goes back.
  for (const Region& region : m_regions)
  {
    if (region.is_mapped)
      UnmapViewEx(m_memory_functions)(region.start, kUnmapPreservePlaceholder);
    VirtualFree(region.start, 0, MEM_RELEASE);
  }
  m_reserved_region = nullptr;
  m_reserved_size = 0;
  m_regions.clear();
}

bool MemArena::SplitPlaceholder(u8* address, u64 size)
{
  if (VirtualFree(address, size, MEM_RELEASE | kMemPreservePlaceholder))
    return true;
  NOTICE_LOG_FMT(MI, "Region splitting failed: {}", GetLastErrorString());
  return false;
}

bool MemArena::CoalescePlaceholders(u8* address, u64 size)
{
  if (VirtualFree(address, size, MEM_RELEASE | kMemCoalescePlaceholders))
    return true;
  NOTICE_LOG_FMT(MI, "Region coalescing failed: {}", GetLastErrorString());
  return false;
}

void* MemArena::MapInMemoryRegion(u64 offset, size_t size, void* base, bool writeable)
{
  if (!IsMappingInSegment(offset, size))
    return nullptr;

  void* view = nullptr;
  if (m_memory_functions.memory_api_module.IsOpen())
  {
    Region* const region = EnsureSplitRegionForMapping(base, size);
    if (!region)
    {
      PanicAlertFmt("Splitting memory region failed.");
      return nullptr;
    }
    view = MapViewOfFile3(m_memory_functions)(m_memory_handle, nullptr, base, offset, size,
                                              kMemReplacePlaceholder, PAGE_READWRITE, nullptr, 0);
    if (view == nullptr)
    {
      PanicAlertFmt("Mapping memory region failed: {}", GetLastErrorString());
      JoinRegionsAfterUnmap(base, size);
      return nullptr;
    }
    region->is_mapped = true;
  }
  else
  {
    // Legacy views take offsets below 4 GiB.
    view = MapViewOfFileEx(m_memory_handle, FILE_MAP_ALL_ACCESS, 0, static_cast<DWORD>(offset),
                           size, base);
    if (view == nullptr)
      return nullptr;
  }

  if (!writeable)
  {
    DWORD old_protection = 0;
    if (!VirtualProtect(view, size, PAGE_READONLY, &old_protection))
      PanicAlertFmt("VirtualProtect failed: {}", GetLastErrorString());
  }
  return view;
}

void MemArena::UnmapFromMemoryRegion(void* view, size_t size)
{
  if (!m_memory_functions.memory_api_module.IsOpen())
  {
    UnmapViewOfFile(view);
    return;
  }
  // The range is checked before anything is unmapped, as on every host: a wrong size would
  // otherwise leave a view that the list no longer knows.
  if (FindRegionToUnmap(view, size) == m_regions.end())
  {
    PanicAlertFmt("Joining memory region failed.");
    return;
  }
  if (!UnmapViewEx(m_memory_functions)(view, kUnmapPreservePlaceholder))
  {
    PanicAlertFmt("Unmapping memory region failed: {}", GetLastErrorString());
    return;
  }
  if (!JoinRegionsAfterUnmap(view, size))
    PanicAlertFmt("Joining memory region failed.");
}

bool MemArena::ProtectView(void* view, size_t size, bool writeable)
{
  DWORD old_protection = 0;
  if (!VirtualProtect(view, size, writeable ? PAGE_READWRITE : PAGE_READONLY, &old_protection))
  {
    PanicAlertFmt("VirtualProtect failed: {}", GetLastErrorString());
    return false;
  }
  return true;
}

u32 MemArena::GetMappingGranularity() const
{
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  if (m_memory_functions.MapViewOfFile3FromApp != nullptr)
    return info.dwPageSize;
  return std::max<u32>(info.dwPageSize, 0x10000);
}

LazyMemoryRegion::LazyMemoryRegion()
{
  LoadWindowsMemoryFunctions(&m_memory_functions);
}

LazyMemoryRegion::~LazyMemoryRegion()
{
  Release();
  UnloadWindowsMemoryFunctions(&m_memory_functions);
}

void* LazyMemoryRegion::Create(size_t size)
{
  ASSERT(!m_memory);
  if (m_memory || size == 0 || size > SIZE_MAX - BLOCK_SIZE ||
      !m_memory_functions.memory_api_module.IsOpen())
  {
    return nullptr;
  }

  const size_t block_count = (size + BLOCK_SIZE - 1) / BLOCK_SIZE;
  const size_t raised = block_count * BLOCK_SIZE;
  u8* const memory = static_cast<u8*>(VirtualAlloc2(m_memory_functions)(
      nullptr, nullptr, raised, MEM_RESERVE | kMemReservePlaceholder, PAGE_NOACCESS, nullptr, 0));
  if (memory == nullptr)
  {
    NOTICE_LOG_FMT(MI, "Memory reservation of {} bytes failed.", size);
    return nullptr;
  }
  for (size_t i = 0; i + 1 < block_count; ++i)
  {
    if (!VirtualFree(memory + i * BLOCK_SIZE, BLOCK_SIZE, MEM_RELEASE | kMemPreservePlaceholder))
    {
      NOTICE_LOG_FMT(MI, "Region splitting failed: {}", GetLastErrorString());
      // Blocks 0..i-1 are placeholders of their own; the rest is still one.
      for (size_t j = 0; j <= i; ++j)
        VirtualFree(memory + j * BLOCK_SIZE, 0, MEM_RELEASE);
      return nullptr;
    }
  }
  m_memory = memory;
  m_size = raised;
  m_writable_block_handles.assign(block_count, nullptr);

  m_zero_block = CreatePageFileMapping(PAGE_READONLY, BLOCK_SIZE, nullptr);
  if (m_zero_block == nullptr)
  {
    NOTICE_LOG_FMT(MI, "CreateFileMapping() failed for zero block: {}", GetLastErrorString());
    Release();
    return nullptr;
  }
  for (size_t i = 0; i < block_count; ++i)
  {
    if (MapViewOfFile3(m_memory_functions)(m_zero_block, nullptr, m_memory + i * BLOCK_SIZE, 0,
                                           BLOCK_SIZE, kMemReplacePlaceholder, PAGE_READONLY,
                                           nullptr, 0) == nullptr)
    {
      NOTICE_LOG_FMT(MI, "Mapping the zero block failed: {}", GetLastErrorString());
      Release();
      return nullptr;
    }
  }
  return m_memory;
}

bool LazyMemoryRegion::MakeBlockWritable(size_t block_index)
{
  if (block_index >= m_writable_block_handles.size())
  {
    PanicAlertFmt("Failed to map the writable block: block {} is outside the region ({} blocks)",
                  block_index, m_writable_block_handles.size());
    return false;
  }
  if (m_writable_block_handles[block_index] != nullptr)
    return true;

  u8* const block = m_memory + block_index * BLOCK_SIZE;
  if (!UnmapViewEx(m_memory_functions)(block, kUnmapPreservePlaceholder))
  {
    PanicAlertFmt("Failed to unmap the zero block: {}", GetLastErrorString());
    return false;
  }
  const HANDLE mapping = CreatePageFileMapping(PAGE_READWRITE, BLOCK_SIZE, nullptr);
  if (mapping == nullptr)
  {
    PanicAlertFmt("CreateFileMapping() failed for writable block: {}", GetLastErrorString());
    return false;
  }
  if (MapViewOfFile3(m_memory_functions)(mapping, nullptr, block, 0, BLOCK_SIZE,
                                         kMemReplacePlaceholder, PAGE_READWRITE, nullptr,
                                         0) == nullptr)
  {
    PanicAlertFmt("Failed to map the writable block: {}", GetLastErrorString());
    CloseHandle(mapping);
    return false;
  }
  m_writable_block_handles[block_index] = mapping;
  return true;
}

void LazyMemoryRegion::Clear()
{
  ASSERT(m_memory);
  for (size_t i = 0; i < m_writable_block_handles.size(); ++i)
  {
    if (m_writable_block_handles[i] == nullptr)
      continue;
    u8* const block = m_memory + i * BLOCK_SIZE;
    if (!UnmapViewEx(m_memory_functions)(block, kUnmapPreservePlaceholder))
      PanicAlertFmt("Failed to unmap the writable block: {}", GetLastErrorString());
    if (!CloseHandle(m_writable_block_handles[i]))
      PanicAlertFmt("Failed to free the writable block: {}", GetLastErrorString());
    m_writable_block_handles[i] = nullptr;
    if (MapViewOfFile3(m_memory_functions)(m_zero_block, nullptr, block, 0, BLOCK_SIZE,
                                           kMemReplacePlaceholder, PAGE_READONLY, nullptr,
                                           0) == nullptr)
    {
      PanicAlertFmt("Failed to re-map the zero block: {}", GetLastErrorString());
    }
  }
}

void LazyMemoryRegion::Release()
{
  if (m_memory)
  {
    for (size_t i = 0; i < m_writable_block_handles.size(); ++i)
    {
      UnmapViewEx(m_memory_functions)(m_memory + i * BLOCK_SIZE, kUnmapPreservePlaceholder);
      if (m_writable_block_handles[i] != nullptr)
        CloseHandle(m_writable_block_handles[i]);
      m_writable_block_handles[i] = nullptr;
    }
    if (m_zero_block != nullptr)
      CloseHandle(m_zero_block);
    m_zero_block = nullptr;
    for (size_t i = 0; i < m_size / BLOCK_SIZE; ++i)
      VirtualFree(m_memory + i * BLOCK_SIZE, 0, MEM_RELEASE);
  }
  m_memory = nullptr;
  m_size = 0;
  m_writable_block_handles.clear();
}
} // namespace Common
