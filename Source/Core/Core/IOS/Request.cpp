/*
 * Reads the guest's IPC request blocks and refuses those that reach outside guest memory. The base
 * constructor checks the block and reads the command and descriptor; each derived constructor
 * stops if that failed, then reads its own words from offset 0xC on and checks the ranges they
 * name. The outcome is is_valid, which Refuse clears and which callers must test before they use
 * the fields. The dump methods rely on these checks and fetch buffer pointers without testing them
 * again.
 */
#include "Core/IOS/Request.h"

#include <fmt/format.h>

#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"
#include "Core/HW/Memmap.h"

namespace IOS::HLE
{
namespace
{
// IOS is handed physical addresses; the host accessors' 1 GiB mirrors are not guest memory here.
constexpr u32 kPhysicalMask = 0xC0000000;

// Levels numerically above LINFO are dropped, which spares the dump methods from building hex text
// for them.
bool ShouldLog(Common::Log::LogLevel level)
{
  return level <= Common::Log::LogLevel::LINFO;
}
} // namespace

bool IsInGuestMemory(const Memory::MemoryManager& memory, u32 address, u32 size)
{
  // An empty range is accepted at any address, so a guest may pass a null or stray pointer
  // together with size 0.
  if (size == 0)
    return true;
  // Either of the top two address bits is enough to refuse: 0x80001800 fails here, while
  // 0x00001800 goes on to the lookup, which must cover the whole range.
  return (address & kPhysicalMask) == 0 && memory.FindPointerForRange(address, size) != nullptr;
}

Request::Request(const Memory::MemoryManager& memory, u32 address_) : address(address_)
{
  if (!IsInGuestMemory(memory, address, kRequestBlockSize))
  {
    // The words are not read in this case, so command and fd keep their default values.
    Refuse("its block lies outside guest memory");
    return;
  }
  command = static_cast<IPCCommandType>(memory.Read_U32(address));
  fd = memory.Read_U32(address + 8);
}

void Request::Refuse(std::string_view reason)
{
  // Only the first refusal is logged. Once cleared, is_valid is not set again.
  if (is_valid)
    ERROR_LOG_FMT(IOS, "Refused the IPC request at {:08x}: {}", address, reason);
  is_valid = false;
}

OpenRequest::OpenRequest(const Memory::MemoryManager& memory, u32 address_)
    : Request(memory, address_)
{
  if (!is_valid)
    return;
  const u32 path_address = memory.Read_U32(address + 0xC);
  flags = memory.Read_U32(address + 0x10);
  // The path is checked byte by byte because its length is unknown until the terminator; it may
  // end on the last byte of guest memory. The terminator counts toward the limit, so the longest
  // path has kMaxPathLength - 1 characters.
  for (u32 i = 0; i < kMaxPathLength; ++i)
  {
    // The sum is widened to 64 bits so that it cannot wrap: a path at 0xFFFFFFFF reaches
    // 0x100000000 at its second byte and is refused, instead of going on at address 0.
    const u64 at = u64{path_address} + i;
    if (at > 0xFFFFFFFF || !IsInGuestMemory(memory, static_cast<u32>(at), 1))
    {
      Refuse("its path lies outside guest memory");
      return;
    }
    const char c = static_cast<char>(memory.Read_U8(static_cast<u32>(at)));
    if (c == '\0')
      return;
    path.push_back(c);
  }
  path.clear();
  Refuse(fmt::format("its path has no terminator within {} bytes", kMaxPathLength));
}

ReadWriteRequest::ReadWriteRequest(const Memory::MemoryManager& memory, u32 address_)
    : Request(memory, address_)
{
  if (!is_valid)
    return;
  buffer = memory.Read_U32(address + 0xC);
  size = memory.Read_U32(address + 0x10);
  if (!IsInGuestMemory(memory, buffer, size))
    Refuse("its buffer lies outside guest memory");
}

SeekRequest::SeekRequest(const Memory::MemoryManager& memory, u32 address_)
    : Request(memory, address_)
{
  if (!is_valid)
    return;
  // Neither word is an address, so there is no range to check; whether the offset and mode make
  // sense is left to the device.
  offset = memory.Read_U32(address + 0xC);
  mode = memory.Read_U32(address + 0x10);
}

IOCtlRequest::IOCtlRequest(const Memory::MemoryManager& memory, u32 address_)
    : Request(memory, address_)
{
  if (!is_valid)
    return;
  request = memory.Read_U32(address + 0xC);
  buffer_in = memory.Read_U32(address + 0x10);
  buffer_in_size = memory.Read_U32(address + 0x14);
  buffer_out = memory.Read_U32(address + 0x18);
  buffer_out_size = memory.Read_U32(address + 0x1C);
  // Both buffers are checked even if a request uses only one; an unused buffer passes with size 0.
  if (!IsInGuestMemory(memory, buffer_in, buffer_in_size))
    Refuse("its input buffer lies outside guest memory");
  else if (!IsInGuestMemory(memory, buffer_out, buffer_out_size))
    Refuse("its output buffer lies outside guest memory");
}

// Writes the sizes only, never the contents, so it needs no access to guest memory.
void IOCtlRequest::Log(std::string_view device_name, Common::Log::LogType type,
                       Common::Log::LogLevel level) const
{
  if (!ShouldLog(level))
    return;
  GENERIC_LOG_FMT(type, level, "{} (fd {}) - IOCtl {:#x} (in_size={:#x}, out_size={:#x})",
                  device_name, fd, request, buffer_in_size, buffer_out_size);
}

// Call this only on a valid request: for a refused one the buffer ranges may lie outside guest
// memory.
void IOCtlRequest::DumpWithPrefix(const Memory::MemoryManager& memory, std::string_view prefix,
                                  std::string_view device_name, Common::Log::LogType type,
                                  Common::Log::LogLevel level) const
{
  if (!ShouldLog(level))
    return;
  GENERIC_LOG_FMT(type, level, "{}{} (fd {}) - IOCtl {:#x} (in_size={:#x}, out_size={:#x})", prefix,
                  device_name, fd, request, buffer_in_size, buffer_out_size);
  // The buffers were checked when the request was read.
  GENERIC_LOG_FMT(
      type, level, "In buffer\n{}",
      Common::HexDump(memory.FindPointerForRange(buffer_in, buffer_in_size), buffer_in_size));
  GENERIC_LOG_FMT(
      type, level, "Out buffer\n{}",
      Common::HexDump(memory.FindPointerForRange(buffer_out, buffer_out_size), buffer_out_size));
}

void IOCtlRequest::Dump(const Memory::MemoryManager& memory, std::string_view device_name,
                        Common::Log::LogType type, Common::Log::LogLevel level) const
{
  DumpWithPrefix(memory, "", device_name, type, level);
}

void IOCtlRequest::DumpUnknown(const Memory::MemoryManager& memory, std::string_view device_name,
                               Common::Log::LogType type, Common::Log::LogLevel level) const
{
  DumpWithPrefix(memory, "Unknown IOCtl - ", device_name, type, level);
}

IOCtlVRequest::IOCtlVRequest(const Memory::MemoryManager& memory, u32 address_)
    : Request(memory, address_)
{
  if (!is_valid)
    return;
  request = memory.Read_U32(address + 0xC);
  const u32 in_count = memory.Read_U32(address + 0x10);
  const u32 io_count = memory.Read_U32(address + 0x14);
  const u32 vectors = memory.Read_U32(address + 0x18);
  // The counts are added in 64 bits, since 0xFFFFFFFF and 2 would wrap to 1 in 32 bits and pass
  // the limit.
  if (u64{in_count} + io_count > kMaxVectors)
  {
    Refuse(fmt::format("{} in and {} io vectors, more than {}", in_count, io_count, kMaxVectors));
    return;
  }
  // Each table entry takes 8 bytes, address then size, so 2 in and 1 io vectors need 24 bytes.
  if (!IsInGuestMemory(memory, vectors, (in_count + io_count) * 8))
  {
    Refuse("its vector table lies outside guest memory");
    return;
  }
  // The table lists the in vectors first: with 2 in and 1 io, entries 0 and 1 go to in_vectors and
  // entry 2 to io_vectors.
  for (u32 i = 0; i < in_count + io_count; ++i)
  {
    const IOVector vector{memory.Read_U32(vectors + 8 * i), memory.Read_U32(vectors + 8 * i + 4)};
    if (!IsInGuestMemory(memory, vector.address, vector.size))
    {
      // Vectors read so far are dropped, so a refused request holds none and GetVector returns
      // null for every index.
      in_vectors.clear();
      io_vectors.clear();
      Refuse(fmt::format("its vector {} lies outside guest memory", i));
      return;
    }
    (i < in_count ? in_vectors : io_vectors).push_back(vector);
  }
}

// The counts must match exactly; extra vectors fail as well as missing ones.
bool IOCtlVRequest::HasNumberOfValidVectors(std::size_t in_count, std::size_t io_count) const
{
  if (in_vectors.size() != in_count || io_vectors.size() != io_count)
    return false;
  // The constructor does not single out address 0. Here 0 with a size counts as a missing buffer,
  // while 0 with size 0 is an empty vector and passes.
  const auto sized_without_address = [](const IOVector& v) { return v.address == 0 && v.size; };
  for (const auto* list : {&in_vectors, &io_vectors})
  {
    for (const IOVector& vector : *list)
    {
      if (sized_without_address(vector))
        return false;
    }
  }
  return true;
}

const IOCtlVRequest::IOVector* IOCtlVRequest::GetVector(std::size_t index) const
{
  if (index < in_vectors.size())
    return &in_vectors[index];
  // The index is at least the in count here, so the subtraction cannot wrap. With 2 in and 1 io,
  // index 2 becomes io vector 0 and index 3 gives null. The pointer refers into the request and
  // must not outlive it.
  index -= in_vectors.size();
  return index < io_vectors.size() ? &io_vectors[index] : nullptr;
}

// Needs a valid request, because the in vectors are read from guest memory without another check.
void IOCtlVRequest::DumpWithPrefix(const Memory::MemoryManager& memory, std::string_view prefix,
                                   std::string_view device_name, Common::Log::LogType type,
                                   Common::Log::LogLevel level) const
{
  if (!ShouldLog(level))
    return;
  GENERIC_LOG_FMT(type, level, "{}===== {} (fd {}) - IOCtlV {:#x} ({} in, {} io)", prefix,
                  device_name, fd, request, in_vectors.size(), io_vectors.size());
  for (std::size_t i = 0; i < in_vectors.size(); ++i)
  {
    const IOVector& vector = in_vectors[i];
    GENERIC_LOG_FMT(
        type, level, "in[{}] (size={:#x}):\n{}", i, vector.size,
        Common::HexDump(memory.FindPointerForRange(vector.address, vector.size), vector.size));
  }
  // For io vectors only the size is logged, not the contents.
  for (std::size_t i = 0; i < io_vectors.size(); ++i)
    GENERIC_LOG_FMT(type, level, "io[{}] (size={:#x})", i, io_vectors[i].size);
}

void IOCtlVRequest::Dump(const Memory::MemoryManager& memory, std::string_view device_name,
                         Common::Log::LogType type, Common::Log::LogLevel level) const
{
  DumpWithPrefix(memory, "", device_name, type, level);
}

void IOCtlVRequest::DumpUnknown(const Memory::MemoryManager& memory, std::string_view device_name,
                                Common::Log::LogType type, Common::Log::LogLevel level) const
{
  DumpWithPrefix(memory, "Unknown IOCtlV - ", device_name, type, level);
}
} // namespace IOS::HLE
