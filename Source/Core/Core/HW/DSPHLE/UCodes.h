#pragma once

#include <memory>
#include <string_view>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace DSP::HLE
{
class DSPHLE;
class MailHandler;

// Reserved microcode numbers.
constexpr u32 kROMUCodeCRC = 0x00000000;
constexpr u32 kINITUCodeCRC = 0x00000001;
constexpr u32 kNoUCodeCRC = 0xFFFFFFFF;

// The parameters of a code upload, in the order of its ten boot mails.
struct UCodeBootParams
{
  u32 mram_dest_addr = 0;
  u16 mram_size = 0;
  u16 mram_dram_addr = 0;
  u32 iram_mram_addr = 0;
  u16 iram_size = 0;
  u16 iram_dest = 0;
  u16 iram_startpc = 0;
  u16 padding = 0;
  u32 dram_mram_addr = 0;
  u16 dram_size = 0;
  u16 dram_dest = 0;
};
static_assert(sizeof(UCodeBootParams) == 28);

// A native stand-in for one DSP program: it takes the CPU's mails and answers them.
class UCodeInterface
{
public:
  UCodeInterface(DSPHLE& dsphle, u32 crc);
  virtual ~UCodeInterface() = default;
  UCodeInterface(const UCodeInterface&) = delete;
  UCodeInterface& operator=(const UCodeInterface&) = delete;

  virtual void Initialize() = 0;
  virtual void HandleMail(u32 mail) = 0;
  virtual void Update() = 0;
  virtual void DoState(PointerWrap& p) = 0;

  u32 GetUCodeCRC() const { return m_crc; }
  bool TakeResumeFlag();

protected:
  // One boot mail of the next program; the tenth switches to it and may destroy this object.
  void PrepareBootUCode(u32 mail);
  // The 0xCDD1 mails of a program without a task protocol of its own: 0xCDD10001 starts an
  // upload, 0xCDD10002 goes back to the boot ROM's program (destroying this object), any other is
  // logged as unknown under `name`. False, and nothing done, for a mail without that prefix.
  bool HandleUploadOrResetMail(u32 mail, std::string_view name);
  void DoBaseState(PointerWrap& p);

  MailHandler& m_mail_handler;
  bool m_upload_setup_in_prog = false;
  DSPHLE& m_dsphle;
  u32 m_crc;

private:
  UCodeBootParams m_next_ucode{};
  u32 m_next_ucode_steps = 0;
  bool m_needs_resume_mail = false;
};

std::unique_ptr<UCodeInterface> UCodeFactory(u32 crc, DSPHLE& dsphle, bool wii);

// The hash of uploaded code, or nothing when its range is not guest memory.
bool HashGuestCode(DSPHLE& dsphle, u32 address, u32 length, u32* crc);
} // namespace DSP::HLE
