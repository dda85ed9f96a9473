#pragma once

#include <array>

#include "Common/CommonTypes.h"
#include "Core/HW/DSPHLE/UCodes.h"
#include "Core/HW/DSPHLE/ZeldaRenderer.h"

namespace DSP::HLE
{
// The flag word of a microcode of this family, or nothing for a CRC that is not one.
bool LookUpZeldaFlags(u32 crc, u32* flags);

// The sound microcode family whose versions a flag word tells apart: the mail protocol, the
// command ring and the frame loop; the renderer does the mixing.
class ZeldaUCode final : public UCodeInterface
{
public:
  enum class MailState : u32
  {
    Waiting = 0,
    Rendering = 1,
    WritingCommand = 2,
    Halted = 3,
  };

  ZeldaUCode(DSPHLE& dsphle, u32 crc);

  void Initialize() override;
  void HandleMail(u32 mail) override;
  void Update() override;
  void DoState(PointerWrap& p) override;

  u32 GetFlags() const { return m_flags; }
  MailState GetMailState() const { return m_mail_state; }
  ZeldaRenderer& GetRenderer() { return m_renderer; }

private:
  static constexpr u32 kCommandRingSize = 64;
  static constexpr u32 kVoiceEnableWords = 256;

  void HandleMailDefault(u32 mail);
  void HandleMailLight(u32 mail);
  void StoreCommandWord(u32 mail);
  void WriteCommandMail(u32 mail);
  u32 ReadCommandWord();
  void RunPendingCommands();
  // Carries out one command; false when the loop of pending commands ends with it.
  bool RunCommand(u32 command, u16 sync, u16 extra);
  void LoadTables(u16 voices, u32 voice_base, u32 tables, u32 afc_coefficients, u32 reverb_base);
  void SendCommandAck(u16 sync);
  void RenderAudio();
  bool RenderingInProgress() const { return m_current_frame != m_requested_frames; }
  bool VoiceEnabled(u32 voice) const;
  void Halt() { m_mail_state = MailState::Halted; }

  u32 m_flags = 0;
  MailState m_mail_state = MailState::Waiting;
  u32 m_expected_command_mails = 0;
  u32 m_sync_voice_limit = 0;
  std::array<u16, kVoiceEnableWords> m_voice_enable{};
  bool m_second_sync_half = false;
  std::array<u32, kCommandRingSize> m_command_buffer{};
  u32 m_read_index = 0;
  u32 m_write_index = 0;
  u32 m_pending_commands = 0;
  bool m_commands_can_run = true;
  u32 m_requested_frames = 0;
  u16 m_voices_per_frame = 0;
  u32 m_current_frame = 0;
  u32 m_current_voice = 0;
  ZeldaRenderer m_renderer;
};
} // namespace DSP::HLE
