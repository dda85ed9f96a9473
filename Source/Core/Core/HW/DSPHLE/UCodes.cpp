/*
 * Holds what the microcode objects share and picks the object for a given program. The guest's
 * uploaded code is never run here: its bytes are hashed, and UCodeFactory maps the hash to a
 * native class. PrepareBootUCode gathers the ten mails of an upload and then has the DSPHLE
 * switch, which can destroy the object it runs in. The flags and partial parameters of an upload
 * are part of the saved state.
 */
#include "Core/HW/DSPHLE/UCodes.h"

#include <algorithm>
#include <array>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/Math/Hash.h"
#include "Common/MsgHandler.h"
#include "Core/Config/MainSettings.h"
#include "Core/DSP/DSPCodeUtil.h"
#include "Core/HW/DSPHLE/AESndUCode.h"
#include "Core/HW/DSPHLE/ASndUCode.h"
#include "Core/HW/DSPHLE/AXUCode.h"
#include "Core/HW/DSPHLE/AXWiiUCode.h"
#include "Core/HW/DSPHLE/CARDUCode.h"
#include "Core/HW/DSPHLE/DSPHLE.h"
#include "Core/HW/DSPHLE/GBAUCode.h"
#include "Core/HW/DSPHLE/INITUCode.h"
#include "Core/HW/DSPHLE/ROMUCode.h"
#include "Core/HW/DSPHLE/ZeldaUCode.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"

