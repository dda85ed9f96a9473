#include "Core/HW/WiimoteCommon/DataReportManipulator.h"

#include <array>

#include "Common/Assert.h"
#include "Core/HW/WiimoteCommon/WiimoteReport.h"

namespace WiimoteCommon
{
namespace
{
enum class AccelLayout : u8
{
  None,
  // Bytes 2-4 with the low bits in bits 5-6 of the buttons bytes.
  Bytes2To4,
  // 0x3e and 0x3f: one axis in byte 2, Z split over the pair.
  Interleave1,
  Interleave2,
};

struct ModeLayout
{
  u8 mode;
  bool core;
  AccelLayout accel;
  u8 ir_offset;
  u8 ir_size;
  u8 ir_camera_offset;
  u8 ir_format;
  u8 ext_offset;
  u8 ext_size;
  u8 payload_size;
};

constexpr std::array<ModeLayout, 11> kModes{{
    {0x30, true, AccelLayout::None, 0, 0, 0, 0, 0, 0, 2},
    {0x31, true, AccelLayout::Bytes2To4, 0, 0, 0, 0, 0, 0, 5},
    {0x32, true, AccelLayout::None, 0, 0, 0, 0, 2, 8, 10},
    {0x33, true, AccelLayout::Bytes2To4, 5, 12, 0, 2, 0, 0, 17},
    {0x34, true, AccelLayout::None, 0, 0, 0, 0, 2, 19, 21},
    {0x35, true, AccelLayout::Bytes2To4, 0, 0, 0, 0, 5, 16, 21},
    {0x36, true, AccelLayout::None, 2, 10, 0, 1, 12, 9, 21},
    {0x37, true, AccelLayout::Bytes2To4, 5, 10, 0, 1, 15, 6, 21},
    {0x3D, false, AccelLayout::None, 0, 0, 0, 0, 0, 21, 21},
    {0x3E, true, AccelLayout::Interleave1, 3, 18, 0, 3, 0, 0, 21},
    {0x3F, true, AccelLayout::Interleave2, 3, 18, 18, 4, 0, 0, 21},
}};

const ModeLayout* FindMode(u8 mode)
{
  for (const ModeLayout& layout : kModes)
  {
    if (layout.mode == mode)
      return &layout;
  }
  return nullptr;
}

// Bits 5-6 of a buttons byte carry accelerometer bits.
constexpr u8 kAccelBitsShift = 5;
constexpr u8 kAccelBitsMask = 0x60;
// Bits of the word that are not buttons keep their value when buttons are set.
constexpr u16 kNotButtonMask = 0x60E0;

u8 AccelBits(u8 byte)
{
  return (byte & kAccelBitsMask) >> kAccelBitsShift;
}

void SetAccelBits(u8& byte, unsigned int two_bits)
{
  byte = static_cast<u8>((byte & ~kAccelBitsMask) | ((two_bits & 3) << kAccelBitsShift));
}

// An axis from one byte whose two low bits both repeat the byte's bit 0.
u16 WidenWithBit0(u8 byte)
{
  return static_cast<u16>((byte << 2) | ((byte & 1) ? 3 : 0));
}

class LayoutManipulator final : public DataReportManipulator
{
public:
  LayoutManipulator(const ModeLayout& layout, u8* payload)
      : DataReportManipulator(payload), m_layout(layout)
  {
  }

  bool HasCore() const override { return m_layout.core; }
  bool HasAccel() const override { return m_layout.accel != AccelLayout::None; }

  void GetCoreButtons(u16& buttons) const override
  {
    if (m_layout.core)
      buttons = Word() & kCoreButtonMask;
  }

  void SetCoreButtons(u16 buttons) override
  {
    if (!m_layout.core)
      return;
    const u16 word = static_cast<u16>((Word() & kNotButtonMask) | (buttons & ~kNotButtonMask));
    m_payload[0] = static_cast<u8>(word);
    m_payload[1] = static_cast<u8>(word >> 8);
  }

