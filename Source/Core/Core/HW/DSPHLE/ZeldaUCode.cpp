/*
 * Runs a mail-driven state machine that turns words from the guest into commands and rendered
 * audio frames. Incoming mail goes to one of two protocols, chosen by a flag looked up from the
 * microcode's CRC, and command words land in a ring buffer. Complete commands are counted as
 * pending and run in order, unless rendering is under way or commands are held back. Rendering can
 * pause: the frame and voice positions are members, so each sync mail that raises the voice limit
 * lets the mixing loop carry on where it stopped. Outgoing mails acknowledge commands and, in the
 * default protocol, finished frames.
 */
#include "Core/HW/DSPHLE/ZeldaUCode.h"

#include <algorithm>
#include <array>
#include <map>
#include <span>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/HW/DSP.h"
#include "Core/HW/DSPHLE/DSPHLE.h"
#include "Core/HW/DSPHLE/GBAUCode.h"
#include "Core/HW/DSPHLE/MailHandler.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"

namespace DSP::HLE
{
namespace
{
constexpr u32 kMailInit = 0xDCD10000;
constexpr u32 kMailResume = 0xDCD10001;
constexpr u32 kMailAck = 0xDCD10004;
constexpr u32 kMailRenderingDone = 0xDCD10005;
constexpr u32 kMailReady = 0xF3551111;
constexpr u32 kMailLightReady = 0x88881111;
constexpr u32 kMailSyncPrefix = 0xF3550000;
constexpr u32 kMailFrameDone = 0xF355FF00;
constexpr u16 kMailTaskPrefix = 0xCDD1;
constexpr u16 kTaskHalt = 0x0000;
constexpr u16 kTaskNewUCode = 0x0001;
constexpr u16 kTaskReset = 0x0002;
constexpr u16 kTaskContinue = 0x0003;

const std::map<u32, u32>& FlagsTable()
{
  static const std::map<u32, u32> table = {
      {0x24B22038, 0x02BC}, {0x6BA3B3EA, 0x008C}, {0xDF059F68, 0x0184}, {0x4BE6A5CB, 0x0184},
      {0x42F64AC4, 0x0284}, {0x267FD05A, 0x00C0}, {0x56D36052, 0x00C0}, {0x86840740, 0x0000},
      {0x2FCDF1EC, 0x0002}, {0x6CA33A6D, 0x0402}, {0x6C3F6F94, 0x0403}, {0xD643001F, 0x0403},
      {0xB7EB9A9C, 0x0403}, {0xEAEB38CC, 0x0403},
  };
  return table;
}

// Fills a whole table from big-endian guest memory, swapping each 16-bit value to host order. The
// length passed on is in bytes, hence N * 2.
template <size_t N>
void ReadTable(Memory::MemoryManager& memory, std::array<s16, N>& table, u32 address)
{
  // An unreadable range leaves the zeros.
  table.fill(0);
  memory.CopyFromEmuSwap16(reinterpret_cast<u16*>(table.data()), address, N * 2);
}
} // namespace

// Leaves the output untouched when the CRC is not in the table, so the caller has to supply its
// own value then.
bool LookUpZeldaFlags(u32 crc, u32* flags)
{
  const auto it = FlagsTable().find(crc);
  if (it == FlagsTable().end())
    return false;
  *flags = it->second;
  return true;
}

ZeldaUCode::ZeldaUCode(DSPHLE& dsphle, u32 crc)
    : UCodeInterface(dsphle, crc), m_renderer(dsphle.GetSystem())
{
  if (!LookUpZeldaFlags(crc, &m_flags))
  {
    // An unlisted CRC still runs: zero flags leave the light bit clear and so select the default
    // protocol.
    PanicAlertFmt("No flags definition found for Zelda CRC {:08x}", crc);
    m_flags = 0;
  }
  m_renderer.SetFlags(m_flags);
  INFO_LOG_FMT(DSPHLE, "Zelda UCode loaded, crc={:08x}, flags={:08x}", crc, m_flags);
}

void ZeldaUCode::Initialize()
{
  if ((m_flags & kZeldaLightProtocol) != 0)
  {
    m_mail_handler.QueueMail(kMailLightReady, false);
    return;
  }
  m_mail_handler.QueueMail(kMailInit, true);
  m_mail_handler.QueueMail(kMailReady, false);
}

void ZeldaUCode::Update()
{
  if (TakeResumeFlag())
    m_mail_handler.QueueMail(kMailResume, true);
}

void ZeldaUCode::HandleMail(u32 mail)
{
  // Once a replacement upload has begun, mail under either protocol belongs to the boot setup and
  // must not reach the command parser.
  if (m_upload_setup_in_prog)
  {
    PrepareBootUCode(mail);
    return;
  }
  if ((m_flags & kZeldaLightProtocol) != 0)
    HandleMailLight(mail);
  else
    HandleMailDefault(mail);
}

// Takes one word of an announced command. After an announcing mail of 0x00000005, the fifth word
// brings the count to zero and the batch becomes one pending command.
void ZeldaUCode::WriteCommandMail(u32 mail)
{
  StoreCommandWord(mail);
  if (m_expected_command_mails > 0)
    --m_expected_command_mails;
  if (m_expected_command_mails == 0)
  {
    ++m_pending_commands;
    // The state is set before the commands run, because a command may itself change it to
    // Rendering or halt; setting it afterwards would undo that.
    m_mail_state = MailState::Waiting;
    RunPendingCommands();
  }
}

void ZeldaUCode::HandleMailDefault(u32 mail)
{
  switch (m_mail_state)
  {
  case MailState::Waiting:
    // Three kinds of mail arrive here. Bit 31 set means a task request, as in 0xCDD10003 for
    // continue; a non-zero low half announces that many command words; a zero low half is a sync
    // mail, whose payload follows in the next mail.
    if ((mail & 0x80000000) != 0)
    {
      if ((mail >> 16) != kMailTaskPrefix)
      {
        WARN_LOG_FMT(DSPHLE, "Received rendering end mail without prefix CDD1: {:08x}", mail);
        // Only the low half picks the action, so a mail with the wrong prefix is still carried out
        // after the warning.
        mail = (u32{kMailTaskPrefix} << 16) | (mail & 0xFFFF);
      }
      switch (mail & 0xFFFF)
      {
      case kTaskNewUCode:
        // Commands held back since the last render are run before the upload flag diverts later
        // mail away from this switch.
        m_commands_can_run = true;
        RunPendingCommands();
        NOTICE_LOG_FMT(DSPHLE, "UCode being replaced.");
        m_upload_setup_in_prog = true;
        m_mail_state = MailState::Waiting;
        break;
      case kTaskReset:
        NOTICE_LOG_FMT(DSPHLE, "UCode being rebooted to ROM.");
        Halt();
        // Destroys this object.
        m_dsphle.ReplaceUCode(kROMUCodeCRC);
        return;
      case kTaskContinue:
        // Finishing a render in the default protocol clears this flag, so commands that arrived
        // since then have waited for this mail.
        m_commands_can_run = true;
        RunPendingCommands();
        break;
      case kTaskHalt:
        NOTICE_LOG_FMT(DSPHLE, "UCode asked to halt. Stopping any processing.");
        Halt();
        break;
      default:
        NOTICE_LOG_FMT(DSPHLE, "Unknown end rendering action. Halting.");
        NOTICE_LOG_FMT(DSPHLE, "UCode asked to halt. Stopping any processing.");
        Halt();
        break;
      }
    }
    else if ((mail & 0xFFFF) != 0)
    {
      m_expected_command_mails = mail & 0xFFFF;
      m_mail_state = MailState::WritingCommand;
    }
    else if (!RenderingInProgress())
    {
      NOTICE_LOG_FMT(DSPHLE, "Sync mail ({:08x}) received when rendering was not active. Halting.",
                     mail);
      Halt();
    }
    else
    {
      m_mail_state = MailState::Rendering;
    }
    break;

  case MailState::Rendering:
    // Here a frame's enable bits come in two mails of 32 voices each: the first fills words 0 and
    // 1, the second words 2 and 3. Only the second lifts the voice limit, and the state stays
    // Rendering between them.
    if ((m_flags & kZeldaSyncPerFrame) != 0)
    {
      const u32 first = m_second_sync_half ? 2 : 0;
      m_voice_enable[first] = static_cast<u16>(mail >> 16);
      m_voice_enable[first + 1] = static_cast<u16>(mail);
      if (m_second_sync_half)
        m_sync_voice_limit = 0xFFFF;
      RenderAudio();
      if (m_second_sync_half)
        m_mail_state = MailState::Waiting;
      m_second_sync_half = !m_second_sync_half;
    }
    else
    {
      // Each mail carries the bits for 16 voices and allows rendering up to the end of that block.
      // For 0x0002FF00 the limit becomes (2 + 1) * 16 = 48, and word 2 enables voices 32 to 39.
      m_sync_voice_limit = (((mail >> 16) & 0xF) + 1) * 16;
      m_voice_enable[(mail >> 16) & 0xFF] = static_cast<u16>(mail);
      RenderAudio();
      m_mail_state = MailState::Waiting;
    }
    break;

  case MailState::WritingCommand:
    WriteCommandMail(mail);
    break;

  case MailState::Halted:
    WARN_LOG_FMT(DSPHLE, "Received mail {:08x} while we're halted.", mail);
    break;
  }
}

// In this protocol the first mail is the command word itself, so the number of parameter mails to
// expect comes from its command number instead of an announced count.
void ZeldaUCode::HandleMailLight(u32 mail)
{
  switch (m_mail_state)
  {
  case MailState::Waiting:
  {
    if ((mail & 0x80000000) == 0)
      PanicAlertFmt("Mail received in waiting state has MSB=0: {:08x}", mail);
    StoreCommandWord(mail);
    const u32 command = (mail >> 24) & 0x7F;
    switch (command)
    {
    case 0x00:
      m_expected_command_mails = 0;
      break;
    case 0x01:
      m_expected_command_mails = 4;
      break;
    case 0x02:
      m_expected_command_mails = 2;
      break;
    case 0x0C:
      // These counts must match what RunCommand reads for 0C under the same flags, or the ring
      // would hold too few or too many words.
      if ((m_flags & kZeldaGbaCryptoCommand) != 0)
        m_expected_command_mails = 1;
      else if ((m_flags & kZeldaCommand0CTwoParams) != 0)
        m_expected_command_mails = 2;
      else
        m_expected_command_mails = 0;
      break;
    case 0x03:
      break;
    default:
      PanicAlertFmt("Received unknown command in light protocol: {:08x}", mail);
      break;
    }
    if (m_expected_command_mails != 0)
    {
      m_mail_state = MailState::WritingCommand;
    }
    else if (command != 0x03)
    {
      ++m_pending_commands;
      RunPendingCommands();
    }
    break;
  }

  case MailState::Rendering:
    if (mail != 0)
      PanicAlertFmt("Sync mail is not zero: {:08x}", mail);
    // The sync mail carries no voice bits, so all voices are enabled without a limit. RenderAudio
    // resets the limit after a frame, which makes the next frame wait for another sync mail.
    m_sync_voice_limit = 0xFFFFFFFF;
    m_voice_enable.fill(0xFFFF);
    RenderAudio();
    m_dsphle.GetSystem().GetDSP().ScheduleDSPInterrupt(INT_DSP, 0);
    break;

  case MailState::WritingCommand:
  case MailState::Halted:
    HandleMailDefault(mail);
    break;
  }
}

void ZeldaUCode::StoreCommandWord(u32 mail)
{
  m_command_buffer[m_write_index] = mail;
  m_write_index = (m_write_index + 1) % kCommandRingSize;
}

u32 ZeldaUCode::ReadCommandWord()
{
  // Equal indexes mean an empty ring. The zero returned here stands in for the parameter, so a
  // command sent with too few words still runs.
  if (m_read_index == m_write_index)
  {
    ERROR_LOG_FMT(DSPHLE, "Reading too many command params");
    return 0;
  }
  const u32 word = m_command_buffer[m_read_index];
  m_read_index = (m_read_index + 1) % kCommandRingSize;
  return word;
}

// The light reply is derived from the command number in the high byte: sync 0x8100 gives 2 * 1 +
// 0x62 = 0x64, so 0x80000064 is sent. The default protocol sends two mails, the second carrying
// the sync value unchanged.
void ZeldaUCode::SendCommandAck(u16 sync)
{
  if ((m_flags & kZeldaLightProtocol) != 0)
  {
    m_mail_handler.QueueMail(0x80000000 | (2 * ((sync >> 8) & 0x7F) + 0x62), false);
    return;
  }
  m_mail_handler.QueueMail(kMailAck, true);
  m_mail_handler.QueueMail(kMailSyncPrefix | sync, false);
}

void ZeldaUCode::RunPendingCommands()
{
  if (RenderingInProgress() || !m_commands_can_run)
    return;
  while (m_pending_commands > 0)
  {
    // Words with bit 31 clear are no command; an empty ring has none left to find.
    if (m_read_index == m_write_index)
    {
      ERROR_LOG_FMT(DSPHLE, "{} pending commands have no command word left; giving them up",
                    m_pending_commands);
      m_pending_commands = 0;
      return;
    }
    const u32 word = ReadCommandWord();
    // Skips parameters the previous command did not read, without counting them as a command.
    if ((word & 0x80000000) == 0)
      continue;
    --m_pending_commands;
    // A false result means a render was started or the command halted processing, so the remaining
    // commands stay in the ring.
    if (!RunCommand((word >> 24) & 0x7F, static_cast<u16>(word >> 16), static_cast<u16>(word)))
      return;
  }
}

// The tables lie 0x200 bytes apart from one base address, while the AFC coefficients have an
// address of their own. The light protocol loads no sine table.
void ZeldaUCode::LoadTables(u16 voices, u32 voice_base, u32 tables, u32 afc_coefficients,
                            u32 reverb_base)
{
  Memory::MemoryManager& memory = m_dsphle.GetSystem().GetMemory();
  m_voices_per_frame = voices;
  m_renderer.SetVoiceBlockBase(voice_base);
  ReadTable(memory, m_renderer.ResamplingCoefficients(), tables);
  ReadTable(memory, m_renderer.ConstantPatterns(), tables + 0x200);
  if ((m_flags & kZeldaLightProtocol) == 0)
    ReadTable(memory, m_renderer.SineTable(), tables + 0x400);
  ReadTable(memory, m_renderer.AfcCoefficients(), afc_coefficients);
  m_renderer.SetReverbBlockBase(reverb_base);
}

// Runs one command, taking its parameters from the ring in the order they were sent. Returns true
// when the next command may follow; the common exit at the end acknowledges it, while render and
// halting commands return false before that.
bool ZeldaUCode::RunCommand(u32 command, u16 sync, u16 extra)
{
  const bool light = (m_flags & kZeldaLightProtocol) != 0;
  switch (command)
  {
  case 0x00:
  case 0x0A:
  case 0x0B:
  case 0x0F:
    NOTICE_LOG_FMT(DSPHLE, "Received a NOP command: {}", command);
    break;
  case 0x01:
  {
    // Each word is read in its own statement because C++ does not fix the order in which call
    // arguments are evaluated.
    const u32 voice_base = ReadCommandWord();
    const u32 tables = ReadCommandWord();
    const u32 afc = ReadCommandWord();
    const u32 reverb = ReadCommandWord();
    LoadTables(extra, voice_base, tables, afc, reverb);
    break;
  }
  case 0x02:
  {
    const u32 left = ReadCommandWord();
    const u32 right = ReadCommandWord();
    if ((m_flags & kZeldaRenderCommandExtraParams) != 0)
    {
      // The extra words are read and dropped. Left in the ring, one with bit 31 set would be taken
      // for the next command.
      ReadCommandWord();
      ReadCommandWord();
    }
    // The low byte of the sync value is the frame count: 0x8204 asks for 4 frames.
    m_requested_frames = sync & 0xFF;
    m_renderer.SetOutputVolume(extra);
    m_renderer.SetOutputAddresses(left, right);
    m_current_frame = 0;
    m_current_voice = 0;
    // The light protocol acknowledges first and mixes only when a sync mail arrives. The count
    // fits in a byte, so the high byte used for the reply is zero and the mail is 0x80000062.
    if (light)
    {
      SendCommandAck(static_cast<u16>(m_requested_frames));
      m_mail_state = MailState::Rendering;
    }
    else
    {
      RenderAudio();
    }
    return false;
  }
  case 0x03:
    if (light)
    {
      PanicAlertFmt("Received a 03 command on light protocol.");
      return true;
    }
    break;
  case 0x04:
  case 0x05:
  case 0x06:
  case 0x07:
  case 0x08:
  case 0x09:
    NOTICE_LOG_FMT(DSPHLE, "Received a crashy command: {}", command);
    Halt();
    return false;
  case 0x0C:
    if ((m_flags & kZeldaGbaCryptoCommand) != 0)
    {
      ComputeGbaBootKey(m_dsphle.GetSystem().GetMemory(), ReadCommandWord());
    }
    else if ((m_flags & kZeldaCommand0CTwoParams) != 0)
    {
      const u32 first = ReadCommandWord();
      const u32 second = ReadCommandWord();
      NOTICE_LOG_FMT(DSPHLE, "Received an unhandled 0C command, params: {:08x} {:08x}", first,
                     second);
    }
    else
    {
      WARN_LOG_FMT(DSPHLE, "Received a NOP 0C command. Flags={:08x}", m_flags);
    }
    break;
  case 0x0D:
    if ((m_flags & kZeldaCommand0DIsNop) != 0)
      WARN_LOG_FMT(DSPHLE, "Received a 0D command which is NOP'd on this UCode.");
    else
      WARN_LOG_FMT(DSPHLE, "CMD0D: {:08x}", ReadCommandWord());
    break;
  case 0x0E:
    if ((m_flags & kZeldaMainMemoryAram) == 0)
      PanicAlertFmt("Setting base ARAM addr on non Wii DAC.");
    m_renderer.SetSampleMemoryBase(ReadCommandWord());
    break;
  default:
    NOTICE_LOG_FMT(DSPHLE, "Received a non-existing command ({}), halting.", command);
    Halt();
    return false;
  }
  SendCommandAck(sync);
  return true;
}

bool ZeldaUCode::VoiceEnabled(u32 voice) const
{
  // The enable words cover 4096 voices; a higher count from the guest leaves the rest off.
  if (voice / 16 >= kVoiceEnableWords)
    return false;
  // Voices are numbered from the top bit down: voice 17 is bit 0x4000 of word 1.
  return (m_voice_enable[voice / 16] & (0x8000 >> (voice % 16))) != 0;
}

// Mixes as far as the current voice limit allows, then returns with its position kept in members.
// A later sync mail raises the limit and calls this again to continue the same frame.
void ZeldaUCode::RenderAudio()
{
  if (!RenderingInProgress())
  {
    WARN_LOG_FMT(DSPHLE, "Trying to render audio while no rendering should be happening.");
    return;
  }
  const bool light = (m_flags & kZeldaLightProtocol) != 0;
  while (m_current_frame < m_requested_frames)
  {
    if (m_current_voice == 0)
      m_renderer.BeginFrame();
    while (m_current_voice < m_voices_per_frame)
    {
      // This voice's enable bits have not been received yet, so the frame stays open until the
      // next sync mail.
      if (m_current_voice >= m_sync_voice_limit)
        return;
      if (VoiceEnabled(m_current_voice))
      {
        // Voices go in groups with the next enabled ones this pass may still render.
        const u32 limit = std::min<u32>(m_voices_per_frame, m_sync_voice_limit);
        std::array<u16, kZeldaVoiceGroup> group;
        group[0] = static_cast<u16>(m_current_voice);
        size_t count = 1;
        u32 next = m_current_voice + 1;
        // Disabled voices are passed over, and the scan ends at the limit or when the group is
        // full. Either way, next is the first voice not yet looked at, so resuming there neither
        // repeats nor skips one.
        for (; next < limit && count < group.size(); ++next)
        {
          if (VoiceEnabled(next))
            group[count++] = static_cast<u16>(next);
        }
        m_renderer.MixVoices(std::span(group.data(), count));
        m_current_voice = next;
        continue;
      }
      ++m_current_voice;
    }
    if (!light)
    {
      m_mail_handler.QueueMail(kMailAck, true);
      // The low byte tells which frame is done, counting from zero: the third gives 0xF355FF02.
      m_mail_handler.QueueMail(kMailFrameDone | (m_current_frame & 0xFF), false);
    }
    m_renderer.EndFrame();
    ++m_current_frame;
    m_current_voice = 0;
    // A zero limit keeps the next frame from mixing voices with the enable bits of this one.
    m_sync_voice_limit = 0;
  }
  if (light)
  {
    m_mail_state = MailState::Waiting;
    return;
  }
  m_mail_handler.QueueMail(kMailRenderingDone, true);
  // Further commands wait until a continue or new-microcode task mail sets this again.
  m_commands_can_run = false;
}

// The order of these calls is the layout of the saved state, so moving, adding or removing one
// makes existing states unreadable.
void ZeldaUCode::DoState(PointerWrap& p)
{
  p.Do(m_flags);
  p.Do(m_mail_state);
  p.Do(m_expected_command_mails);
  p.Do(m_sync_voice_limit);
  p.Do(m_voice_enable);
  p.Do(m_second_sync_half);
  p.Do(m_command_buffer);
  p.Do(m_read_index);
  p.Do(m_write_index);
  p.Do(m_pending_commands);
  p.Do(m_commands_can_run);
  p.Do(m_requested_frames);
  p.Do(m_voices_per_frame);
  p.Do(m_current_frame);
  p.Do(m_current_voice);
  // A damaged state must not index past the ring.
  m_read_index %= kCommandRingSize;
  m_write_index %= kCommandRingSize;
  m_renderer.DoState(p);
  DoBaseState(p);
}
} // namespace DSP::HLE
