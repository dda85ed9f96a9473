#pragma once

#include <array>
#include <memory>
#include <optional>

#include "Common/CommonTypes.h"
#include "Core/HW/DSPHLE/AXStructs.h"
#include "Core/HW/DSPHLE/UCodes.h"

namespace DSP::HLE
{
class HLEAccelerator;

// The GameCube AX audio program: the game mails a command list every 5 ms; the list names the
// voices to render, the effect buffers' exchanges and where the mixed output goes.
class AXUCode : public UCodeInterface
{
public:
  static constexpr u32 kSamplesPerFrame = 5 * kSamplesPerMillisecond;
  static constexpr u32 kCommandListWords = 512;
  // Bounds a PB list whose next pointers loop.
  static constexpr u32 kMaxVoicesPerFrame = 1024;

  // The nine mixing buffers, in the order commands and savestates use.
  enum Buffer : u32
  {
    MainLeft,
    MainRight,
    MainSurround,
    AuxALeft,
    AuxARight,
    AuxASurround,
    AuxBLeft,
    AuxBRight,
    AuxBSurround,
    BufferCount,
  };

  AXUCode(DSPHLE& dsphle, u32 crc);
  ~AXUCode() override;

  void Initialize() override;
  void HandleMail(u32 mail) override;
  void Update() override;
  void DoState(PointerWrap& p) override;
  virtual void HandleCommandList();

  AXMixControl TranslateMixerControl(u16 mixer_control) const;
  bool LoadPolyphaseCoefficients(bool require_same_checksum, u32 desired_checksum);
  std::optional<u32> GetCoefficientChecksum() const { return m_coeffs_checksum; }

protected:
  enum class MailState : u32
  {
    WaitingForCmdListSize,
    WaitingForCmdListAddress,
    WaitingForNextTask,
  };

  struct WithoutAccelerator
  {
  };
  AXUCode(DSPHLE& dsphle, u32 crc, WithoutAccelerator);

  void FetchCommandList(u32 address, u16 size);
  void ApplyCompressor(u16 threshold, u16 release_frames, u32 table_address, u32 milliseconds);
  // The AX fields of the savestate; false when the load was refused.
  bool DoAXState(PointerWrap& p);

  // Guest blocks of big-endian s32; a range outside guest memory reads as zeros and is not
  // written.
  void ReadBlock(u32 address, s32* samples, u32 count) const;
  void WriteBlock(u32 address, const s32* samples, u32 count);
  void ReadWords(u32 address, u16* words, u32 count) const;
  // A setup command's fill of one buffer from its three words (initial value, signed step).
  static void FillBuffer(s32* buffer, u32 length, const u16* words);

  const s16* Coefficients() const { return m_coeffs_checksum ? m_coeffs.data() : nullptr; }

  std::array<std::array<s32, kSamplesPerFrame>, BufferCount> m_buffers{};
  std::array<u16, kCommandListWords> m_cmdlist{};
  u32 m_cmdlist_size = 0;
  std::optional<u32> m_coeffs_checksum;
  std::array<s16, kCoefEntries> m_coeffs{};
  u16 m_compressor_pos = 0;
  std::unique_ptr<HLEAccelerator> m_accelerator;
  MailState m_mail_state = MailState::WaitingForCmdListSize;

private:
  void RenderVoiceList(u32 address);
  void SetupProcessing(u32 address);
  void DownloadAndMixWithVolume(u32 address, u16 volume_main, u16 volume_aux_a, u16 volume_aux_b);
  void ExchangeAux(Buffer first, u32 write_address, u32 read_address);
  void OutputSamples(u32 left_right_address, u32 surround_address);
  void MixAUXBLR(u32 upload_address, u32 download_address);
  void SendAUXAndMix(const u32* addresses);
  void ReadPB(u32 address, AXPB& pb) const;
  void WritePB(u32 address, const AXPB& pb);
};
} // namespace DSP::HLE
