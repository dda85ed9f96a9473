// The state the console's boot ROM leaves behind, and the run of the disc's apploader.

#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/Boot/Boot.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/HLE/HLE.h"
#include "Core/HW/DVD/AMMediaboard.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/EXI/EXI_DeviceIPL.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "DiscIO/Enums.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "DiscIO/Wii/Formats.h"

namespace
{
// Puts the emulated console into the state its boot ROM would leave, then has the disc's own
// apploader load the game. RunEmulatedBS2 picks the GameCube or the Wii path. The GameCube path
// sets the CPU registers, low memory and the disc header before RunApploader, whose guest code
// runs on that state. RunApploader steps through the guest functions with RunGuestFunction, serves
// their read requests with DVDRead and leaves pc at the game's entry point. The Wii path checks
// the disc and boots an IOS, then reports failure.
constexpr u32 kApploaderHeader = 0x2450;
constexpr u32 kApploaderCode = 0x2460;
constexpr u32 kApploaderLoadAddress = 0x01200000;
constexpr u32 kReportFunction = 0x81300000;
constexpr u32 kBlr = 0x4E800020;
constexpr u32 kRfi = 0x4C000064;

bool IsNTSC(DiscIO::Region region)
{
  return region == DiscIO::Region::NTSC_J || region == DiscIO::Region::NTSC_U ||
         region == DiscIO::Region::NTSC_K;
}

// The limit counts instructions for a single function but calls for the read requests, so the text
// names no unit.
void FailApploader(const char* what, u64 limit)
{
  ERROR_LOG_FMT(BOOT, "The apploader's {} did not finish within {}", what, limit);
  PanicAlertFmtT(MASTER,
                 "The disc's apploader did not finish ({0} still running after {1}). The disc "
                 "image is probably corrupted.",
                 what, limit);
}
} // namespace

void CBoot::SetBootMSR(Core::System& system)
{
  // Or-ing keeps the bits already set. MSRUpdated has to follow because the register is changed
  // directly, and state derived from it would otherwise stay stale.
  system.GetPPCState().msr |= 0x00002032;
  system.GetPowerPC().MSRUpdated();
}

void CBoot::SetBootHID(PowerPC::PowerPCState& ppc_state, bool is_wii)
{
  if (is_wii)
  {
    ppc_state.spr[SPR_HID0] |= 0x0011C664;
    ppc_state.spr[SPR_HID2] |= 0xE0000000;
    ppc_state.spr[SPR_HID4] |= 0x83900000;
  }
  else
  {
    ppc_state.spr[SPR_HID0] |= 0x0011C464;
    ppc_state.spr[SPR_HID2] |= 0xE0000000;
  }
}

void CBoot::SetBootBATs(Core::System& system, bool is_wii)
{
  PowerPC::PowerPCState& ppc_state = system.GetPPCState();
  auto& spr = ppc_state.spr;
  // IBAT0 and DBAT0 get the same pair, so instruction fetches and data accesses agree on addresses
  // from 0x80000000, while the 0xC0000000 range is set up for data alone. The Wii pairs repeat
  // this pattern at 0x90000000 and 0xD0000000.
  spr[SPR_IBAT0U] = 0x80001FFF;
  spr[SPR_IBAT0L] = 0x00000002;
  spr[SPR_DBAT0U] = 0x80001FFF;
  spr[SPR_DBAT0L] = 0x00000002;
  spr[SPR_DBAT1U] = 0xC0001FFF;
  spr[SPR_DBAT1L] = 0x0000002A;
  if (is_wii)
  {
    spr[SPR_HID4] |= 0x02000000;
    spr[SPR_IBAT4U] = 0x90001FFF;
    spr[SPR_IBAT4L] = 0x10000002;
    spr[SPR_DBAT4U] = 0x90001FFF;
    spr[SPR_DBAT4L] = 0x10000002;
    spr[SPR_DBAT5U] = 0xD0001FFF;
    spr[SPR_DBAT5L] = 0x1000002A;
  }
  // The registers were written straight into the spr array, so the MMU must be told after the last
  // write, or translation would go on using the earlier mappings.
  system.GetMMU().DBATUpdated();
  system.GetMMU().IBATUpdated();
}

