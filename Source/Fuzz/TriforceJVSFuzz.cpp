// The JVS-IO boards over their byte stream: the first byte picks the kind, the rest are polls of
// JVS bytes; the board's state survives a save and load.
#include <memory>
#include <numeric>

#include "Core/HW/Triforce/IOPorts.h"
#include "Core/HW/Triforce/JVSIOBoard.h"
#include "TriforceSerial.h"

namespace
{
std::unique_ptr<Triforce::JVSIOBoard> MakeBoard(u8 kind, Triforce::IOPorts* ports)
{
  // The modulo maps each byte value to a board: 0, 3 and 6 give the first, 1 and 4 the second, 2
  // and 5 the third.
  switch (kind % 3)
  {
  case 0:
    return std::make_unique<Triforce::SegaJVSIOBoard>(ports);
  case 1:
    return std::make_unique<Triforce::SegaIOControlBoard>(ports);
  default:
    return std::make_unique<Triforce::NamcoFCA1IOBoard>(ports);
  }
}

Fuzz::Bytes Request(u8 dest, Fuzz::Bytes payload)
{
  // The count covers the payload and the checksum after it, hence the + 1. The checksum adds up
  // everything but the leading 0xE0, modulo 256: for dest 0x01 and payload 0x2F the frame is E0 01
  // 02 2F 32.
  Fuzz::Bytes frame{0xE0, dest, static_cast<u8>(payload.size() + 1)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(static_cast<u8>(std::accumulate(frame.begin() + 1, frame.end(), 0u)));
  return frame;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // 2 % 3 falls to the default case, so this seed drives the Namco board.
  Bytes seed{2};
  AppendPoll(seed, Request(0xFF, {0xF0, 0xD9}));
  AppendPoll(seed, Request(0xFF, {0xF1, 0x01}));
  AppendPoll(seed, Request(0x01, {0x10, 0x11, 0x12, 0x13, 0x14}));
  AppendPoll(seed, Request(0x01, {0x15, 'i', 'd', 0, 0x20, 0x02, 0x02, 0x21, 0x02, 0x22, 0x08}));
  AppendPoll(seed, Request(0x01, {0x32, 0x02, 0xCF, 0xDF, 0x30, 0, 0, 1, 0x35, 1, 0, 9}));
  AppendPoll(seed, Request(0x01, {0x70, 0x18, 1, 2, 3, 4, 0x2F}));
  AppendPoll(seed, Request(0x01, {0x2F}));
  return {seed};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  Triforce::IOPorts ports;
  const std::unique_ptr<Triforce::JVSIOBoard> board = MakeBoard(data[0], &ports);
  Fuzz::DrivePolls(*board, std::span(data + 1, size - 1));
  Triforce::IOPorts fresh_ports;
  // Uses the same kind byte, so the state is loaded into a board of the class that saved it, with
  // ports of its own.
  const std::unique_ptr<Triforce::JVSIOBoard> fresh = MakeBoard(data[0], &fresh_ports);
  Fuzz::CheckStateRoundTrip(*board, *fresh);
  return 0;
}