namespace DSP::HLE
{
namespace
{
constexpr u32 kCARDUCodeCRC = 0x65D6CC6F;
constexpr u32 kGBAUCodeCRC = 0xDD7E72D5;
constexpr std::array<u32, 6> kAXCRCs = {0x07F88145, 0x3389A79E, 0x3AD3B7AC,
                                        0x3DAF59B9, 0x4E8A8B21, 0xE2136399};
constexpr std::array<u32, 8> kAXWiiCRCs = {0x2EA36CE6, 0x347112BA, 0x4CC52064, 0x5EF56DA3,
                                           0x7699AF32, 0xADBC06BD, 0xD9C4BF34, 0xFA450138};

template <size_t N> bool Listed(const std::array<u32, N>& list, u32 crc)
{
  return std::find(list.begin(), list.end(), crc) != list.end();
}
} // namespace

UCodeInterface::UCodeInterface(DSPHLE& dsphle, u32 crc)
    : m_mail_handler(dsphle.AccessMailHandler()), m_dsphle(dsphle), m_crc(crc)
{
}

// Reading the flag clears it, so a program that was set aside and brought back sees it once per
// upload it started.
bool UCodeInterface::TakeResumeFlag()
{
  const bool flag = m_needs_resume_mail;
  m_needs_resume_mail = false;
  return flag;
}

bool HashGuestCode(DSPHLE& dsphle, u32 address, u32 length, u32* crc)
{
  // The whole range is checked, not just its start. On failure the caller's crc is left as it was.
  const u8* code = dsphle.GetSystem().GetMemory().GetPointerForRange(address, length);
  if (code == nullptr)
  {
    ERROR_LOG_FMT(DSPHLE, "DSP code at {:08x} ({:#x} bytes) is not in guest memory; not switching",
                  address, length);
    return false;
  }
  *crc = Common::HashRotateXor(code, length);
  if (Config::Get(Config::MAIN_DUMP_UCODE))
    DSP::DumpMicrocode(code, length, *crc);
  return true;
}

bool UCodeInterface::HandleUploadOrResetMail(u32 mail, std::string_view name)
{
  constexpr u32 kMailNewUCode = 0xCDD10001;
  constexpr u32 kMailReset = 0xCDD10002;
  // Only the high half is compared, so 0xCDD10007 is also claimed here and logged as unknown.
  if ((mail & 0xFFFF0000) != 0xCDD10000)
    return false;
  // The switch to the boot ROM's program destroys this object, so the lines after that call touch
  // no members.
  if (mail == kMailNewUCode)
    m_upload_setup_in_prog = true;
  else if (mail == kMailReset)
    m_dsphle.ReplaceUCode(kROMUCodeCRC);
  else
    WARN_LOG_FMT(DSPHLE, "{} - unknown 0xcdd1 command: {:08x}", name, mail);
  return true;
}

void UCodeInterface::PrepareBootUCode(u32 mail)
{
  const u16 low = static_cast<u16>(mail);
  // Addresses take the whole mail; sizes and DSP-side addresses keep only the low 16 bits. For
  // example, the fourth mail, step 3, is the address of the code and the fifth its size.
  switch (m_next_ucode_steps)
  {
  case 0:
    m_next_ucode.mram_dest_addr = mail;
    break;
  case 1:
    m_next_ucode.mram_size = low;
    break;
  case 2:
    m_next_ucode.mram_dram_addr = low;
    break;
  case 3:
    m_next_ucode.iram_mram_addr = mail;
    break;
  case 4:
    m_next_ucode.iram_size = low;
    break;
  case 5:
    m_next_ucode.iram_dest = low;
    break;
  case 6:
    m_next_ucode.iram_startpc = low;
    break;
  case 7:
    m_next_ucode.dram_mram_addr = mail;
    break;
  case 8:
    m_next_ucode.dram_size = low;
    break;
  case 9:
    m_next_ucode.dram_dest = low;
    break;
  default:
    break;
  }
  ++m_next_ucode_steps;
  if (m_next_ucode_steps < 10)
    return;

  // All upload state is settled before the switch, because this object may be set aside and later
  // resumed. It then starts with a count of 0, handles ordinary mails again and still has the
  // resume flag set.
  m_next_ucode_steps = 0;
  m_needs_resume_mail = true;
  m_upload_setup_in_prog = false;

  u32 crc = 0;
  // With code outside guest memory the upload ends and this program stays current. The ten mails
  // would have to be sent again.
  if (!HashGuestCode(m_dsphle, m_next_ucode.iram_mram_addr, m_next_ucode.iram_size, &crc))
    return;
  if (m_next_ucode.mram_size != 0)
    WARN_LOG_FMT(DSPHLE, "Trying to boot new ucode with DRAM download - not implemented");
  if (m_next_ucode.dram_size != 0)
    WARN_LOG_FMT(DSPHLE, "Trying to boot new ucode with DRAM upload - not implemented");
  // This object may be gone after the switch.
  m_dsphle.SwitchToUploadedUCode(crc);
}

void UCodeInterface::DoBaseState(PointerWrap& p)
{
  // Saved in the middle of an upload, these fields let it go on with the next of the ten mails.
  p.Do(m_upload_setup_in_prog);
  p.DoPOD(m_next_ucode);
  p.Do(m_next_ucode_steps);
  p.Do(m_needs_resume_mail);
}

std::unique_ptr<UCodeInterface> UCodeFactory(u32 crc, DSPHLE& dsphle, bool wii)
{
  // The reserved numbers and the card and GBA programs have exact matches. The lists and lookups
  // after the switch are tried in turn, and the first match wins.
  switch (crc)
  {
  case kROMUCodeCRC:
    INFO_LOG_FMT(DSPHLE, "Switching to ROM ucode");
    return std::make_unique<ROMUCode>(dsphle, crc);
  case kINITUCodeCRC:
    INFO_LOG_FMT(DSPHLE, "Switching to INIT ucode");
    return std::make_unique<INITUCode>(dsphle, crc);
  case kCARDUCodeCRC:
    INFO_LOG_FMT(DSPHLE, "Switching to CARD ucode");
    return std::make_unique<CARDUCode>(dsphle, crc);
  case kGBAUCodeCRC:
    INFO_LOG_FMT(DSPHLE, "Switching to GBA ucode");
    return std::make_unique<GBAUCode>(dsphle, crc);
  // Null means no microcode; callers test for it before use.
  case kNoUCodeCRC:
    return nullptr;
  default:
    break;
  }
  if (Listed(kAXCRCs, crc))
  {
    INFO_LOG_FMT(DSPHLE, "CRC {:08x}: AX ucode chosen", crc);
    return std::make_unique<AXUCode>(dsphle, crc);
  }
  if (Listed(kAXWiiCRCs, crc))
  {
    INFO_LOG_FMT(DSPHLE, "CRC {:08x}: Wii - AXWii chosen", crc);
    return std::make_unique<AXWiiUCode>(dsphle, crc);
  }
  // Only the lookup's success matters here; the flags it fills in are dropped.
  if (u32 flags = 0; LookUpZeldaFlags(crc, &flags))
  {
    INFO_LOG_FMT(DSPHLE, "CRC {:08x}: Zelda ucode chosen", crc);
    return std::make_unique<ZeldaUCode>(dsphle, crc);
  }
  if (IsAESndCRC(crc))
  {
    INFO_LOG_FMT(DSPHLE, "CRC {:08x}: AESnd chosen (Homebrew)", crc);
    return std::make_unique<AESndUCode>(dsphle, crc);
  }
  if (IsASndCRC(crc))
  {
    INFO_LOG_FMT(DSPHLE, "CRC {:08x}: ASnd chosen (Homebrew)", crc);
    return std::make_unique<ASndUCode>(dsphle, crc);
  }
  // An unknown program still gets an object, AXWii on a Wii and AX otherwise. It keeps the unknown
  // crc, so saved states and a return from a side program still find it by that number.
  if (wii)
  {
    PanicAlertFmt("{}", fmt::format(fmt::runtime(Common::TranslateString(
                                        "This title might be incompatible with DSP HLE emulation. "
                                        "Try using LLE if this is homebrew.\n\nUnknown ucode (CRC "
                                        "= {0:08x}) - forcing AXWii.")),
                                    crc));
    return std::make_unique<AXWiiUCode>(dsphle, crc);
  }
  PanicAlertFmt("{}", fmt::format(fmt::runtime(Common::TranslateString(
                                      "This title might be incompatible with DSP HLE emulation. "
                                      "Try using LLE if this is homebrew.\n\nDSPHLE: Unknown ucode "
                                      "(CRC = {0:08x}) - forcing AX.")),
                                  crc));
  return std::make_unique<AXUCode>(dsphle, crc);
}
} // namespace DSP::HLE
