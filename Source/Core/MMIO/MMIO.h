#pragma once

#include <array>
#include <bit>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "Common/CommonTypes.h"

namespace MMIO
{
template <typename T>
concept RegisterWidth = std::is_same_v<T, u8> || std::is_same_v<T, u16> || std::is_same_v<T, u32>;

// A complex handler reaches its block through what it captures, never through the console.
template <typename T> using ReadFunction = std::function<T(u32)>;
template <typename T> using WriteFunction = std::function<void(u32, T)>;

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
    return [](u32) { return T{0}; };
  }
  static WriteFunction<T> InvalidWriteLambda()
  {
    return [](u32, T) {};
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
// A handler bound to its block: the callable captures the block and takes the address (and the
// value) alone. A callable holding one pointer fits the function's own storage, so an access
// costs what any other complex handler does.
template <RegisterWidth T, typename Handler>
requires std::is_invocable_r_v<T, Handler&, u32> ReadMethodPtr<T> ComplexRead(Handler handler)
{
  return ComplexRead<T>(ReadFunction<T>(std::move(handler)));
}
template <RegisterWidth T, typename Handler>
requires std::is_invocable_v<Handler&, u32, T> WriteMethodPtr<T> ComplexWrite(Handler handler)
{
  return ComplexWrite<T>(WriteFunction<T>(std::move(handler)));
}
// Log every access and read 0.
template <RegisterWidth T> ReadMethodPtr<T> InvalidRead();
template <RegisterWidth T> WriteMethodPtr<T> InvalidWrite();

template <RegisterWidth T> class ReadHandler
{
public:
  T Read(u32 addr)
  {
    if (!m_method)
      ResetMethod(nullptr);
    return m_read(addr);
  }

  void Visit(ReadHandlingMethodVisitor<T>& visitor)
  {
    if (!m_method)
      ResetMethod(nullptr);
    m_method->AcceptReadVisitor(visitor);
  }

  // A null method installs the invalid one.
  void ResetMethod(ReadMethodPtr<T> method);
  bool HasMethod() const { return m_method != nullptr; }
  // Back to no method, as before anything was registered.
  void Clear()
  {
    m_method.reset();
    m_read = nullptr;
  }

private:
  ReadMethodPtr<T> m_method;
  ReadFunction<T> m_read;
};

template <RegisterWidth T> class WriteHandler
{
public:
  void Write(u32 addr, T value)
  {
    if (!m_method)
      ResetToInvalid();
    m_write(addr, value);
  }

  void Visit(WriteHandlingMethodVisitor<T>& visitor)
  {
    if (!m_method)
      ResetToInvalid();
    m_method->AcceptWriteVisitor(visitor);
  }

  void ResetMethod(WriteMethodPtr<T> method);
  void ResetToInvalid() { ResetMethod(nullptr); }
  bool HasMethod() const { return m_method != nullptr; }
  void Clear()
  {
    m_method.reset();
    m_write = nullptr;
  }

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
    ReadTable<T>().At(TableIndex<T>(addr)).ResetMethod(std::move(read));
    WriteTable<T>().At(TableIndex<T>(addr)).ResetMethod(std::move(write));
  }

  // Width adapters for every address of a block, as if each were registered now: what was
  // registered in the block at the adapted width is replaced, what is registered later replaces
  // the adapter. Each adapter is made when its address is first used, since a block adapts a
  // whole 4 KiB window of which the guest reaches a few registers.
  enum class BlockAdapter
  {
    // 8-bit reads take the high (even address) or low byte of the 16-bit register; 8-bit writes
    // are invalid.
    ByteReadsFromHalfwords,
    // 16-bit reads take the upper (word + 0) or lower half (word + 2) of the 32-bit register;
    // 16-bit writes are invalid.
    HalfwordReadsFromWords,
    // 32-bit reads and writes become two 16-bit ones, the upper half at the address first.
    SplitWords,
  };
  void AdaptBlock(BlockAdapter adapter, u32 base, u32 size);

  template <RegisterWidth T> ReadHandler<T>& GetHandlerForRead(u32 addr)
  {
    ReadHandler<T>& handler = ReadTable<T>().At(TableIndex<T>(addr));
    if (!handler.HasMethod() && !m_adapted_blocks.empty()) [[unlikely]]
      InstallReadAdapter<T>(addr, handler);
    return handler;
  }

  template <RegisterWidth T> WriteHandler<T>& GetHandlerForWrite(u32 addr)
  {
    WriteHandler<T>& handler = WriteTable<T>().At(TableIndex<T>(addr));
    if (!handler.HasMethod() && !m_adapted_blocks.empty()) [[unlikely]]
      InstallWriteAdapter<T>(addr, handler);
    return handler;
  }

  template <RegisterWidth T> T Read(u32 addr) { return GetHandlerForRead<T>(addr).Read(addr); }

  template <RegisterWidth T> void Write(u32 addr, T value)
  {
    GetHandlerForWrite<T>(addr).Write(addr, value);
  }

private:
  static constexpr u32 kWindowBytes = 0x20000;
  // Handlers come in pages of this many bytes of the window, made when an address in them is
  // first used: the hardware blocks register a few dozen pages of the window's 512.
  static constexpr u32 kPageBytes = 0x100;

  template <typename Handler, u32 Width> class Table
  {
  public:
    Handler& At(u32 index)
    {
      std::unique_ptr<Page>& page = m_pages[index / kPerPage];
      if (!page)
        page = std::make_unique<Page>();
      return (*page)[index % kPerPage];
    }

    // Clears the handlers of [first, first + count) that exist, making no page.
    void ClearRange(u32 first, u32 count)
    {
      for (u32 index = first; index < first + count; ++index)
      {
        if (const std::unique_ptr<Page>& page = m_pages[index / kPerPage])
          (*page)[index % kPerPage].Clear();
      }
    }

  private:
    static constexpr u32 kPerPage = kPageBytes / Width;
    using Page = std::array<Handler, kPerPage>;
    std::array<std::unique_ptr<Page>, kWindowBytes / kPageBytes> m_pages;
  };
  template <typename T> using ReadTableOf = Table<ReadHandler<T>, sizeof(T)>;
  template <typename T> using WriteTableOf = Table<WriteHandler<T>, sizeof(T)>;

  template <typename T> ReadTableOf<T>& ReadTable()
  {
    if constexpr (std::is_same_v<T, u8>)
      return m_read_handlers8;
    else if constexpr (std::is_same_v<T, u16>)
      return m_read_handlers16;
    else
      return m_read_handlers32;
  }

  template <typename T> WriteTableOf<T>& WriteTable()
  {
    if constexpr (std::is_same_v<T, u8>)
      return m_write_handlers8;
    else if constexpr (std::is_same_v<T, u16>)
      return m_write_handlers16;
    else
      return m_write_handlers32;
  }

  struct AdaptedBlock
  {
    BlockAdapter adapter;
    u32 base;
    u32 size;
  };
  // The block adapting this address at this width, the latest first; null when none does.
  const AdaptedBlock* FindAdaptedBlock(u32 addr, u32 width) const;
  template <RegisterWidth T> void InstallReadAdapter(u32 addr, ReadHandler<T>& handler);
  template <RegisterWidth T> void InstallWriteAdapter(u32 addr, WriteHandler<T>& handler);

  std::vector<AdaptedBlock> m_adapted_blocks;
  ReadTableOf<u8> m_read_handlers8;
  ReadTableOf<u16> m_read_handlers16;
  ReadTableOf<u32> m_read_handlers32;
  WriteTableOf<u8> m_write_handlers8;
  WriteTableOf<u16> m_write_handlers16;
  WriteTableOf<u32> m_write_handlers32;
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
