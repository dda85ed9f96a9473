#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "Common/CommonTypes.h"
#include "Core/DSP/DSPAccelerator.h"
#include "Core/HW/DSPHLE/UCodes.h"

namespace DSP
{
class DSPManager;
}
namespace Memory
{
class MemoryManager;
}

namespace DSP::HLE
{
// One field of a big-endian guest record, kept in host order at the same offset.
struct RecordField
{
  u8 offset;
  u8 width;
};
// Field by field between host order and the record's big-endian bytes in guest memory. A record
// that does not lie wholly in guest memory reads as zeros (the caller's cleared record) and is
// not written, as the other microcodes treat blocks outside memory.
void ReadGuestRecord(Memory::MemoryManager& memory, u32 address,
                     std::span<const RecordField> fields, u8* record);
void WriteGuestRecord(Memory::MemoryManager& memory, u32 address,
                      std::span<const RecordField> fields, const u8* record);

// Whether crc is one of the known versions of the homebrew accelerator-mixing microcode.
bool IsAESndCRC(u32 crc);

// The voice the CPU hands over, in host order at the offsets of its 44 big-endian guest bytes.
#pragma pack(push, 1)
struct AESndParameterBlock
{
  u32 output_address;
  u32 buffer_start;
  u32 buffer_end;
  u32 current_address;
  u16 yn1;
  u16 yn2;
  u16 pred_scale;
  u32 frequency_step; // 16.16
  u16 counter;
  s16 held_a;
  s16 held_b;
  u16 volume_a; // 8.8
  u16 volume_b;
  u32 delay;
  u32 flags;
  std::array<u8, 20> padding;
};
#pragma pack(pop)
static_assert(offsetof(AESndParameterBlock, frequency_step) == 0x16);
static_assert(offsetof(AESndParameterBlock, delay) == 0x24);
static_assert(offsetof(AESndParameterBlock, flags) == 0x28);
static_assert(sizeof(AESndParameterBlock) == 64);

// Reads the voice's ARAM and loops at the buffer's end with the decoder state it has.
class AESndAccel final : public Accelerator
{
public:
  explicit AESndAccel(DSPManager& dsp) : m_dsp(dsp) {}

protected:
  void OnRawReadEndException() override {}
  void OnRawWriteEndException() override {}
  void OnSampleReadEndException() override;
  u8 ReadMemory(u32 address) override;
  void WriteMemory(u32 address, u8 value) override;

private:
  DSPManager& m_dsp;
};

// Mixes one voice at a time into 96 stereo frames and copies them out on request.
class AESndUCode final : public UCodeInterface
{
public:
  static constexpr u32 kMixFrames = 96;
  static constexpr u32 kParameterBlockBytes = 44;

  // Flag bits of the parameter block.
  static constexpr u32 kFlagRunning = 0x40000000;
  static constexpr u32 kFlagMixed = 0x00100000;

  AESndUCode(DSPHLE& dsphle, u32 crc);

  void Initialize() override;
  void HandleMail(u32 mail) override;
  void Update() override;
  void DoState(PointerWrap& p) override;

  // What a version does differently.
  struct Version
  {
    u32 crc;
    bool three_format_bits;
    bool crossed_channels;
    bool terminate_works;
    bool warns_about_formats;
  };

private:
  void HandleCommand(u32 mail);
  void ReadParameterBlock();
  void WriteParameterBlock();
  void MixVoice();
  void MixFrames();

  const Version& m_version;
  bool m_next_mail_is_address = false;
  u32 m_parameter_block_address = 0;
  AESndParameterBlock m_parameter_block{};
  std::array<s16, 2 * kMixFrames> m_mix_buffer{};
  AESndAccel m_accelerator;
  bool m_has_shown_format_warning = false;
};
} // namespace DSP::HLE
