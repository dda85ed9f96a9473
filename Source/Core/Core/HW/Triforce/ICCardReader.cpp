/*
 * Emulates a reader of IC cards on a serial line: requests collect in the receive buffer, and each
 * complete frame is checked, run and answered with a frame. Update finds the frame, RunCommand
 * works on the cards and fills in a status and reply bytes, and SendReply packs them. The sender
 * learns a card's id, selects the card to get a session number, and names that session in later
 * reads and writes. Card contents live in memory, and changed ranges are copied to one file per
 * card. A countdown started by an eject keeps the slot empty for a while.
 */
#include "Core/HW/Triforce/ICCardReader.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Common/BigEndian.h"
#include "Common/ChunkFile.h"
#include "Common/FileSystem/DirectIOFile.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Core/ConfigManager.h"
#include "Core/HW/DVD/AMMediaboard.h"

namespace Triforce
{
namespace
{
constexpr u8 REPLY_LEAD = 0x10;
constexpr u16 STATUS_ERROR = 0x80;
// The high byte marks a value as a session and the low byte is the card's index, so the second
// card gets 0x2301.
constexpr u16 SESSION_BASE = 0x2300;

// Bytes 32 to 39, the card's header, can not be written by commands.
constexpr std::size_t READ_ONLY_BEGIN = 32;
constexpr std::size_t READ_ONLY_END = 40;

// Updates after an eject before a card may be put on, and while the reader reports ejecting.
constexpr u8 EJECT_UPDATES = 120;
constexpr u8 EJECTING_ABOVE = 60;

// Lead byte, command, two length bytes and the check byte.
constexpr std::size_t FRAME_OVERHEAD = 5;

// The card files name a card after the first by one letter from 'b' on: a savestate with more
// cards than letters is damaged.
constexpr std::size_t MAX_CARDS = 26;

// Slot index 0 gives "slot1" for its first card and "slot1b" for its second. The game ID is part
// of the name, so the same slot holds different cards for different games.
std::string GetCardPath(u8 slot_index, std::size_t card_index)
{
  std::string slot_name = fmt::format("slot{}", slot_index + 1);
  if (card_index > 0)
    slot_name += static_cast<char>('a' + card_index);
  return fmt::format("{}tricard_{}_{}.bin", File::GetUserPath(File::D_TRIUSER_IDX),
                     SConfig::GetInstance().GetGameID(), slot_name);
}
} // namespace

// The result points into the card's own data, so it is valid only as long as the card and shows
// later writes.
std::span<const u8> ICCard::ReadData(u32 page, u32 count) const
{
  // Passes while page + count is at most 256: page 255 with count 1 gives 2048, below 2056, but
  // with count 2 it gives exactly 2056 and fails. The sum is taken in 64 bits so that a large
  // count can not wrap around.
  if ((u64{page} + count) * PAGE_SIZE >= DATA_SIZE + PAGE_SIZE)
  {
    WARN_LOG_FMT(SI_CARD, "ReadData: Attempt to read beyond end of card.");
    return {};
  }
  return std::span<const u8>(data).subspan(page * PAGE_SIZE, count * PAGE_SIZE);
}

bool ICCard::WriteData(u32 page, std::span<const u8> bytes)
{
  const std::size_t position = std::size_t{page} * PAGE_SIZE;
  // Refuses any overlap with the header, not just a start inside it. One page at page 3 ends at
  // byte 32 and passes, while two pages from there end at 40 and fail before anything is copied.
  if (position < READ_ONLY_END && position + bytes.size() > READ_ONLY_BEGIN)
  {
    WARN_LOG_FMT(SI_CARD, "WriteData: Read-only page.");
    return false;
  }
  if (position + bytes.size() > DATA_SIZE)
  {
    WARN_LOG_FMT(SI_CARD, "WriteData: Attempt to write beyond end of card.");
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(position));
  FlushData(position, bytes.size());
  return true;
}

// Writes only the given range, at the same offset in the file as in memory. A failure is logged
// and the change stays in memory.
void ICCard::FlushData(std::size_t position, std::size_t length) const
{
  File::CreateFullPath(path);
  const File::DirectIOFile file(path, File::DirectAccess::WriteOnly,
                                File::DirectOpenMode::OpenOrCreate);
  if (!file.IsOpen() || !file.OffsetWrite(position, data.data() + position, length))
    ERROR_LOG_FMT(SI_CARD, "FlushData: Failed to write to: {}", path);
}

// Fills the card from its file, or sets up a new card when there is no file or it can not be read.
void ICCard::LoadCardFile()
{
  const bool exists = File::Exists(path);
  if (exists)
  {
    const File::DirectIOFile file(path, File::DirectAccess::ReadOnly,
                                  File::DirectOpenMode::OpenExisting);
    const u64 size = file.IsOpen() ? file.GetSize() : 0;
    if (size > DATA_SIZE)
      WARN_LOG_FMT(SI_CARD, "Unexpected size of {} for file: {}", size, path);
    // A short file is normal, as a new card's file holds just its first 48 bytes. The bytes it
    // lacks keep the zeros the card was constructed with.
    const std::size_t count = static_cast<std::size_t>(std::min<u64>(size, DATA_SIZE));
    if (file.IsOpen() && file.OffsetRead(0, data.data(), count))
    {
      INFO_LOG_FMT(SI_CARD, "Loaded {} bytes from file: {}", count, path);
      return;
    }
    ERROR_LOG_FMT(SI_CARD, "Failed to read from file: {}", path);
  }

  NOTICE_LOG_FMT(SI_CARD, "Creating new IC Card data.");
  // Clears whatever a failed read may have left, and must come before InitCardData, which reads
  // bytes 36 to 39.
  data.fill(0);
  InitCardData();
  data[40] = 0xFF;
  data[41] = 0xFF;
  // A file that exists but could not be read may still be recovered by its owner: the new card
  // lives in memory only until a command writes to it.
  if (exists)
    return;
  // Covers the header and the page after it, bytes 32 to 47, which include the two 0xFF bytes set
  // above.
  FlushData(READ_ONLY_BEGIN, 16);
}

void ICCard::InitCardData()
{
  data[32] = 0x95;
  data[33] = 0x71;
  switch (AMMediaboard::GetGameType())
  {
  case 6:
  case 7:
    data[34] = 0x44;
    data[35] = 0x00;
    break;
  case 8:
    data[34] = 0x76;
    data[35] = 0x50;
    break;
  case 9:
  {
    data[34] = 0x26;
    data[35] = 0x40;
    u32 sum = 0;
    // Adds up the eight hex digits of bytes 36 to 39 and puts the sum modulo 10 in the low digit
    // of byte 35. A byte 0x12 adds 1 + 2 = 3. On a zeroed card the sum is 0 and byte 35 stays
    // 0x40.
    for (std::size_t i = 36; i < 40; ++i)
      sum += (data[i] >> 4) + (data[i] & 0x0F);
    data[35] |= static_cast<u8>(sum % 10);
    break;
  }
  default:
    break;
  }
}

ICCardReader::ICCardReader(u8 slot_index) : m_slot_index(slot_index) {}

ICCardReader::~ICCardReader() = default;

// Builds an empty card without touching its file. Path and id both follow from slot and index, so
// a savestate needs neither the path nor the file to rebuild the card.
std::unique_ptr<ICCard> ICCardReader::MakeCard(std::size_t index) const
{
  auto card = std::make_unique<ICCard>();
  card->path = GetCardPath(m_slot_index, index);
  // The last two bytes hold slot and index, which keeps ids distinct within a reader, as
  // SelectCard needs.
  card->id = {0x00, 0x00, 0x54, 0x4D, 0x50, 0x00, m_slot_index, static_cast<u8>(index)};
  return card;
}

// Does nothing if a card is already in. The eject countdown is not looked at here, so callers ask
// CanInsertCard first.
void ICCardReader::InsertCard()
{
  if (HasCard())
    return;
  NOTICE_LOG_FMT(SI_CARD, "InsertCard");
  m_cards.push_back(MakeCard(0));
  m_cards.back()->LoadCardFile();
}

// Dropping the cards loses no data that was flushed, since commands write their changes out as
// they make them. With no card in, the countdown is not started again.
void ICCardReader::EjectCard()
{
  if (!HasCard())
    return;
  NOTICE_LOG_FMT(SI_CARD, "EjectCard");
  m_cards.clear();
  m_eject_countdown = EJECT_UPDATES;
  m_insert_check_count = 0;
}

bool ICCardReader::HasCard() const
{
  return !m_cards.empty();
}

// With the countdown starting at 120, this holds for the values 120 down to 61, the first half of
// the wait.
bool ICCardReader::IsEjecting() const
{
  return m_eject_countdown > EJECTING_ABOVE;
}

bool ICCardReader::CanInsertCard() const
{
  return !HasCard() && m_eject_countdown == 0;
}

// Handles at most one frame per call. Anything after it stays in the buffer for the next call.
void ICCardReader::Update()
{
  // Comes before the early returns so that the countdown also runs while no request is waiting.
  if (m_eject_countdown != 0)
    --m_eject_countdown;

  // The length field ends at the fourth byte, so the frame size is unknown before that. A request
  // without payload is 5 bytes long, one with 8 payload bytes is 13.
  if (m_receive_buffer.size() < 4)
    return;
  const std::size_t length = Common::GetBE16(&m_receive_buffer[2]);
  const std::size_t frame_size = length + FRAME_OVERHEAD;
  if (m_receive_buffer.size() < frame_size)
    return;

  // The check byte is the XOR of the bytes before it, so XOR over the whole frame gives 0 when it
  // arrived intact.
  u8 check = 0;
  for (std::size_t i = 0; i < frame_size; ++i)
    check ^= m_receive_buffer[i];
  if (check != 0)
  {
    ERROR_LOG_FMT(SI_CARD, "Bad checksum!");
    // The length itself may be damaged, so only one byte is dropped and the next call tries again
    // from the following one.
    ConsumeReceivedBytes(1);
    return;
  }

  // The payload is a view of the receive buffer, not a copy. The frame may therefore be consumed
  // only after the command has run.
  Request request{
      m_receive_buffer[1], std::span<const u8>(m_receive_buffer).subspan(4, length), 0, {}};
  // Any other command breaks the run of InsertChecks that GetInsertCheckCount reports.
  if (request.command != 0x20)
    m_insert_check_count = 0;
  RunCommand(request);
  SendReply(request);
  ConsumeReceivedBytes(frame_size);
}

// Guards the indexing in RunCommand: a short payload sets the error status and returns false,
// while extra bytes are logged and otherwise ignored.
bool ICCardReader::CheckPayloadSize(Request& request, std::size_t size) const
{
  if (request.payload.size() < size)
  {
    ERROR_LOG_FMT(SI_CARD, "Undersized payload size {} for command: {:02x}", request.payload.size(),
                  request.command);
    request.status = STATUS_ERROR;
    return false;
  }
  if (request.payload.size() > size)
  {
    WARN_LOG_FMT(SI_CARD, "Oversized payload size {} for command: {:02x}", request.payload.size(),
                 request.command);
  }
  return true;
}

// On a wrong high byte or an index without a card this sets the error status itself, so callers
// just stop on null. With one card in, 0x2300 is found and 0x2301 is not.
ICCard* ICCardReader::GetCardBySession(Request& request, u16 session)
{
  const std::size_t index = session & 0xFF;
  if ((session >> 8) == (SESSION_BASE >> 8) && index < m_cards.size())
    return m_cards[index].get();
  ERROR_LOG_FMT(SI_CARD, "Unexpected card session: {:04x}", session);
  request.status = STATUS_ERROR;
  return nullptr;
}

// Carries out one request, leaving its result in status and reply. The status starts at 0, so a
// branch sets it only to report something else. The be16 helper does no bounds check, so each
// branch checks the payload size before using it.
void ICCardReader::RunCommand(Request& request)
{
  const std::span<const u8> p = request.payload;
  const auto be16 = [&p](std::size_t offset) { return Common::GetBE16(&p[offset]); };
  const auto not_halted = [](const auto& card) { return !card->halted; };

  switch (request.command)
  {
  case 0x10:
    INFO_LOG_FMT(SI_CARD, "GetStatus");
    if (CheckPayloadSize(request, 0))
      request.status = m_field_on ? 0x30 : 0x20;
    break;
  case 0x11:
    if (CheckPayloadSize(request, 8))
      INFO_LOG_FMT(SI_CARD, "SetBaudrate: {:02x}", fmt::join(p, " "));
    break;
  case 0x14:
    INFO_LOG_FMT(SI_CARD, "FieldOn");
    if (CheckPayloadSize(request, 0))
      m_field_on = true;
    break;
  case 0x15:
    INFO_LOG_FMT(SI_CARD, "FieldOff");
    if (CheckPayloadSize(request, 0))
    {
      m_field_on = false;
      // Turning the field off wakes the halted cards, so that they answer InsertCheck and
      // AntiCollision again.
      for (const auto& card : m_cards)
        card->halted = false;
    }
    break;
  case 0x16:
    NOTICE_LOG_FMT(SI_CARD, "EjectCard");
    if (CheckPayloadSize(request, 0))
      EjectCard();
    break;
  case 0x20:
    if (!CheckPayloadSize(request, 8))
      break;
    INFO_LOG_FMT(SI_CARD, "InsertCheck: {}", be16(0));
    // True for an empty slot as well as for one with only halted cards. The count stops at 255
    // instead of wrapping to 0.
    if (std::none_of(m_cards.begin(), m_cards.end(), not_halted))
      request.status = STATUS_ERROR;
    else if (m_insert_check_count != 255)
      ++m_insert_check_count;
    break;
  case 0x21:
  {
    if (!CheckPayloadSize(request, 16))
      break;
    INFO_LOG_FMT(SI_CARD, "AntiCollision: unk0:{:04x} unk1:{:02x}", be16(0),
                 fmt::join(p.subspan(2, 8), " "));
    // Halted cards are passed over, which lets the sender list several: with two cards the first
    // answer is card 0 with status 1, and after HaltCard on it the next is card 1 with status 0.
    const auto first = std::find_if(m_cards.begin(), m_cards.end(), not_halted);
    if (first == m_cards.end())
    {
      request.status = STATUS_ERROR;
      break;
    }
    request.reply.assign((*first)->id.begin(), (*first)->id.end());
    request.status = std::count_if(m_cards.begin(), m_cards.end(), not_halted) > 1 ? 1 : 0;
    break;
  }
  case 0x22:
  {
    if (!CheckPayloadSize(request, 8))
      break;
    INFO_LOG_FMT(SI_CARD, "SelectCard: {:02x}", fmt::join(p.first(8), " "));
    // Compares all eight id bytes and ignores the halted flag, so a halted card can still be
    // selected.
    const auto card =
        std::find_if(m_cards.begin(), m_cards.end(),
                     [&p](const auto& candidate)
                     { return std::equal(candidate->id.begin(), candidate->id.end(), p.begin()); });
    if (card == m_cards.end())
    {
      WARN_LOG_FMT(SI_CARD, "SelectCard: Unexpected Card ID.");
      request.status = STATUS_ERROR;
      break;
    }
    // The session fills the first two of eight reply bytes and the rest stay 0. The third card
    // answers 0x2302.
    request.reply.assign(8, 0);
    Common::PutBE16(request.reply.data(),
                    static_cast<u16>(SESSION_BASE + (card - m_cards.begin())));
    break;
  }
  case 0x24:
  case 0x33:
  {
    if (!CheckPayloadSize(request, 8))
      break;
    INFO_LOG_FMT(SI_CARD, "ReadPage: session:{:04x} page:{}", be16(0), p[3]);
    const ICCard* card = GetCardBySession(request, be16(0));
    if (!card)
      break;
    // The page is one byte, at most 255, so a single page lies within the card.
    const std::span<const u8> bytes = card->ReadData(p[3], 1);
    if (bytes.empty())
      request.status = STATUS_ERROR;
    request.reply.assign(bytes.begin(), bytes.end());
    break;
  }
  case 0x25:
  {
    if (!CheckPayloadSize(request, 16))
      break;
    INFO_LOG_FMT(SI_CARD, "WritePage: session:{:04x} unk:{} page:{}", be16(0), be16(2), p[5]);
    ICCard* card = GetCardBySession(request, be16(0));
    // Here the page number is at offset 5 and its eight bytes at 6 to 13, unlike the reads, which
    // take the page from offset 3.
    if (card && !card->WriteData(p[5], p.subspan(6, 8)))
      request.status = STATUS_ERROR;
    break;
  }
  case 0x26:
  {
    if (!CheckPayloadSize(request, 8))
      break;
    const u32 page = p[3];
    const u16 amount = be16(4);
    INFO_LOG_FMT(SI_CARD, "DecreaseUseCount: session:{:04x}, page:{} amount:{}", be16(0), page,
                 amount);
    ICCard* card = GetCardBySession(request, be16(0));
    if (!card)
      break;
    // The count is the first two bytes of the page, big-endian. Page 255 starts at byte 2040, so
    // they lie within the card.
    const std::size_t position = page * ICCard::PAGE_SIZE;
    const u16 old_count = Common::GetBE16(&card->data[position]);
    // Stops at 0 instead of wrapping: 3 minus 5 gives 0, 10 minus 4 gives 6.
    const u16 new_count = old_count > amount ? static_cast<u16>(old_count - amount) : 0;
    NOTICE_LOG_FMT(SI_CARD, "DecreaseUseCount: {} -> {}", old_count, new_count);
    Common::PutBE16(&card->data[position], new_count);
    card->FlushData(position, 2);
    request.reply.assign(8, 0);
    Common::PutBE16(request.reply.data(), new_count);
    break;
  }
  case 0x27:
  {
    if (!CheckPayloadSize(request, 8))
      break;
    INFO_LOG_FMT(SI_CARD, "HaltCard: session:{:04x}", be16(0));
    if (ICCard* card = GetCardBySession(request, be16(0)))
      card->halted = true;
    break;
  }
  case 0x34:
  {
    if (!CheckPayloadSize(request, 8))
      break;
    INFO_LOG_FMT(SI_CARD, "ReadPages: session:{:04x} page:{} page_count:{}", be16(0), p[3],
                 be16(4));
    const ICCard* card = GetCardBySession(request, be16(0));
    if (!card)
      break;
    // A count of 0 also yields an empty span and so the error status, as does page 250 with count
    // 10, which ends past page 256.
    const std::span<const u8> bytes = card->ReadData(p[3], be16(4));
    if (bytes.empty())
      request.status = STATUS_ERROR;
    request.reply.assign(bytes.begin(), bytes.end());
    break;
  }
  case 0x35:
  {
    if (p.size() < 8)
    {
      ERROR_LOG_FMT(SI_CARD, "WritePages: Undersized payload size: {}", p.size());
      break;
    }
    const u16 count = be16(4);
    INFO_LOG_FMT(SI_CARD, "WritePages: session:{:04x} page:{} page_count:{}", be16(0), p[3], count);
    ICCard* card = GetCardBySession(request, be16(0));
    // The count had to be read before the full size could be checked. Three pages need 3 * 8 + 8 =
    // 32 payload bytes, of which 6 to 29 are the data.
    if (!card || !CheckPayloadSize(request, ICCard::PAGE_SIZE * count + 8))
      break;
    if (!card->WriteData(p[3], p.subspan(6, ICCard::PAGE_SIZE * count)))
      request.status = STATUS_ERROR;
    break;
  }
  default:
    ERROR_LOG_FMT(SI_CARD, "Unknown command: {:02x}", request.command);
    break;
  }
}

// Packs lead byte, command, length, status, reply bytes and check byte into one frame.
void ICCardReader::SendReply(const Request& request)
{
  std::vector<u8> frame(6);
  frame[0] = REPLY_LEAD;
  frame[1] = request.command;
  // The length covers the two status bytes too: an 8-byte reply gives 10, in a frame of 15 bytes.
  Common::PutBE16(&frame[2], static_cast<u16>(request.reply.size() + 2));
  Common::PutBE16(&frame[4], request.status);
  frame.insert(frame.end(), request.reply.begin(), request.reply.end());
  u8 check = 0;
  for (const u8 byte : frame)
    check ^= byte;
  frame.push_back(check);
  QueueSendBytes(frame);
}

// Replaces all cards by blank ones with the right paths and ids. DoState then fills in their
// contents.
void ICCardReader::ResizeCards(std::size_t count)
{
  m_cards.clear();
  for (std::size_t index = 0; index < count; ++index)
    m_cards.push_back(MakeCard(index));
}

// Reading and writing run through the same calls, so their order is the savestate layout. The card
// count goes first because it decides how many cards follow.
void ICCardReader::DoState(PointerWrap& p)
{
  SerialDevice::DoState(p);

  u8 count = static_cast<u8>(m_cards.size());
  p.Do(count);
  if (p.IsReadMode() && count != m_cards.size())
  {
    if (count > MAX_CARDS)
    {
      // Leaves read mode before any card is created for the damaged count.
      p.SetMeasureMode();
      return;
    }
    ResizeCards(count);
  }
  for (const auto& card : m_cards)
  {
    p.Do(card->data);
    p.Do(card->id);
    p.Do(card->halted);
  }
  p.Do(m_field_on);
  p.Do(m_eject_countdown);
  p.Do(m_insert_check_count);
}
} // namespace Triforce
