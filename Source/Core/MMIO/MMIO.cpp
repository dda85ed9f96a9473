/*
 * Builds the handlers that serve guest register accesses, and the adapters that serve widths a
 * block did not register itself. Factories wrap a constant, pointer or callable in a method
 * object; ResetMethod visits it once and keeps the resulting callable for later accesses.
 * AdaptBlock only records a block and clears its handlers; the Install functions make an adapter
 * when Mapping's lookup meets an address without a method. An adapter goes back through
 * Mapping::Read or Write at the other width, so that lookup can in turn install or report an
 * invalid access.
 */
#include "MMIO/MMIO.h"

#include "Common/Logging/Log.h"

namespace MMIO
{
template <RegisterWidth T> ReadMethodPtr<T> Constant(T value)
{
  return std::make_unique<ConstantHandlingMethod<T>>(value);
}

template <RegisterWidth T> WriteMethodPtr<T> Nop()
{
  return std::make_unique<NopHandlingMethod<T>>();
}

template <RegisterWidth T> ReadMethodPtr<T> DirectRead(const T* addr, u32 mask)
{
  // The method type is shared with the write side; a read never writes through the pointer.
  return std::make_unique<DirectHandlingMethod<T>>(const_cast<T*>(addr), mask);
}

template <RegisterWidth T> WriteMethodPtr<T> DirectWrite(T* addr, u32 mask)
{
  return std::make_unique<DirectHandlingMethod<T>>(addr, mask);
}

template <RegisterWidth T> ReadMethodPtr<T> ComplexRead(ReadFunction<T> lambda)
{
  return std::make_unique<ComplexHandlingMethod<T>>(std::move(lambda));
}

template <RegisterWidth T> WriteMethodPtr<T> ComplexWrite(WriteFunction<T> lambda)
{
  return std::make_unique<ComplexHandlingMethod<T>>(std::move(lambda));
}

template <RegisterWidth T> ReadMethodPtr<T> InvalidRead()
{
  // Made as a complex method because the address to log is known only at the access.
  return ComplexRead<T>(
      [](u32 addr)
      {
        ERROR_LOG_FMT(MI, "Trying to read {} bits from an invalid MMIO (addr={:08x})",
                      8 * sizeof(T), addr);
        return T{0};
      });
}

template <RegisterWidth T> WriteMethodPtr<T> InvalidWrite()
{
  return ComplexWrite<T>(
      [](u32 addr, T value)
      {
        ERROR_LOG_FMT(MI, "Trying to write {} bits to an invalid MMIO (addr={:08x}, val={:08x})",
                      8 * sizeof(T), addr, value);
      });
}

namespace
{
// Turns a method into the callable the handler stores.
template <typename T> class ReadFunctionBuilder final : public ReadHandlingMethodVisitor<T>
{
public:
  void VisitConstant(T value) override
  {
    m_function = [value](u32) { return value; };
  }
  void VisitDirect(const T* addr, u32 mask) override
  {
    // The register is read through the pointer at each access, so it must outlive the handler.
    m_function = [addr, mask](u32) { return static_cast<T>(*addr & mask); };
  }
  // Copied, not moved: the method stays installed and can be visited again. State that a callable
  // holds by value therefore exists twice, once in the method and once in the handler.
  void VisitComplex(const ReadFunction<T>* lambda) override { m_function = *lambda; }

  ReadFunction<T> Take() { return std::move(m_function); }

private:
  ReadFunction<T> m_function;
};

template <typename T> class WriteFunctionBuilder final : public WriteHandlingMethodVisitor<T>
{
public:
  void VisitNop() override
  {
    // Drops the value silently, whereas InvalidWrite logs it.
    m_function = [](u32, T) {};
  }
  void VisitDirect(T* addr, u32 mask) override
  {
    // The masked value replaces the whole register, so bits outside the mask become 0 instead of
    // keeping their old value: with mask 0x00FF, writing 0x1234 stores 0x0034.
    m_function = [addr, mask](u32, T value) { *addr = static_cast<T>(value & mask); };
  }
  void VisitComplex(const WriteFunction<T>* lambda) override { m_function = *lambda; }

  WriteFunction<T> Take() { return std::move(m_function); }

private:
  WriteFunction<T> m_function;
};
} // namespace

template <RegisterWidth T> void ReadHandler<T>::ResetMethod(ReadMethodPtr<T> method)
{
  // After a null method the handler still counts as having one, so Mapping's lookup will not
  // install an adapter over it.
  m_method = method ? std::move(method) : InvalidRead<T>();
  ReadFunctionBuilder<T> builder;
  m_method->AcceptReadVisitor(builder);
  m_read = builder.Take();
}

template <RegisterWidth T> void WriteHandler<T>::ResetMethod(WriteMethodPtr<T> method)
{
  m_method = method ? std::move(method) : InvalidWrite<T>();
  WriteFunctionBuilder<T> builder;
  m_method->AcceptWriteVisitor(builder);
  m_write = builder.Take();
}

Mapping::Mapping() = default;
Mapping::~Mapping() = default;

// The adapters look their larger or smaller handlers up on each access, so an adapter made
// before the handlers it reaches, or before they are replaced, still reaches them.
// The larger register is the one holding the accessed address, which is larger_addr's.
template <RegisterWidth T>
ReadMethodPtr<T> ReadToLarger(Mapping& mmio, [[maybe_unused]] u32 larger_addr, u32 shift)
{
  static_assert(!std::is_same_v<T, u32>, "no register is wider than 32 bits");
  using Larger = std::conditional_t<std::is_same_v<T, u8>, u16, u32>;
  Mapping* mapping = &mmio;
  return ComplexRead<T>(
      [mapping, shift](u32 addr)
      {
        // Aligns the address actually used, so the wider register's callable sees the guest's own
        // mirror bits: an 8-bit read at 0xCC002003 reads the halfword at 0xCC002002.
        const u32 aligned = addr & ~static_cast<u32>(sizeof(Larger) - 1);
        // If the halfword holds 0x1234, shift 8 yields 0x12 and shift 0 yields 0x34.
        return static_cast<T>(mapping->Read<Larger>(aligned) >> (shift & 31));
      });
}

template <RegisterWidth T>
ReadMethodPtr<T> ReadToSmaller(Mapping& mmio, u32 high_part_addr, u32 low_part_addr)
{
  static_assert(std::is_same_v<T, u32>, "only 32-bit accesses split");
  Mapping* mapping = &mmio;
  return ComplexRead<T>(
      [mapping, high_part_addr, low_part_addr](u32)
      {
        return (static_cast<u32>(mapping->Read<u16>(high_part_addr)) << 16) |
               mapping->Read<u16>(low_part_addr);
      });
}

template <RegisterWidth T>
WriteMethodPtr<T> WriteToSmaller(Mapping& mmio, u32 high_part_addr, u32 low_part_addr)
{
  static_assert(std::is_same_v<T, u32>, "only 32-bit accesses split");
  Mapping* mapping = &mmio;
  return ComplexWrite<T>(
      [mapping, high_part_addr, low_part_addr](u32, u32 value)
      {
        // The low half's handler runs after the upper half's, which matters when a write has side
        // effects. 0x12345678 arrives as 0x1234, then 0x5678.
        mapping->Write<u16>(high_part_addr, static_cast<u16>(value >> 16));
        mapping->Write<u16>(low_part_addr, static_cast<u16>(value & 0xFFFF));
      });
}

namespace
{
// Bytes per access that the adapter serves, not the width of the registers it reaches.
u32 AdaptedWidth(Mapping::BlockAdapter adapter)
{
  switch (adapter)
  {
  case Mapping::BlockAdapter::ByteReadsFromHalfwords:
    return 1;
  case Mapping::BlockAdapter::HalfwordReadsFromWords:
    return 2;
  case Mapping::BlockAdapter::SplitWords:
    break;
  }
  return 4;
}
} // namespace

void Mapping::AdaptBlock(BlockAdapter adapter, u32 base, u32 size)
{
  m_adapted_blocks.push_back({adapter, base, size});
  const u32 width = AdaptedWidth(adapter);
  // Table indices count registers, not bytes: base 0x0C002000 with size 0x1000 at width 2 gives
  // first 0x1000 and count 0x800. The block must lie inside the 0x20000-byte window.
  const u32 first = UniqueID(base) / width;
  const u32 count = size / width;
  // Both directions are cleared, even for read-only adapters, so that writes become invalid too. A
  // cleared handler gets its adapter only through GetHandlerForRead or GetHandlerForWrite;
  // accessing it through a kept reference installs the invalid method instead.
  switch (width)
  {
  case 1:
    m_read_handlers8.ClearRange(first, count);
    m_write_handlers8.ClearRange(first, count);
    break;
  case 2:
    m_read_handlers16.ClearRange(first, count);
    m_write_handlers16.ClearRange(first, count);
    break;
  default:
    m_read_handlers32.ClearRange(first, count);
    m_write_handlers32.ClearRange(first, count);
    break;
  }
}

const Mapping::AdaptedBlock* Mapping::FindAdaptedBlock(u32 addr, u32 width) const
{
  // Searched backwards so that the latest of overlapping blocks wins.
  for (auto it = m_adapted_blocks.rbegin(); it != m_adapted_blocks.rend(); ++it)
  {
    // One unsigned comparison checks both ends: with base 0x2000, address 0x1FFC wraps to
    // 0xFFFFFFFC and fails.
    if (AdaptedWidth(it->adapter) == width && UniqueID(addr) - UniqueID(it->base) < it->size)
      return &*it;
  }
  return nullptr;
}

template <RegisterWidth T> void Mapping::InstallReadAdapter(u32 addr, ReadHandler<T>& handler)
{
  const AdaptedBlock* block = FindAdaptedBlock(addr, sizeof(T));
  // The handler stays without a method, and its first access makes it invalid.
  if (block == nullptr)
    return;
  // The address as the block's own registration would have named it.
  const u32 canonical = block->base | (UniqueID(addr) - UniqueID(block->base));
  // The lower address holds the more significant part, hence the larger shift for offset 0. The
  // shift can be fixed here because mirrors sharing this handler have the same low bits.
  if constexpr (std::is_same_v<T, u8>)
    handler.ResetMethod(ReadToLarger<u8>(*this, canonical & ~1u, (canonical & 1) ? 0 : 8));
  else if constexpr (std::is_same_v<T, u16>)
    handler.ResetMethod(ReadToLarger<u16>(*this, canonical & ~3u, (canonical & 2) ? 0 : 16));
  else
    handler.ResetMethod(ReadToSmaller<u32>(*this, canonical & ~3u, (canonical & ~3u) + 2));
}

template <RegisterWidth T> void Mapping::InstallWriteAdapter(u32 addr, WriteHandler<T>& handler)
{
  const AdaptedBlock* block = FindAdaptedBlock(addr, sizeof(T));
  if (block == nullptr)
    return;
  // With base 0x0C002000, an access at 0xCC002006 becomes 0x0C002006. The OR acts as an addition
  // only while the base has zeros in the bits the offset uses.
  const u32 canonical = block->base | (UniqueID(addr) - UniqueID(block->base));
  // The two narrower adapters serve reads only. Installing the invalid method also spares later
  // writes the block search.
  if constexpr (std::is_same_v<T, u32>)
    handler.ResetMethod(WriteToSmaller<u32>(*this, canonical & ~3u, (canonical & ~3u) + 2));
  else
    handler.ResetToInvalid();
}

void RegisterWidthAdaptersFor16BitBlock(Mapping& mmio, u32 base, u32 size)
{
  // Call this before registering the block's own 8-bit or 32-bit handlers, since it clears earlier
  // ones. The 16-bit handlers are untouched and may come before or after.
  mmio.AdaptBlock(Mapping::BlockAdapter::ByteReadsFromHalfwords, base, size);
  mmio.AdaptBlock(Mapping::BlockAdapter::SplitWords, base, size);
}

// The template bodies are here and not in the header, so other sources link against these
// instantiations.
#define MMIO_INSTANTIATE(T)                                                                        \
  template ReadMethodPtr<T> Constant<T>(T);                                                        \
  template WriteMethodPtr<T> Nop<T>();                                                             \
  template ReadMethodPtr<T> DirectRead<T>(const T*, u32);                                          \
  template WriteMethodPtr<T> DirectWrite<T>(T*, u32);                                              \
  template ReadMethodPtr<T> ComplexRead<T>(ReadFunction<T>);                                       \
  template WriteMethodPtr<T> ComplexWrite<T>(WriteFunction<T>);                                    \
  template ReadMethodPtr<T> InvalidRead<T>();                                                      \
  template WriteMethodPtr<T> InvalidWrite<T>();                                                    \
  template class ReadHandler<T>;                                                                   \
  template class WriteHandler<T>;

MMIO_INSTANTIATE(u8)
MMIO_INSTANTIATE(u16)
MMIO_INSTANTIATE(u32)
#undef MMIO_INSTANTIATE

template void Mapping::InstallReadAdapter<u8>(u32, ReadHandler<u8>&);
template void Mapping::InstallReadAdapter<u16>(u32, ReadHandler<u16>&);
template void Mapping::InstallReadAdapter<u32>(u32, ReadHandler<u32>&);
template void Mapping::InstallWriteAdapter<u8>(u32, WriteHandler<u8>&);
template void Mapping::InstallWriteAdapter<u16>(u32, WriteHandler<u16>&);
template void Mapping::InstallWriteAdapter<u32>(u32, WriteHandler<u32>&);
// Only the widths whose static_assert holds are instantiated.
template ReadMethodPtr<u8> ReadToLarger<u8>(Mapping&, u32, u32);
template ReadMethodPtr<u16> ReadToLarger<u16>(Mapping&, u32, u32);
template ReadMethodPtr<u32> ReadToSmaller<u32>(Mapping&, u32, u32);
template WriteMethodPtr<u32> WriteToSmaller<u32>(Mapping&, u32, u32);
} // namespace MMIO
