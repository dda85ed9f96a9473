#pragma once

#include "Common/CommonTypes.h"

class PointerWrap;

// Where a memory card device keeps the card's bytes: a raw image file or a folder of saves.
class MemoryCardBase
{
public:
  MemoryCardBase(int card_index, u16 size_mbits)
      : m_card_index(card_index), m_size_mbits(size_mbits)
  {
  }
  virtual ~MemoryCardBase() = default;
  MemoryCardBase(const MemoryCardBase&) = delete;
  MemoryCardBase& operator=(const MemoryCardBase&) = delete;

  // Bytes copied, or -1 (after an alert) when the range leaves the card.
  virtual s32 Read(u32 src_address, s32 length, u8* dest_address) = 0;
  virtual s32 Write(u32 dest_address, s32 length, const u8* src_address) = 0;
  virtual void ClearBlock(u32 address) = 0;
  virtual void ClearAll() = 0;
  virtual void DoState(PointerWrap& p) = 0;

  u16 GetSizeMbits() const { return m_size_mbits; }

protected:
  int m_card_index;
  u16 m_size_mbits;
};