  void GetAccelData(WiimoteEmu::AccelData& accel) const override
  {
    const u8 bits0 = AccelBits(m_payload[0]);
    const u8 bits1 = AccelBits(m_payload[1]);
    switch (m_layout.accel)
    {
    case AccelLayout::None:
      break;
    case AccelLayout::Bytes2To4:
      accel.x = static_cast<u16>((m_payload[2] << 2) | bits0);
      accel.y = static_cast<u16>((m_payload[3] << 2) | ((bits1 & 1) ? 3 : 0));
      accel.z = static_cast<u16>((m_payload[4] << 2) | ((bits1 & 2) ? 3 : 0));
      break;
    case AccelLayout::Interleave1:
      accel.x = WidenWithBit0(m_payload[2]);
      accel.z = static_cast<u16>((accel.z & 0x03F) | (bits0 << 6) | (bits1 << 8));
      break;
    case AccelLayout::Interleave2:
      accel.y = WidenWithBit0(m_payload[2]);
      accel.z =
          static_cast<u16>((accel.z & 0x3C0) | (bits0 << 2) | (bits1 << 4) | ((bits0 & 1) ? 3 : 0));
      break;
    }
  }

  void SetAccelData(const WiimoteEmu::AccelData& accel) override
  {
    switch (m_layout.accel)
    {
    case AccelLayout::None:
      break;
    case AccelLayout::Bytes2To4:
      m_payload[2] = static_cast<u8>(accel.x >> 2);
      m_payload[3] = static_cast<u8>(accel.y >> 2);
      m_payload[4] = static_cast<u8>(accel.z >> 2);
      SetAccelBits(m_payload[0], accel.x);
      SetAccelBits(m_payload[1], ((accel.y >> 1) & 1) | (((accel.z >> 1) & 1) << 1));
      break;
    case AccelLayout::Interleave1:
      m_payload[2] = static_cast<u8>(accel.x >> 2);
      SetAccelBits(m_payload[0], accel.z >> 6);
      SetAccelBits(m_payload[1], accel.z >> 8);
      break;
    case AccelLayout::Interleave2:
      m_payload[2] = static_cast<u8>(accel.y >> 2);
      SetAccelBits(m_payload[0], accel.z >> 2);
      SetAccelBits(m_payload[1], accel.z >> 4);
      break;
    }
  }

  const u8* GetIRDataPtr() const override { return Part(m_layout.ir_offset, m_layout.ir_size); }
  u8* GetIRDataPtr() override { return Part(m_layout.ir_offset, m_layout.ir_size); }
  u32 GetIRDataSize() const override { return m_layout.ir_size; }
  u32 GetIRDataFormatOffset() const override { return m_layout.ir_camera_offset; }
  u8 GetIRReportFormat() const override { return m_layout.ir_format; }
  const u8* GetExtDataPtr() const override { return Part(m_layout.ext_offset, m_layout.ext_size); }
  u8* GetExtDataPtr() override { return Part(m_layout.ext_offset, m_layout.ext_size); }
  u32 GetExtDataSize() const override { return m_layout.ext_size; }
  u32 GetDataSize() const override { return m_layout.payload_size; }

private:
  u16 Word() const { return static_cast<u16>(m_payload[0] | (m_payload[1] << 8)); }
  u8* Part(u8 offset, u8 size) const { return size != 0 ? m_payload + offset : nullptr; }

  const ModeLayout& m_layout;
};
} // namespace

bool IsValidReportMode(u8 mode)
{
  return FindMode(mode) != nullptr;
}

std::unique_ptr<DataReportManipulator> MakeDataReportManipulator(u8 mode, u8* payload)
{
  const ModeLayout* const layout = FindMode(mode);
  if (!layout)
  {
    ASSERT(false);
    return nullptr;
  }
  return std::make_unique<LayoutManipulator>(*layout, payload);
}
} // namespace WiimoteCommon
