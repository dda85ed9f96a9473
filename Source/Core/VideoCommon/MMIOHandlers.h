/*
 * Builds handlers for 16-bit memory-mapped registers that are backed by a fixed value, a callback,
 * a plain u16 or one half of a 32-bit atomic. The direct and half versions are lambdas passed to
 * Read and Write, which wrap them for the memory map. They capture raw pointers, so the variable
 * must live as long as the handler.
 */
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "Common/CommonTypes.h"
#include "Core/HW/MMIO.h"

// Register handlers of the video blocks, built from the handler kinds of the memory map. A null
// write method is the memory map's invalid write.
namespace VideoCommon::MMIOHandlers
{
inline MMIO::ReadMethodPtr<u16> Constant(u16 value)
{
  return std::make_unique<MMIO::ConstantHandlingMethod<u16>>(value);
}

inline MMIO::ReadMethodPtr<u16> Read(std::function<u16(Core::System&, u32)> read)
{
  return std::make_unique<MMIO::ComplexHandlingMethod<u16>>(
      MMIO::ReadFunction<u16>(std::move(read)));
}

inline MMIO::WriteMethodPtr<u16> Write(std::function<void(Core::System&, u32, u16)> write)
{
  return std::make_unique<MMIO::ComplexHandlingMethod<u16>>(
      MMIO::WriteFunction<u16>(std::move(write)));
}

inline MMIO::ReadMethodPtr<u16> DirectRead(const u16* value)
{
  return Read([value](Core::System&, u32) { return *value; });
}

inline MMIO::WriteMethodPtr<u16> DirectWrite(u16* value, u16 mask)
{
  // Bits outside the mask are stored as zero; they do not keep their old value.
  return Write([value, mask](Core::System&, u32, u16 v) { *value = v & mask; });
}

// One half of a 32-bit atomic register.
inline MMIO::ReadMethodPtr<u16> HalfRead(const std::atomic<u32>* reg, bool high)
{
  return Read(
      [reg, high](Core::System&, u32)
      {
        const u32 value = reg->load(std::memory_order_relaxed);
        // For 0x12345678 the high half reads 0x1234 and the low half 0x5678.
        return static_cast<u16>(high ? value >> 16 : value);
      });
}

inline void StoreHalf(std::atomic<u32>* reg, bool high, u16 value)
{
  const u32 shift = high ? 16 : 0;
  const u32 old = reg->load(std::memory_order_relaxed);
  // Writing 0xABCD to the high half of 0x12345678 leaves 0xABCD5678. Widening to u32 before the
  // shift keeps the top bit out of a signed int.
  reg->store((old & ~(0xFFFFu << shift)) | (u32{value} << shift), std::memory_order_relaxed);
}

inline MMIO::WriteMethodPtr<u16> HalfWrite(std::atomic<u32>* reg, bool high, u16 mask)
{
  return Write([reg, high, mask](Core::System&, u32, u16 v)
               { StoreHalf(reg, high, static_cast<u16>(v & mask)); });
}
} // namespace VideoCommon::MMIOHandlers
