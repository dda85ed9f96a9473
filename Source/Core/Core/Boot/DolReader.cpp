/*
 * Turns the bytes of a DOL executable into section buffers and copies those into emulated RAM.
 * Both constructors leave the bytes with the base class and run Initialize once, which validates
 * them, fills the buffers and works out the Wii and ancast flags. LoadIntoMemory then works from
 * that stored state: it refuses an invalid file, hands an ancast image to LoadAncastIntoMemory,
 * and otherwise writes text sections before data sections.
 */
#include "Core/Boot/DolReader.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "Common/BigEndian.h"
#include "Common/Crypto/SHA1.h"
#include "Common/Logging/Log.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"

namespace
{
// A move to HID4 from any register: the mark of a Wii program.
constexpr u32 kMoveToHID4 = 0x7C13FBA6;
// Bits that hold the source register number. With r3 the instruction is 0x7C73FBA6; clearing these
// bits gives 0x7C13FBA6, so one compare covers all 32 registers.
constexpr u32 kMoveToHID4SourceMask = 0x03E00000;

constexpr u32 kAncastMagic = 0xEFA282D9;
constexpr u32 kAncastLoadAddress = 0x81330000;
constexpr u32 kAncastHeaderSize = 0x100;

} // namespace

DolReader::DolReader(const std::string& filename) : BootExecutableReader(filename)
{
  m_is_valid = Initialize();
}

DolReader::DolReader(std::vector<u8> buffer) : BootExecutableReader(std::move(buffer))
{
  m_is_valid = Initialize();
}

DolReader::~DolReader() = default;

bool DolReader::Initialize()
{
  using DiscIO::DolImage;
  if (!DolImage::Validate(m_bytes, DolImage::Policy::Boot))
    return false;
  // Parse's result is dereferenced unchecked, so the Validate test has to stay ahead of it.
  const DolImage image = *DolImage::Parse(m_bytes);
  m_dolheader = image.GetHeader();

  // Every slot exists even when the file leaves it unused, so a buffer's index matches its address
  // in the header and m_data_sections[0] can be read below without a check.
  m_text_sections.assign(kTextSections, {});
  m_data_sections.assign(kDataSections, {});
  for (const DolImage::Section& section : image.Sections())
  {
    // A data section may run past the end of the file; the rest reads as zero.
    std::vector<u8>& buffer = section.IsText() ? m_text_sections[section.KindIndex()]
                                               : m_data_sections[section.KindIndex()];
    const std::span<const u8> bytes = image.FileBytes(section);
    buffer.resize(section.size);
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
  }

  for (const std::vector<u8>& text : m_text_sections)
  {
    // Steps over whole words: a 10-byte section is read at 0 and 4, and its last two bytes are
    // ignored.
    for (size_t i = 0; i + 4 <= text.size() && !m_is_wii; i += 4)
      m_is_wii = (Common::GetBE32(text, i) & ~kMoveToHID4SourceMask) == kMoveToHID4;
    if (m_is_wii)
      break;
  }

  const std::vector<u8>& first_data = m_data_sections[0];
  // The size test comes first because it keeps the read of the magic, and later the fixed header
  // offsets in LoadAncastIntoMemory, inside the buffer.
  m_is_ancast = first_data.size() > kAncastHeaderSize &&
                m_dolheader.data_address[0] == kAncastLoadAddress &&
                Common::GetBE32(first_data, 0) == kAncastMagic;
  return true;
}

bool DolReader::LoadIntoMemory(Core::System& system, bool only_in_mem1) const
{
  if (!m_is_valid)
    return false;
  if (m_is_ancast)
    return LoadAncastIntoMemory(system);

  Memory::MemoryManager& memory = system.GetMemory();
  const u32 mem1_size = memory.GetRamSizeReal();
  // A skipped section also returns true. False means a section did not fit, and it ends the load
  // with earlier sections already written.
  const auto load = [&](const std::vector<u8>& section, u32 address)
  {
    if (section.empty())
      return true;
    if (only_in_mem1 && static_cast<u64>(address) + section.size() >= mem1_size)
      return true;
    if (CBoot::RAMBytesAt(system, address) < section.size())
    {
      ERROR_LOG_FMT(BOOT, "DOL section of {:#x} bytes at {:08x} lies outside RAM", section.size(),
                    address);
      return false;
    }
    memory.CopyToEmu(address, section.data(), section.size());
    return true;
  };

  for (size_t i = 0; i < kTextSections; ++i)
  {
    if (!load(m_text_sections[i], m_dolheader.text_address[i]))
      return false;
  }
  for (size_t i = 0; i < kDataSections; ++i)
  {
    if (!load(m_data_sections[i], m_dolheader.data_address[i]))
      return false;
  }
  return true;
}

bool DolReader::LoadAncastIntoMemory(Core::System&) const
{
  const std::vector<u8>& section = m_data_sections[0];
  const u32 header_block_size = Common::GetBE32(section, 0x08);
  if (header_block_size != 0x20)
  {
    ERROR_LOG_FMT(BOOT, "Ancast: Invalid header block size: 0x{:x}", header_block_size);
    return false;
  }
  const u32 signature_type = Common::GetBE32(section, 0x20);
  if (signature_type != 1)
  {
    ERROR_LOG_FMT(BOOT, "Ancast: Invalid signature type: 0x{:x}", signature_type);
    return false;
  }
  const u32 image_type = Common::GetBE32(section, 0xA4);
  if (image_type != 0x13)
  {
    ERROR_LOG_FMT(BOOT, "Ancast: Invalid image type: 0x{:x}", image_type);
    return false;
  }
  const u32 body_size = Common::GetBE32(section, 0xAC);
  // Widened before adding: a body size of 0xFFFFFFFF plus 0x100 would wrap to 0xFF in 32 bits and
  // pass.
  if (static_cast<u64>(body_size) + kAncastHeaderSize > section.size())
  {
    ERROR_LOG_FMT(BOOT, "Ancast: Invalid body size: 0x{:x}", body_size);
    return false;
  }
  const Common::SHA1::Digest digest =
      Common::SHA1::CalculateDigest(section.data() + kAncastHeaderSize, body_size);
  // The header stores the expected SHA-1 of the body at 0xB0; its 20 bytes end well before the
  // body starts at 0x100.
  if (!std::equal(digest.begin(), digest.end(), section.data() + 0xB0))
  {
    ERROR_LOG_FMT(BOOT, "Ancast: Body hash mismatch");
    return false;
  }
  const u32 console_type = Common::GetBE32(section, 0xA8);
  if (console_type != 1 && console_type != 2)
  {
    ERROR_LOG_FMT(BOOT, "Ancast: Invalid console type: 0x{:x}", console_type);
    return false;
  }
  // The body is encrypted under the console's boot keys, which this program does not have.
  ERROR_LOG_FMT(BOOT, "Ancast: the decryption keys for console type {} are not available",
                console_type);
  return false;
}