void CBoot::WriteGCLowMemory(Core::System& system, const Core::CPUThreadGuard& guard)
{
  using PowerPC::MMU;
  const Memory::MemoryManager& memory = system.GetMemory();
  // HostWrite takes the value first and the address second; swapped arguments would still compile.
  // The addresses are virtual, so SetBootMSR and SetBootBATs have to run before this function.
  MMU::HostWrite_U32(guard, 0x0D15EA5E, 0x80000020);
  MMU::HostWrite_U32(guard, memory.GetRamSizeReal(), 0x80000028);
  MMU::HostWrite_U32(guard, 0x10000006, 0x8000002C);
  MMU::HostWrite_U32(guard, IsNTSC(SConfig::GetInstance().m_region) ? 0 : 1, 0x800000CC);
  MMU::HostWrite_U32(guard, 0x01000000, 0x800000D0);
  MMU::HostWrite_U32(guard, 162000000, 0x800000F8);
  MMU::HostWrite_U32(guard, 486000000, 0x800000FC);
  // An rfi at these exception vectors sends the CPU straight back to the interrupted code until
  // the game installs its own handlers.
  MMU::HostWrite_U32(guard, kRfi, 0x80000300);
  MMU::HostWrite_U32(guard, kRfi, 0x80000800);
  MMU::HostWrite_U32(guard, kRfi, 0x80000C00);
  const u32 seconds = ExpansionInterface::CEXIIPL::GetEmulatedTime(
      system, ExpansionInterface::CEXIIPL::kGameCubeEpoch);
  // The factor is a quarter of the 162000000 written above and turns seconds into time base ticks.
  // Widening first matters: from 107 seconds on, the product (4333500000) no longer fits in 32
  // bits.
  MMU::HostWrite_U64(guard, u64{seconds} * 40500000, 0x800030D8);
}

bool CBoot::RunGuestFunction(Core::System& system, u32 address, u64 max_steps)
{
  PowerPC::PowerPCState& ppc_state = system.GetPPCState();
  ppc_state.pc = address;
  // A zero link register makes the function's final return jump to address 0, which ends the loop
  // below. The old pc and LR are not restored.
  ppc_state.spr[SPR_LR] = 0;
  for (u64 steps = 0; ppc_state.pc != 0; ++steps)
  {
    // The pc is tested before the step count, so a function that returns on exactly the last
    // allowed step still succeeds: with max_steps 3, the third step may reach address 0. An
    // address of 0 succeeds without running anything.
    if (steps == max_steps)
      return false;
    system.GetPowerPC().SingleStep();
  }
  return true;
}

bool CBoot::DVDRead(Core::System& system, const DiscIO::VolumeDisc& volume, u64 dvd_offset,
                    u32 output_address, u32 length, const DiscIO::Partition& partition)
{
  // The length comes from the disc: refuse a range that RAM cannot hold before allocating.
  if (RAMBytesAt(system, output_address) < length)
  {
    ERROR_LOG_FMT(BOOT, "Disc read of {} bytes to {:08x} does not fit in RAM", length,
                  output_address);
    return false;
  }
  // The data goes through a host buffer, so a failed disc read leaves guest RAM untouched.
  std::vector<u8> buffer(length);
  if (!volume.Read(dvd_offset, length, buffer.data(), partition))
    return false;
  system.GetMemory().CopyToEmu(output_address, buffer.data(), length);
  return true;
}

bool CBoot::ReadDiscIdToRAM(Core::System& system, const DiscIO::VolumeDisc& volume,
                            u32 output_address)
{
  std::vector<u8> buffer(0x20);
  if (!volume.Read(0, buffer.size(), buffer.data(), DiscIO::PARTITION_NONE))
    return false;
  system.GetMemory().CopyToEmu(output_address, buffer.data(), buffer.size());
  system.GetDVDInterface().ForceDrivePhase(DVD::DrivePhase::ReadyNoReads);
  return true;
}

