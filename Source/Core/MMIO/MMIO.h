#pragma once

#include <array>
#include <bit>
#include <functional>
#include <memory>
#include <type_traits>

#include "Common/CommonTypes.h"

namespace Core
{
class System;
}

namespace MMIO
{
template <typename T>
concept RegisterWidth = std::is_same_v<T, u8> || std::is_same_v<T, u16> || std::is_same_v<T, u32>;

template <typename T> using ReadFunction = std::function<T(Core::System&, u32)>;
template <typename T> using WriteFunction = std::function<void(Core::System&, u32, T)>;

template <typename T> class ReadHandlingMethodVisitor
{
public:
  virtual void VisitConstant(T value) = 0;
  virtual void VisitDirect(const T* addr, u32 mask) = 0;
  virtual void VisitComplex(const ReadFunction<T>* lambda) = 0;
  virtual ~ReadHandlingMethodVisitor() = default;
};

template <typename T> class WriteHandlingMethodVisitor
{
public:
  virtual void VisitNop() = 0;
  virtual void VisitDirect(T* addr, u32 mask) = 0;
  virtual void VisitComplex(const WriteFunction<T>* lambda) = 0;
  virtual ~WriteHandlingMethodVisitor() = default;
};

template <typename T> class ReadHandlingMethod
{
public:
  virtual ~ReadHandlingMethod() = default;
  virtual void AcceptReadVisitor(ReadHandlingMethodVisitor<T>& visitor) const = 0;
};

template <typename T> class WriteHandlingMethod
{
public:
  virtual ~WriteHandlingMethod() = default;
  virtual void AcceptWriteVisitor(WriteHandlingMethodVisitor<T>& visitor) const = 0;
};

template <typename T> class ConstantHandlingMethod final : public ReadHandlingMethod<T>
{
public:
  explicit ConstantHandlingMethod(T value) : m_value(value) {}
  void AcceptReadVisitor(ReadHandlingMethodVisitor<T>& visitor) const override
  {
    visitor.VisitConstant(m_value);
  }

private:
  T m_value;
};

template <typename T> class NopHandlingMethod final : public WriteHandlingMethod<T>
{
public:
  void AcceptWriteVisitor(WriteHandlingMethodVisitor<T>& visitor) const override
  {
    visitor.VisitNop();
  }
};

template <typename T>
class DirectHandlingMethod final : public ReadHandlingMethod<T>, public WriteHandlingMethod<T>
{
public:
  DirectHandlingMethod(T* addr, u32 mask) : m_addr(addr), m_mask(mask) {}
  void AcceptReadVisitor(ReadHandlingMethodVisitor<T>& visitor) const override
  {
    visitor.VisitDirect(m_addr, m_mask);
  }
  void AcceptWriteVisitor(WriteHandlingMethodVisitor<T>& visitor) const override
  {
    visitor.VisitDirect(m_addr, m_mask);
  }

private:
  T* m_addr;
  u32 m_mask;
};

template <typename T>
class ComplexHandlingMethod final : public ReadHandlingMethod<T>, public WriteHandlingMethod<T>
{
public:
  explicit ComplexHandlingMethod(ReadFunction<T> read)
      : m_read(std::move(read)), m_write(InvalidWriteLambda())
  {
  }
  explicit ComplexHandlingMethod(WriteFunction<T> write)
      : m_read(InvalidReadLambda()), m_write(std::move(write))
  {
  }
  void AcceptReadVisitor(ReadHandlingMethodVisitor<T>& visitor) const override
  {
    visitor.VisitComplex(&m_read);
  }
  void AcceptWriteVisitor(WriteHandlingMethodVisitor<T>& visitor) const override
  {
    visitor.VisitComplex(&m_write);
  }

