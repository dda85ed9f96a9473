/*
 * Declares a serial device that decodes request frames and answers them from I/O port state, and
 * three boards built on it. The base owns framing, addressing, coin counts and the shared
 * commands. A derived board overrides only HandleCommand, which gets a cursor over the request and
 * the reply to append to, and returns a Result that says whether its code concerns one command or
 * the whole frame.
 */
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/HW/Triforce/SerialDevice.h"

namespace Triforce
{
class IOPorts;

// The JVS I/O board on the baseboard's JVS port: framed requests from the game (sync 0xE0,
// escape 0xD0, checksum) answered from the I/O ports' inputs.
class JVSIOBoard : public SerialDevice
{
public:
  static constexpr u8 SYNC = 0xE0;
  static constexpr u8 ESCAPE = 0xD0;
  static constexpr u8 BROADCAST = 0xFF;
  // Largest value the one-byte length can hold; it counts status, reports, data and checksum.
  static constexpr std::size_t MAX_PAYLOAD = 255;

  // Report concerns a single command, Status the whole frame. The same number means different
  // things in each: 2 is a parameter size error as a report and an unknown command as a status.
  enum class ResultKind
  {
    Report,
    Status,
  };
  struct Result
  {
    u8 code;
    ResultKind kind;
  };
  static constexpr Result Report(u8 code) { return {code, ResultKind::Report}; }
  static constexpr u8 REPORT_NORMAL = 1;
  static constexpr u8 REPORT_PARAMETER_SIZE = 2;
  static constexpr u8 REPORT_PARAMETER_DATA = 3;
  static constexpr u8 STATUS_NORMAL = 1;
  static constexpr u8 STATUS_UNKNOWN_COMMAND = 2;
  static constexpr u8 STATUS_CHECKSUM_ERROR = 3;

  // The request bytes of one frame, read from the front.
  class RequestCursor
  {
  public:
    explicit RequestCursor(std::span<const u8> bytes) : m_bytes(bytes) {}
    // Relies on the position never passing the end; beyond it the unsigned subtraction would wrap
    // to a huge count.
    std::size_t Remaining() const { return m_bytes.size() - m_position; }
    // Does no bounds check, so test Remaining() first; the same holds for Skip.
    u8 Read() { return m_bytes[m_position++]; }
    std::span<const u8> Rest() const { return m_bytes.subspan(m_position); }
    void Skip(std::size_t count) { m_position += count; }

  private:
    // A view of the payload local to Update, so a cursor must not be kept after the frame is
    // handled.
    std::span<const u8> m_bytes;
    std::size_t m_position = 0;
  };

  explicit JVSIOBoard(IOPorts* io_ports);
  ~JVSIOBoard() override;

  void Update() override;
  void DoState(PointerWrap& p) override;

  u8 GetNodeAddress() const { return m_node_address; }
  // Unchecked: slot must be 0 or 1.
  u16 GetCoinCounter(std::size_t slot) const { return m_coin_counters[slot]; }

protected:
  // An override handles its own codes and passes the others to the base.
  virtual Result HandleCommand(u8 command, RequestCursor& request, std::vector<u8>& response);
  // The kinds' shared commands: the identification text and the feature table.
  Result Identify(std::string_view text, std::vector<u8>& response) const;
  Result FeatureCheck(std::span<const u8> features, std::vector<u8>& response) const;

  // Not owned; the ports must outlive the board.
  IOPorts* m_io_ports;

private:
  void UpdateCoins();
  void ProcessBroadcastFrame(RequestCursor& request);
  void ProcessCommandFrame(RequestCursor& request);
  void SendFrame(std::span<const u8> frame);

  // 0 until an address is assigned, and again after a reset.
  u8 m_node_address = 0;
  // Last reply, unescaped and without sync byte, kept for a retransmit request.
  std::vector<u8> m_response;
  std::array<u16, 2> m_coin_counters{};
  // Flags seen by the previous Update, needed to tell a new coin from a flag still set.
  std::array<u8, 2> m_previous_coin_flags{};
};

// Differs from the base in the identification text and feature table alone.
class SegaJVSIOBoard final : public JVSIOBoard
{
public:
  using JVSIOBoard::JVSIOBoard;

protected:
  Result HandleCommand(u8 command, RequestCursor& request, std::vector<u8>& response) override;
};

class SegaIOControlBoard final : public JVSIOBoard
{
public:
  using JVSIOBoard::JVSIOBoard;

protected:
  Result HandleCommand(u8 command, RequestCursor& request, std::vector<u8>& response) override;
};

// The one board here with a command of its own, 0x70, besides the identity commands.
class NamcoFCA1IOBoard final : public JVSIOBoard
{
public:
  using JVSIOBoard::JVSIOBoard;

protected:
  Result HandleCommand(u8 command, RequestCursor& request, std::vector<u8>& response) override;
};
} // namespace Triforce