bool CBoot::RunApploader(Core::System& system, const Core::CPUThreadGuard& guard, bool is_wii,
                         const DiscIO::VolumeDisc& volume,
                         const std::vector<DiscIO::Riivolution::Patch>& riivolution_patches)
{
  using PowerPC::MMU;
  const DiscIO::Partition partition = volume.GetGamePartition();
  const std::optional<u32> entry = volume.ReadSwapped<u32>(kApploaderHeader, partition);
  const std::optional<u32> code_size = volume.ReadSwapped<u32>(kApploaderHeader + 4, partition);
  const std::optional<u32> trailer_size = volume.ReadSwapped<u32>(kApploaderHeader + 8, partition);
  // An apploader without code, or larger than the RAM it is loaded into, is as broken as one
  // whose header cannot be read.
  const u64 room = RAMBytesAt(system, kApploaderLoadAddress);
  // The room check adds in 64 bits because a 32-bit sum can wrap: 0xFFFFFFF0 + 0x20 would look
  // like 0x10 bytes.
  if (!entry || !code_size || !trailer_size || *entry == 0xFFFFFFFF ||
      static_cast<u32>(*code_size + *trailer_size) == 0xFFFFFFFF || *code_size == 0 ||
      u64{*code_size} + *trailer_size > room)
  {
    ERROR_LOG_FMT(BOOT, "Invalid apploader. Your disc image is probably corrupted.");
    return false;
  }

  DVDRead(system, volume, kApploaderCode, kApploaderLoadAddress, *code_size + *trailer_size,
          partition);
  // Code compiled from whatever lay at these addresses before must be dropped, or the CPU could
  // run it in place of the apploader.
  system.GetJitInterface().ClearCache();

  PowerPC::PowerPCState& ppc_state = system.GetPPCState();
  const u32 base = is_wii ? 0x80004000 : 0x80003100;
  // The entry function gets three pointers and stores the addresses of init, main and close there,
  // so they can be read back only after it has returned.
  ppc_state.gpr[3] = base;
  ppc_state.gpr[4] = base + 4;
  ppc_state.gpr[5] = base + 8;
  if (!RunGuestFunction(system, *entry, kApploaderStepLimit))
  {
    FailApploader("entry function", kApploaderStepLimit);
    return false;
  }

  const u32 init = MMU::HostRead_U32(guard, base);
  const u32 main = MMU::HostRead_U32(guard, base + 4);
  const u32 close = MMU::HostRead_U32(guard, base + 8);

  // Init takes a report callback in r3. The address it gets holds a lone blr, so the guest call
  // returns at once, with the HLE hook attached to the same address. Every exit from here on has
  // to remove the hook, which is why failures go through the lambda below.
  MMU::HostWrite_U32(guard, kBlr, kReportFunction);
  HLE::Patch(system, kReportFunction, "AppLoaderReport");

  const auto fail = [&system](const char* what, u64 limit)
  {
    HLE::UnpatchByName(system, "AppLoaderReport");
    FailApploader(what, limit);
    return false;
  };

  ppc_state.gpr[3] = kReportFunction;
  if (!RunGuestFunction(system, init, kApploaderStepLimit))
    return fail("init function", kApploaderStepLimit);

  const auto run_main = [&]
  {
    // Main writes its next request through these pointers: RAM address, length and disc offset,
    // just past the blr word. They are set again for each call because guest code may change r3 to
    // r5, and r3 carries the result.
    ppc_state.gpr[3] = 0x81300004;
    ppc_state.gpr[4] = 0x81300008;
    ppc_state.gpr[5] = 0x8130000C;
    return RunGuestFunction(system, main, kApploaderStepLimit);
  };
  if (!run_main())
    return fail("main function", kApploaderStepLimit);

  // The first call is already made, so counting starts at 1. A nonzero r3 means a request is
  // waiting; with a limit of 10000, up to 9999 requests are served and the 10000th call has to
  // return 0.
  u32 calls = 1;
  while (ppc_state.gpr[3] != 0)
  {
    if (calls == kApploaderMainCallLimit)
      return fail("main function's read requests", kApploaderMainCallLimit);
    const u32 ram_address = MMU::HostRead_U32(guard, 0x81300004);
    const u32 length = MMU::HostRead_U32(guard, 0x81300008);
    const u32 word = MMU::HostRead_U32(guard, 0x8130000C);
    // Wii offsets count 4-byte words. The cast comes before the shift so that large ones survive:
    // 0x40000000 becomes 0x100000000 instead of 0.
    const u64 dvd_offset = is_wii ? u64{word} << 2 : u64{word};

    INFO_LOG_FMT(BOOT, "DVDRead: offset: {:08x}   memOffset: {:08x}   length: {}", dvd_offset,
                 ram_address, length);
    DVDRead(system, volume, dvd_offset, ram_address, length, partition);
    // Patching has to follow the read, which would overwrite it, and precede the next call of
    // main, which may use the loaded bytes.
    DiscIO::Riivolution::ApplyPatchesToLoadedRange(guard, riivolution_patches, ram_address, length);
    if (!run_main())
      return fail("main function", kApploaderStepLimit);
    ++calls;
  }

  if (!RunGuestFunction(system, close, kApploaderStepLimit))
    return fail("close function", kApploaderStepLimit);
  HLE::UnpatchByName(system, "AppLoaderReport");

  // A game whose entry point lies outside RAM would fault at its first instruction: a broken
  // executable, reported here rather than as a started game.
  const u32 entry_point = ppc_state.gpr[3];
  system.GetJitInterface().ClearCache();
  if (!MMU::HostIsInstructionRAMAddress(guard, entry_point))
  {
    ERROR_LOG_FMT(BOOT, "The apploader named an entry point outside RAM: {:08x}", entry_point);
    return false;
  }
  ppc_state.pc = entry_point;
  return true;
}