  static ReadFunction<T> InvalidReadLambda()
  {
    return [](Core::System&, u32) { return T{0}; };
  }
  static WriteFunction<T> InvalidWriteLambda()
  {
    return [](Core::System&, u32, T) {};
  }

private:
  ReadFunction<T> m_read;
  WriteFunction<T> m_write;
};

template <typename T> using ReadMethodPtr = std::unique_ptr<ReadHandlingMethod<T>>;
template <typename T> using WriteMethodPtr = std::unique_ptr<WriteHandlingMethod<T>>;

template <RegisterWidth T> ReadMethodPtr<T> Constant(T value);
template <RegisterWidth T> WriteMethodPtr<T> Nop();
template <RegisterWidth T> ReadMethodPtr<T> DirectRead(const T* addr, u32 mask = 0xFFFFFFFF);
template <RegisterWidth T> WriteMethodPtr<T> DirectWrite(T* addr, u32 mask = 0xFFFFFFFF);
template <RegisterWidth T> ReadMethodPtr<T> ComplexRead(ReadFunction<T> lambda);
template <RegisterWidth T> WriteMethodPtr<T> ComplexWrite(WriteFunction<T> lambda);
// Log every access and read 0.
template <RegisterWidth T> ReadMethodPtr<T> InvalidRead();
template <RegisterWidth T> WriteMethodPtr<T> InvalidWrite();

template <RegisterWidth T> class ReadHandler
{
public:
  T Read(Core::System& system, u32 addr)
  {
    if (!m_method)
      ResetMethod(nullptr);
    return m_read(system, addr);
  }

  void Visit(ReadHandlingMethodVisitor<T>& visitor)
  {
    if (!m_method)
      ResetMethod(nullptr);
    m_method->AcceptReadVisitor(visitor);
  }

  // A null method installs the invalid one.
  void ResetMethod(ReadMethodPtr<T> method);

private:
  ReadMethodPtr<T> m_method;
  ReadFunction<T> m_read;
};

template <RegisterWidth T> class WriteHandler
{
public:
  void Write(Core::System& system, u32 addr, T value)
  {
    if (!m_method)
      ResetToInvalid();
    m_write(system, addr, value);
  }

  void Visit(WriteHandlingMethodVisitor<T>& visitor)
  {
    if (!m_method)
      ResetToInvalid();
    m_method->AcceptWriteVisitor(visitor);
  }

  void ResetMethod(WriteMethodPtr<T> method);
  void ResetToInvalid() { ResetMethod(nullptr); }

private:
  WriteMethodPtr<T> m_method;
  WriteFunction<T> m_write;
};

// The halves of a 32-bit register that the guest reaches as two 16-bit registers.
inline u16* HighPart(u32* reg)
{
  static_assert(std::endian::native == std::endian::little);
  return reinterpret_cast<u16*>(reg) + 1;
}
inline u16* LowPart(u32* reg)
{
  return reinterpret_cast<u16*>(reg);
}

// Index of a register in the table of its width: bit 24 picks the 0x0C00xxxx or the
// 0x0D00xxxx window, the other high bits are mirrors.
constexpr u32 UniqueID(u32 address)
{
  return ((address >> 8) & 0x10000) | (address & 0xFFFF);
}

template <typename T> constexpr u32 TableIndex(u32 address)
{
  return UniqueID(address) / sizeof(T);
}

class Mapping
{
public:
  Mapping();
  ~Mapping();
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  template <RegisterWidth T> void Register(u32 addr, ReadMethodPtr<T> read, WriteMethodPtr<T> write)
  {
    GetHandlerForRead<T>(addr).ResetMethod(std::move(read));
    GetHandlerForWrite<T>(addr).ResetMethod(std::move(write));
  }

  template <RegisterWidth T> ReadHandler<T>& GetHandlerForRead(u32 addr)
  {
    return ReadTable<T>()[TableIndex<T>(addr)];
  }

  template <RegisterWidth T> WriteHandler<T>& GetHandlerForWrite(u32 addr)
  {
    return WriteTable<T>()[TableIndex<T>(addr)];
  }

  template <RegisterWidth T> T Read(Core::System& system, u32 addr)
  {
    return GetHandlerForRead<T>(addr).Read(system, addr);
  }

  template <RegisterWidth T> void Write(Core::System& system, u32 addr, T value)
  {
    GetHandlerForWrite<T>(addr).Write(system, addr, value);
  }

private:
  static constexpr u32 kWindowBytes = 0x20000;

  template <typename T> using ReadArray = std::array<ReadHandler<T>, kWindowBytes / sizeof(T)>;
  template <typename T> using WriteArray = std::array<WriteHandler<T>, kWindowBytes / sizeof(T)>;

  template <typename T> ReadArray<T>& ReadTable()
  {
    if constexpr (std::is_same_v<T, u8>)
      return *m_read_handlers8;
    else if constexpr (std::is_same_v<T, u16>)
      return *m_read_handlers16;
    else
      return *m_read_handlers32;
  }

  template <typename T> WriteArray<T>& WriteTable()
  {
    if constexpr (std::is_same_v<T, u8>)
      return *m_write_handlers8;
    else if constexpr (std::is_same_v<T, u16>)
      return *m_write_handlers16;
    else
      return *m_write_handlers32;
  }

  // Heap-held: the six tables together are several megabytes.
  std::unique_ptr<ReadArray<u8>> m_read_handlers8;
  std::unique_ptr<ReadArray<u16>> m_read_handlers16;
  std::unique_ptr<ReadArray<u32>> m_read_handlers32;
  std::unique_ptr<WriteArray<u8>> m_write_handlers8;
  std::unique_ptr<WriteArray<u16>> m_write_handlers16;
  std::unique_ptr<WriteArray<u32>> m_write_handlers32;
};

// Width adapters: an 8-bit read served by the 16-bit register holding it, a 16-bit read by the
// 32-bit register, and 32-bit accesses split into two 16-bit ones (upper half first).
template <RegisterWidth T> ReadMethodPtr<T> ReadToLarger(Mapping& mmio, u32 larger_addr, u32 shift);
template <RegisterWidth T>
ReadMethodPtr<T> ReadToSmaller(Mapping& mmio, u32 high_part_addr, u32 low_part_addr);
template <RegisterWidth T>
WriteMethodPtr<T> WriteToSmaller(Mapping& mmio, u32 high_part_addr, u32 low_part_addr);

// A block of `size` bytes of 16-bit registers at `base` whose 8-bit reads and 32-bit accesses
// are served by those registers (8-bit writes are invalid).
void RegisterWidthAdaptersFor16BitBlock(Mapping& mmio, u32 base, u32 size);
} // namespace MMIO
