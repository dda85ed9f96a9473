/*
 * Loads Action Replay codes from the ini files, keeps the enabled ones in a list and interprets
 * their lines against the emulated memory. ParseCodeLine sorts the text into plain and enciphered
 * lines, LoadCodes gathers them into codes, activation copies the enabled ones, and RunActiveCodes
 * passes each to ExecuteCode and drops those that fail. ExecuteCode works as a small state
 * machine: a line can make it skip later lines or take the next line as operands. The active and
 * synced lists are shared, and the functions that use them hold one mutex.
 */
#include "Core/ActionReplay.h"

#include <bit>
#include <mutex>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/Formats/IniFile.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"
#include "Core/ARDecrypt.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/Debugger/PPCDebugInterface.h"
#include "Core/PatchEngine.h"
#include "Core/PowerPC/MMU.h"

namespace ActionReplay
{
namespace
{
using PowerPC::MMU;

// The data word of an end-if line, whose address word is zero. Met outside a skip, it decodes as
// zero code 2 (0x40000000 >> 29), which does nothing here.
constexpr u32 kEndIfLine = 0x40000000;
// Skip counts of a failed conditional: to the next end-if line, or the rest of the code.
constexpr int kSkipToEndIf = -2;
// Both markers are negative, which keeps them apart from the positive counts of lines still to
// skip.
constexpr int kSkipAll = -3;

// Guards both lists. RunActiveCodes holds it for the whole run and it is not recursive, so nothing
// called from there may take it again.
std::mutex s_lock;
std::vector<CheatCode> s_active_codes;
// Enabled codes set aside until ActivateSyncedCodes copies them over the active list.
std::vector<CheatCode> s_synced_codes;
// Borrowed from whoever calls ExecuteCode, to name the code in alerts. It must not outlive the
// element it points to.
const CheatCode* s_current_code = nullptr;
// Set at the end of a run and cleared by ActivateLocked, so the line-by-line log covers the first
// run after such an activation and not every later one.
bool s_disable_logging = false;

// The fields of an address word.
struct AddressWord
{
  explicit AddressWord(u32 word) : word(word) {}
  // The low 25 bits are an offset from 0x80000000. For example, 0x0A123456 splits into address
  // 0x80123456, size 1, type 1 and subtype 0.
  u32 GCAddress() const { return 0x80000000u | (word & 0x01FFFFFF); }
  // 0, 1 and 2 mean 8, 16 and 32 bits; the meaning of 3 depends on the command.
  u32 Size() const { return (word >> 25) & 3; }
  u32 Type() const { return (word >> 27) & 7; }
  u32 Subtype() const { return (word >> 30) & 3; }
  u32 word;
};

template <typename... Args> void Log(fmt::format_string<Args...> format, Args&&... args)
{
  if (!s_disable_logging)
  {
    Common::Log::GenericLogFormatted(Common::Log::LogLevel::LINFO,
                                     Common::Log::LogType::ACTIONREPLAY, __FILE__, __LINE__, format,
                                     std::forward<Args>(args)...);
  }
}

// Translates before formatting, so that the lookup sees the text with its placeholders. The format
// is thus known only at run time, and the compiler cannot match it to the arguments as it does for
// Log.
template <typename... Args> void Alert(const char* format, const Args&... args)
{
  const std::string translated = Common::TranslateString(format);
  Common::MsgAlertFmtImpl(false, Common::MsgType::Warning, Common::Log::LogType::ACTIONREPLAY,
                          __FILE__, __LINE__, translated, fmt::make_format_args(args...));
}

std::string CurrentName()
{
  return s_current_code != nullptr ? s_current_code->name : std::string();
}

// Keeps out what std::stoul would accept as well, such as a sign, a 0x prefix or trailing text.
// Eight digits also cannot exceed 32 bits.
bool IsHexWord(std::string_view field)
{
  return field.size() == 8 &&
         field.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Stores the low `size` bytes of the value, most significant first: 0x1234 with size 2 becomes 12
// 34. Higher bits are dropped, which Add relies on for wrapping.
void Write(const Core::CPUThreadGuard& guard, u32 address, u32 value, u32 size)
{
  std::vector<u8> bytes(size);
  for (u32 i = 0; i < size; ++i)
    bytes[i] = static_cast<u8>(value >> (8 * (size - 1 - i)));
  ApplyMemoryPatch(guard, bytes, address, true);
}

u32 Read(const Core::CPUThreadGuard& guard, u32 address, u32 size)
{
  switch (size)
  {
  case 1:
    return MMU::HostRead_U8(guard, address);
  case 2:
    return MMU::HostRead_U16(guard, address);
  default:
    return MMU::HostRead_U32(guard, address);
  }
}

void LogNormalCode(const char* what, const AddressWord& addr)
{
  Log("{}", what);
  Log("Hardware Address: {:08x}", addr.GCAddress());
  Log("Size: {:08x}", addr.Size());
}

// Indexed by the size field. There is no entry for 3, so that size has to be ruled out before the
// lookup.
constexpr std::array<const char*, 3> kWriteNames = {"8-bit Write", "16-bit Write", "32-bit Write"};

// For 8 and 16 bits the data word holds the value in its low part and the number of extra repeats
// above it. With size 1, data 0x00030064 writes 0x0064 four times, at offsets 0, 2, 4 and 6. Sizes
// 2 and 3 write the whole data word once.
bool WriteAndFill(const Core::CPUThreadGuard& guard, const AddressWord& addr, u32 data)
{
  const u32 address = addr.GCAddress();
  LogNormalCode("Doing Ram Write And Fill", addr);
  switch (addr.Size())
  {
  case 0:
  case 1:
  {
    const u32 size = addr.Size() + 1;
    const u32 count = (data >> (size == 1 ? 8 : 16)) + 1;
    const u32 value = data & (size == 1 ? 0xFF : 0xFFFF);
    Log("{}", kWriteNames[addr.Size()]);
    Log("--------");
    for (u32 i = 0; i < count; ++i)
    {
      Write(guard, address + i * size, value, size);
      Log("Wrote {:08x} to address {:08x}", value, address + i * size);
    }
    Log("--------");
    break;
  }
  default:
    Log("32-bit Write");
    Log("--------");
    Write(guard, address, data, 4);
    Log("Wrote {:08x} to address {:08x}", data, address);
    Log("--------");
    break;
  }
  return true;
}

// Writes through the pointer stored at the address. For 8 and 16 bits the upper part of the data
// is an offset counted in elements: with size 1, 0x0003ABCD writes 0xABCD at pointer + 6. A 32-bit
// write needs the whole data word for its value, so it has no offset.
bool WriteToPointer(const Core::CPUThreadGuard& guard, const AddressWord& addr, u32 data)
{
  const u32 address = addr.GCAddress();
  const u32 pointer = MMU::HostRead_U32(guard, address);
  LogNormalCode("Doing Write To Pointer", addr);
  switch (addr.Size())
  {
  case 0:
  case 1:
  {
    const u32 size = addr.Size() + 1;
    const u32 value = data & (size == 1 ? 0xFF : 0xFFFF);
    const u32 offset = (data >> (size == 1 ? 8 : 16)) * size;
    Log("{}", size == 1 ? "Write 8-bit to pointer" : "Write 16-bit to pointer");
    Log("--------");
    Write(guard, pointer + offset, value, size);
    Log("Pointer: {:08x}", pointer);
    Log("Byte: {:08x}", value);
    Log("Offset: {:08x}", offset);
    Log("--------");
    break;
  }
  default:
    Log("Write 32-bit to pointer");
    Log("--------");
    Write(guard, pointer, data, 4);
    Log("Wrote {:08x} to address {:08x}", data, pointer);
    Log("--------");
    break;
  }
  return true;
}

// Adds the data to the value in memory, wrapping at the chosen width: 0xFF plus 2 in 8 bits leaves
// 0x01. Size 3 selects a floating-point add.
bool Add(const Core::CPUThreadGuard& guard, const AddressWord& addr, u32 data)
{
  const u32 address = addr.GCAddress();
  LogNormalCode("Doing Add Code", addr);
  switch (addr.Size())
  {
  case 0:
    Log("8-bit Add");
    Log("--------");
    Write(guard, address, MMU::HostRead_U8(guard, address) + data, 1);
    Log("Wrote {:02x} to address {:08x}", MMU::HostRead_U8(guard, address), address);
    break;
  case 1:
    Log("16-bit Add");
    Log("--------");
    Write(guard, address, MMU::HostRead_U16(guard, address) + data, 2);
    Log("Wrote {:04x} to address {:08x}", MMU::HostRead_U16(guard, address), address);
    break;
  case 2:
    Log("32-bit Add");
    Log("--------");
    Write(guard, address, MMU::HostRead_U32(guard, address) + data, 4);
    Log("Wrote {:08x} to address {:08x}", MMU::HostRead_U32(guard, address), address);
    break;
  default:
  {
    Log("32-bit floating Add");
    Log("--------");
    const u32 old = MMU::HostRead_U32(guard, address);
    // The memory word is taken as a float's bit pattern, but the data word as a whole number:
    // 0x3F800000 (1.0) plus data 2 gives 3.0, stored as 0x40400000.
    const float sum = std::bit_cast<float>(old) + static_cast<float>(data);
    const u32 result = std::bit_cast<u32>(sum);
    Write(guard, address, result, 4);
    Log("Old Value {:08x}", old);
    Log("Increment {:08x}", data);
    Log("New value {:08x}", result);
    break;
  }
  }
  Log("--------");
  return true;
}

// Second line of a fill and slide. The remembered data word of the zero code is read as an address
// word giving start and size, while this line's address word is the first value to write and its
// data word holds the steps and the count.
bool FillAndSlide(const Core::CPUThreadGuard& guard, u32 remembered, const CodeLine& line)
{
  const AddressWord start(remembered);
  u32 address = start.GCAddress();
  const u32 size = start.Size();
  u32 value = line.address_word;
  const u32 count = (line.data >> 16) & 0xFF;
  // Both steps are signed, so a fill can run downwards or count down; 0xFF as the value step means
  // -1. Adding them as u32 wraps to the right result.
  const s32 address_step = static_cast<s16>(line.data & 0xFFFF);
  const s32 value_step = static_cast<s8>(line.data >> 24);
  Log("Current Hardware Address: {:08x}", address);
  Log("Size: {:08x}", size);
  Log("Write Num: {:08x}", count);
  Log("Address Increment: {}", address_step);
  Log("Value Increment: {}", value_step);
  // Has to come before the name lookup and the loop, which would treat 3 as a 32-bit write.
  // ExecuteCode sends that size to MemoryCopy instead.
  if (size == 3)
  {
    Log("Bad Size");
    Alert("Action Replay Error: Invalid size ({0:08x} : address = {1:08x}) in Fill and Slide ({2})",
          size, start.GCAddress(), CurrentName());
    return false;
  }
  Log("{}", kWriteNames[size]);
  Log("--------");
  for (u32 i = 0; i < count; ++i)
  {
    switch (size)
    {
    case 0:
      Write(guard, address, value & 0xFF, 1);
      address += static_cast<u32>(address_step);
      value += static_cast<u32>(value_step);
      Log("Write {:08x} to address {:08x}", value & 0xFF, address);
      break;
    case 1:
      Write(guard, address, value & 0xFFFF, 2);
      Log("Write {:08x} to address {:08x}", value & 0xFFFF, address);
      // The address step counts elements, not bytes. With data 0x01030002 and size 1, three values
      // V, V + 1 and V + 2 go to offsets 0, 4 and 8.
      address += static_cast<u32>(address_step * 2);
      value += static_cast<u32>(value_step);
      break;
    default:
      Write(guard, address, value, 4);
      Log("Write {:08x} to address {:08x}", value, address);
      address += static_cast<u32>(address_step * 4);
      value += static_cast<u32>(value_step);
      break;
    }
    Log("Value Update: {:08x}", value);
    Log("Current Hardware Address Update: {:08x}", address);
  }
  Log("--------");
  return true;
}

// Second line of a memory copy: the remembered word gives the destination and this line's address
// word the source.
bool MemoryCopy(const Core::CPUThreadGuard& guard, u32 remembered, const CodeLine& line)
{
  // Clears the two size bits that marked the zero code as a copy: 0x86003000 becomes 0x80003000.
  u32 destination = remembered & ~0x06000000u;
  u32 source = 0x80000000u | (line.address_word & 0x01FFFFFF);
  const u32 count = line.data & 0xFF;
  Log("Dest Address: {:08x}", destination);
  Log("Src Address: {:08x}", source);
  Log("Size: {:08x}", count);
  if ((line.data & 0x00FF0000) != 0)
  {
    Log("Bad Value");
    Alert("Action Replay Error: Invalid value ({0:08x}) in Memory Copy ({1})", line.data & ~0x7FFFu,
          CurrentName());
    return false;
  }
  if ((line.data >> 24) == 0)
  {
    Log("Memory Copy Without Pointers Support");
  }
  else
  {
    Log("Memory Copy With Pointers Support");
    // A nonzero top byte means both addresses hold pointers, so each is replaced by the word
    // stored there before the copy starts.
    destination = MMU::HostRead_U32(guard, destination);
    source = MMU::HostRead_U32(guard, source);
    Log("Resolved Dest Address to: {:08x}", destination);
    Log("Resolved Src Address to: {:08x}", source);
  }
  Log("--------");
  for (u32 i = 0; i < count; ++i)
  {
    const u8 byte = MMU::HostRead_U8(guard, source + i);
    Write(guard, destination + i, byte, 1);
    Log("Wrote {:08x} to address {:08x}", byte, destination + i);
  }
  Log("--------");
  return true;
}

constexpr std::array<const char*, 8> kCompareNames = {
    "",
    "Type 1: If Equal",
    "Type 2: If Not Equal",
    "Type 3: If Less Than (Signed)",
    "Type 4: If Greater Than (Signed)",
    "Type 5: If Less Than (Unsigned)",
    "Type 6: If Greater Than (Unsigned)",
    "Type 7: If And",
};

// Compares memory with the data word and, if the test fails, sets skip_count for ExecuteCode. A
// passing test leaves the count alone, so the next line runs.
bool Conditional(const Core::CPUThreadGuard& guard, const AddressWord& addr, u32 data,
                 int& skip_count)
{
  const u32 address = addr.GCAddress();
  Log("Size: {:08x}", addr.Size());
  Log("Hardware Address: {:08x}", address);
  const u32 bytes = addr.Size() == 0 ? 1 : addr.Size() == 1 ? 2 : 4;
  const u32 value = Read(guard, address, bytes);
  // Data bits above the compared width are dropped; otherwise a narrow value could never equal a
  // data word that has them set.
  const u32 operand = bytes == 1 ? data & 0xFF : bytes == 2 ? data & 0xFFFF : data;
  Log("{}", kCompareNames[addr.Type()]);
  bool result = false;
  switch (addr.Type())
  {
  case 1:
    result = value == operand;
    break;
  case 2:
    result = value != operand;
    break;
  case 3:
    result = static_cast<s32>(value) < static_cast<s32>(operand);
    break;
  case 4:
    result = static_cast<s32>(value) > static_cast<s32>(operand);
    break;
  case 5:
    result = value < operand;
    break;
  case 6:
    result = value > operand;
    break;
  default:
    result = (value & operand) != 0;
    break;
  }
  if (!result)
  {
    // Indexed by the subtype: skip one line, two lines, up to the end-if line, or all the rest.
    constexpr std::array<int, 4> kSkips = {1, 2, kSkipToEndIf, kSkipAll};
    skip_count = kSkips[addr.Subtype()];
  }
  // A failed test is a normal outcome. Returning false would make RunActiveCodes remove the code
  // for good.
  return true;
}
} // namespace

// Accepts two words of eight hex digits as a plain line, or groups of 4, 4 and 5 characters joined
// by dashes as an enciphered one, returned without the dashes. The enciphered characters are not
// checked here; LettersToWords does that.
ParsedLine ParseCodeLine(std::string_view line)
{
  const std::vector<std::string> words = Common::SplitString(line, ' ');
  if (words.size() == 2 && IsHexWord(words[0]) && IsHexWord(words[1]))
  {
    return CodeLine{static_cast<u32>(std::stoul(words[0], nullptr, 16)),
                    static_cast<u32>(std::stoul(words[1], nullptr, 16))};
  }
  const std::vector<std::string> groups = Common::SplitString(line, '-');
  if (groups.size() == 3 && groups[0].size() == 4 && groups[1].size() == 4 && groups[2].size() == 5)
  {
    return EncryptedLine(groups[0] + groups[1] + groups[2]);
  }
  return InvalidLine{};
}

// Reads the default file first and the local one second into a single list, so default codes come
// first. A line starting with $ names the code that the following lines belong to.
std::vector<CheatCode> LoadCodes(const Common::IniFile& default_ini,
                                 const Common::IniFile& local_ini)
{
  std::vector<CheatCode> codes;
  for (const Common::IniFile* ini : {&default_ini, &local_ini})
  {
    const bool is_local = ini == &local_ini;
    CheatCode current;
    std::vector<std::string> encrypted;
    // Deciphers the lines gathered so far as one block, since their checksum spans them all. The
    // code is listed even if deciphering added no lines, so its name is not lost.
    const auto flush_encrypted = [&]
    {
      if (encrypted.empty())
        return;
      DecryptCodeLines(encrypted, current.lines);
      codes.push_back(current);
      current.lines.clear();
      encrypted.clear();
    };

    std::vector<std::string> lines;
    ini->GetLines("ActionReplay", &lines);
    for (const std::string& line : lines)
    {
      if (line.empty())
        continue;
      if (line[0] == '$')
      {
        // Plain lines are stored before the enciphered ones are flushed, so a name that has both
        // yields two codes here.
        if (!current.lines.empty())
        {
          codes.push_back(current);
          current.lines.clear();
        }
        flush_encrypted();
        current.name = line.substr(1);
        current.user_defined = is_local;
        continue;
      }
      const ParsedLine parsed = ParseCodeLine(line);
      if (const CodeLine* plain = std::get_if<CodeLine>(&parsed))
        current.lines.push_back(*plain);
      else if (const EncryptedLine* cipher = std::get_if<EncryptedLine>(&parsed))
        encrypted.push_back(*cipher);
      else
        Alert("Action Replay Error: invalid AR code line: {0}", line);
    }
    if (!current.lines.empty())
      codes.push_back(current);
    flush_encrypted();

    PatchEngine::ApplyEnabledLists(*ini, "ActionReplay", codes);
    if (!is_local)
    {
      // Taken before the local file is read, so it records the default file's choice and not the
      // user's.
      for (CheatCode& code : codes)
        code.enabled_by_default = code.enabled;
    }
  }
  return codes;
}

namespace
{
// Under the code lock.
void ActivateLocked(const std::vector<CheatCode>& codes)
{
  s_disable_logging = false;
  s_active_codes.clear();
  for (const CheatCode& code : codes)
  {
    if (code.enabled)
      s_active_codes.push_back(code);
  }
  s_active_codes.shrink_to_fit();
}
} // namespace

// With cheats off the previous list stays as it is, which has no effect because RunActiveCodes
// tests the setting too.
void ActivateCodes(const std::vector<CheatCode>& codes)
{
  if (!Config::Get(Config::MAIN_ENABLE_CHEATS))
    return;
  std::lock_guard lock(s_lock);
  ActivateLocked(codes);
}

void LoadAndActivateCodes(const Common::IniFile& default_ini, const Common::IniFile& local_ini)
{
  ActivateCodes(LoadCodes(default_ini, local_ini));
}

// Returns a copy of the list now in force. With cheats off that is the earlier list, not the codes
// passed in.
std::vector<CheatCode> SetActiveCodesAndList(const std::vector<CheatCode>& codes)
{
  std::lock_guard lock(s_lock);
  if (Config::Get(Config::MAIN_ENABLE_CHEATS))
    ActivateLocked(codes);
  s_active_codes.shrink_to_fit();
  return s_active_codes;
}

// Reports 0 while cheats are off, even if the list still holds codes.
size_t CountActiveCodes()
{
  if (!Config::Get(Config::MAIN_ENABLE_CHEATS))
    return 0;
  std::lock_guard lock(s_lock);
  return s_active_codes.size();
}

// Keeps only the enabled codes and leaves the active list alone until ActivateSyncedCodes is
// called.
void StoreSyncedCodes(const std::vector<CheatCode>& codes)
{
  std::lock_guard lock(s_lock);
  s_synced_codes.clear();
  s_synced_codes.reserve(codes.size());
  for (const CheatCode& code : codes)
  {
    if (code.enabled)
      s_synced_codes.push_back(code);
  }
  s_synced_codes.shrink_to_fit();
}

void ActivateSyncedCodes()
{
  std::lock_guard lock(s_lock);
  s_active_codes = s_synced_codes;
}

// Runs each active code once under the lock. A code that fails is removed, so its alert does not
// come up again on the next run.
void RunActiveCodes(const Core::CPUThreadGuard& guard)
{
  if (!Config::Get(Config::MAIN_ENABLE_CHEATS))
    return;
  std::lock_guard lock(s_lock);
  // Failures are only noted during the loop and erased afterwards, because erasing at once would
  // shift the codes still to be visited.
  std::vector<bool> failed(s_active_codes.size());
  for (size_t i = 0; i < s_active_codes.size(); ++i)
  {
    failed[i] = !ExecuteCode(guard, s_active_codes[i]);
    Log("\n");
  }
  size_t index = 0;
  // The index is captured by reference, so it keeps counting even if the algorithm copies the
  // predicate.
  std::erase_if(s_active_codes, [&](const CheatCode&) { return failed[index++]; });
  // Erasing may have moved or destroyed the code this points to.
  s_current_code = nullptr;
  s_disable_logging = true;
}

// Interprets a code line by line. False means an unsupported or invalid line, with earlier writes
// left in place; true covers a normal end, an end-of-codes line and a skipped remainder.
bool ExecuteCode(const Core::CPUThreadGuard& guard, const CheatCode& code)
{
  s_current_code = &code;
  Log("Code Name: {}", code.name);
  Log("Number of codes: {}", code.lines.size());

  int skip_count = 0;
  bool fill_and_slide = false;
  bool memory_copy = false;
  // Data word of the zero code that began a two-line command, needed when its second line arrives.
  u32 remembered = 0;
  for (const CodeLine& line : code.lines)
  {
    const u32 a = line.address_word;
    const u32 d = line.data;
    // Counts lines, not commands: skipping one line that starts a two-line command still leaves
    // its second line to run as an ordinary one.
    if (skip_count > 0)
    {
      Log("Line skipped");
      --skip_count;
      continue;
    }
    if (skip_count == kSkipAll)
    {
      Log("All Lines skipped");
      return true;
    }
    if (skip_count == kSkipToEndIf)
    {
      Log("Line skipped");
      // The first end-if line ends the skip, so conditionals do not nest. The line itself is
      // consumed here.
      if (a == 0 && d == kEndIfLine)
        skip_count = 0;
      continue;
    }

    Log("--- Running Code: {:08x} {:08x} ---", a, d);
    // Pending operand lines are taken before any decoding, because their first word is a value or
    // source address and could look like a zero code or a reserved range.
    if (fill_and_slide)
    {
      fill_and_slide = false;
      Log("Doing Fill And Slide");
      if (!FillAndSlide(guard, remembered, line))
        return false;
      continue;
    }
    if (memory_copy)
    {
      memory_copy = false;
      Log("Doing Memory Copy");
      if (!MemoryCopy(guard, remembered, line))
        return false;
      continue;
    }
    if (a >= 0x2000 && a <= 0x2FFF)
    {
      constexpr const char* kSelfModify =
          "This action replay simulator does not support codes that modify Action Replay itself.";
      Log("{}", kSelfModify);
      Alert(kSelfModify);
      return false;
    }
    if (a == 0)
    {
      // The top three bits select the zero code.
      const u32 zcode = d >> 29;
      Log("Doing Zero Code {:08x}", zcode);
      switch (zcode)
      {
      case 0:
        Log("ZCode: End Of Codes");
        return true;
      case 2:
        Log("ZCode: Normal execution of codes, set register 1BB4 to 0 (zcode not supported)");
        break;
      case 3:
        Log("ZCode: Executes all codes in the same row, Set register 1BB4 to 1 (zcode not "
            "supported)");
        Alert("Zero 3 code not supported");
        return false;
      case 4:
        // These are the size bits of an address word. 3 is no fill size, so it marks a copy:
        // 0x86003000 starts a copy and 0x82003000 a 16-bit fill.
        if (((d >> 25) & 3) == 3)
        {
          Log("ZCode: Memory Copy");
          memory_copy = true;
        }
        else
        {
          Log("ZCode: Fill And Slide");
          fill_and_slide = true;
        }
        remembered = d;
        break;
      default:
        Log("ZCode: Unknown");
        Alert("Zero code unknown to Orvex: {0:08x}", zcode);
        return false;
      }
      continue;
    }

    const AddressWord addr(a);
    Log("Doing Normal Code {:08x}", addr.Type());
    Log("Subtype: {:08x}", addr.Subtype());
    bool ok = true;
    // Type 0 writes to memory, with the subtype choosing how; the other seven types are
    // comparisons.
    if (addr.Type() == 0)
    {
      switch (addr.Subtype())
      {
      case 0:
        ok = WriteAndFill(guard, addr, d);
        break;
      case 1:
        ok = WriteToPointer(guard, addr, d);
        break;
      case 2:
        ok = Add(guard, addr, d);
        break;
      default:
        Log("Doing Master Code And Write to CCXXXXXX (ncode not supported)");
        Alert("Action Replay Error: Master Code and Write To CCXXXXXX not implemented ({0})\n"
              "Master codes are not needed. Do not use master codes.",
              CurrentName());
        ok = false;
        break;
      }
    }
    else
    {
      Log("This Normal Code is a Conditional Code");
      ok = Conditional(guard, addr, d, skip_count);
    }
    if (!ok)
      return false;
  }
  return true;
}
} // namespace ActionReplay