bool CBoot::EmulatedBS2_GC(Core::System& system, const Core::CPUThreadGuard& guard,
                           const DiscIO::VolumeDisc& volume,
                           const std::vector<DiscIO::Riivolution::Patch>& riivolution_patches)
{
  INFO_LOG_FMT(BOOT, "Faking GC BS2...");

  SetBootMSR(system);
  SetBootHID(system.GetPPCState(), false);
  SetBootBATs(system, false);
  WriteGCLowMemory(system, guard);

  // The header fills 0x00 to 0x1F and low memory was written from 0x20 up, so the two do not
  // overlap. Bytes 8 and 9, read below, belong to this header.
  if (!ReadDiscIdToRAM(system, volume, 0))
    ERROR_LOG_FMT(BOOT, "The disc header could not be read");

  // Disc streaming as the disc header asks for it; a buffer size of 0 means 10.
  Memory::MemoryManager& memory = system.GetMemory();
  if (memory.Read_U8(0x00000008) != 0)
  {
    const u8 size = memory.Read_U8(0x00000009);
    system.GetDVDInterface().ConfigureStreaming(true, size == 0 ? 10 : size);
  }
  else
  {
    system.GetDVDInterface().ConfigureStreaming(false, 0);
  }

  PowerPC::PowerPCState& ppc_state = system.GetPPCState();
  if (IsNTSC(SConfig::GetInstance().m_region))
  {
    // The apploader's functions use r1 as their stack pointer, so these registers must be set
    // before RunApploader.
    ppc_state.gpr[1] = 0x81566550;
    ppc_state.gpr[2] = 0x81465CC0;
    ppc_state.gpr[13] = 0x81465320;
  }
  else
  {
    ppc_state.gpr[1] = 0x815EDCA8;
    ppc_state.gpr[2] = 0x814B5B20;
    ppc_state.gpr[13] = 0x814B4FC0;
  }

  if (!RunApploader(system, guard, false, volume, riivolution_patches))
    return false;
  if (system.IsTriforce())
  {
    // The media board serves the game from its DIMM copy, with the command keys the apploader
    // left in low memory.
    AMMediaboard::SetDimmDisc(volume);
    AMMediaboard::SetCommandKeys(memory.Read_U32(0), memory.Read_U32(4), memory.Read_U32(8));
    AMMediaboard::SetFirmwareMode(false);
  }
  return true;
}

bool CBoot::EmulatedBS2_Wii(Core::System& system, const Core::CPUThreadGuard&,
                            const DiscIO::VolumeDisc& volume,
                            const std::vector<DiscIO::Riivolution::Patch>&)
{
  INFO_LOG_FMT(BOOT, "Faking Wii BS2...");
  if (volume.GetVolumeType() != DiscIO::Platform::WiiDisc)
    return false;
  const IOS::ES::TMDReader& tmd = volume.GetTMD(volume.GetGamePartition());
  if (!tmd.IsValid())
    return false;
  // The title's own IOS unless the user names another version.
  const int override_ios = Config::Get(Config::MAIN_OVERRIDE_BOOT_IOS);
  // A negative setting means no override. Otherwise the number becomes the low half of the title
  // ID: 36 gives 0x0000000100000024.
  const u64 ios_title_id =
      override_ios < 0 ? tmd.GetIOSId() : 0x0000000100000000 + static_cast<u64>(override_ios);
  IOS::HLE::EmulationKernel* ios = system.GetIOS();
  if (ios == nullptr || !ios->BootIOS(ios_title_id))
    return false;
  // The disc's title is verified and set up by the ES device, and read through "/dev/di",
  // which the Wii system software does not have yet.
  ERROR_LOG_FMT(BOOT, "Wii discs cannot boot: the Wii system software is not emulated");
  return false;
}

bool CBoot::RunEmulatedBS2(Core::System& system, const Core::CPUThreadGuard& guard, bool is_wii,
                           const DiscIO::VolumeDisc& volume,
                           const std::vector<DiscIO::Riivolution::Patch>& riivolution_patches)
{
  return is_wii ? EmulatedBS2_Wii(system, guard, volume, riivolution_patches)
                : EmulatedBS2_GC(system, guard, volume, riivolution_patches);
}

DiscIO::Region CBoot::RegionFromCountryCode(char country_code)
{
  // SetupWiiMemory passes the second character of the CODE setting: 'E' in LEH is PAL, 'U' in LU
  // is NTSC_U. Matching is case-sensitive, and an Unknown result counts there as a mismatch.
  switch (country_code)
  {
  case 'J':
  case 'T':
    return DiscIO::Region::NTSC_J;
  case 'B':
  case 'M':
  case 'R':
  case 'S':
  case 'U':
  case 'W':
    return DiscIO::Region::NTSC_U;
  case 'A':
  case 'E':
    return DiscIO::Region::PAL;
  case 'K':
    return DiscIO::Region::NTSC_K;
  default:
    return DiscIO::Region::Unknown;
  }
}
