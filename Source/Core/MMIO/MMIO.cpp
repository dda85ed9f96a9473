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
  return ComplexRead<T>(
      [](Core::System&, u32 addr)
      {
        ERROR_LOG_FMT(MI, "Trying to read {} bits from an invalid MMIO (addr={:08x})",
                      8 * sizeof(T), addr);
        return T{0};
      });
}

template <RegisterWidth T> WriteMethodPtr<T> InvalidWrite()
{
  return ComplexWrite<T>(
      [](Core::System&, u32 addr, T value)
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
    m_function = [value](Core::System&, u32) { return value; };
  }
  void VisitDirect(const T* addr, u32 mask) override
  {
    m_function = [addr, mask](Core::System&, u32) { return static_cast<T>(*addr & mask); };
  }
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
    m_function = [](Core::System&, u32, T) {};
  }
  void VisitDirect(T* addr, u32 mask) override
  {
    m_function = [addr, mask](Core::System&, u32, T value)
    { *addr = static_cast<T>(value & mask); };
  }
  void VisitComplex(const WriteFunction<T>* lambda) override { m_function = *lambda; }

  WriteFunction<T> Take() { return std::move(m_function); }

private:
  WriteFunction<T> m_function;
};
} // namespace

template <RegisterWidth T> void ReadHandler<T>::ResetMethod(ReadMethodPtr<T> method)
{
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

Mapping::Mapping()
    : m_read_handlers8(std::make_unique<ReadArray<u8>>()),
      m_read_handlers16(std::make_unique<ReadArray<u16>>()),
      m_read_handlers32(std::make_unique<ReadArray<u32>>()),
      m_write_handlers8(std::make_unique<WriteArray<u8>>()),
      m_write_handlers16(std::make_unique<WriteArray<u16>>()),
      m_write_handlers32(std::make_unique<WriteArray<u32>>())
{
}

Mapping::~Mapping() = default;

template <RegisterWidth T> ReadMethodPtr<T> ReadToLarger(Mapping& mmio, u32 larger_addr, u32 shift)
{
  static_assert(!std::is_same_v<T, u32>, "no register is wider than 32 bits");
  using Larger = std::conditional_t<std::is_same_v<T, u8>, u16, u32>;
  ReadHandler<Larger>* large = &mmio.GetHandlerForRead<Larger>(larger_addr);
  return ComplexRead<T>(
      [large, shift](Core::System& system, u32 addr)
      {
        const u32 aligned = addr & ~static_cast<u32>(sizeof(Larger) - 1);
        return static_cast<T>(large->Read(system, aligned) >> (shift & 31));
      });
}

template <RegisterWidth T>
ReadMethodPtr<T> ReadToSmaller(Mapping& mmio, u32 high_part_addr, u32 low_part_addr)
{
  static_assert(std::is_same_v<T, u32>, "only 32-bit accesses split");
  ReadHandler<u16>* high = &mmio.GetHandlerForRead<u16>(high_part_addr);
  ReadHandler<u16>* low = &mmio.GetHandlerForRead<u16>(low_part_addr);
  return ComplexRead<T>(
      [high, low, high_part_addr, low_part_addr](Core::System& system, u32)
      {
        return (static_cast<u32>(high->Read(system, high_part_addr)) << 16) |
               low->Read(system, low_part_addr);
      });
}

template <RegisterWidth T>
WriteMethodPtr<T> WriteToSmaller(Mapping& mmio, u32 high_part_addr, u32 low_part_addr)
{
  static_assert(std::is_same_v<T, u32>, "only 32-bit accesses split");
  WriteHandler<u16>* high = &mmio.GetHandlerForWrite<u16>(high_part_addr);
  WriteHandler<u16>* low = &mmio.GetHandlerForWrite<u16>(low_part_addr);
  return ComplexWrite<T>(
      [high, low, high_part_addr, low_part_addr](Core::System& system, u32, u32 value)
      {
        high->Write(system, high_part_addr, static_cast<u16>(value >> 16));
        low->Write(system, low_part_addr, static_cast<u16>(value & 0xFFFF));
      });
}

void RegisterWidthAdaptersFor16BitBlock(Mapping& mmio, u32 base, u32 size)
{
  for (u32 offset = 0; offset < size; offset += 2)
  {
    mmio.Register<u8>(base | offset, ReadToLarger<u8>(mmio, base | offset, 8), InvalidWrite<u8>());
    mmio.Register<u8>(base | (offset + 1), ReadToLarger<u8>(mmio, base | offset, 0),
                      InvalidWrite<u8>());
  }
  for (u32 offset = 0; offset < size; offset += 4)
  {
    mmio.Register<u32>(base | offset, ReadToSmaller<u32>(mmio, base | offset, base | (offset + 2)),
                       WriteToSmaller<u32>(mmio, base | offset, base | (offset + 2)));
  }
}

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

template ReadMethodPtr<u8> ReadToLarger<u8>(Mapping&, u32, u32);
template ReadMethodPtr<u16> ReadToLarger<u16>(Mapping&, u32, u32);
template ReadMethodPtr<u32> ReadToSmaller<u32>(Mapping&, u32, u32);
template WriteMethodPtr<u32> WriteToSmaller<u32>(Mapping&, u32, u32);
} // namespace MMIO
