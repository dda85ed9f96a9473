// Card deck files. An input is the file's text; a deck has at most 255 records per element of
// "cards", and the same file read twice gives the same deck.
#include <string>

#include "Core/HW/Triforce/DeckReader.h"
#include "TriforceSerial.h"

namespace
{
Fuzz::Bytes Text(const std::string& text)
{
  return Fuzz::Bytes(text.begin(), text.end());
}

bool Same(const Triforce::DeckReader::CardRecord& a, const Triforce::DeckReader::CardRecord& b)
{
  return a.table == b.table && a.index == b.index;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  return {Text(R"({"cards": [{"index": 300, "table": 2, "quantity": 3}]})"),
          Text(R"({"cards": [{"index": "5"}, 3, {"index": 7.5, "quantity": -1e300}], "x": 1})"),
          Text(R"({"cards": {}})"), Text("[1]")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string path = Fuzz::StartTriforceInput("SFXJ01") + "deck.json";
  Fuzz::WriteFile(path, std::span(data, size));
  const auto deck = Triforce::DeckReader::LoadCardDeckFromFile(path);
  const auto again = Triforce::DeckReader::LoadCardDeckFromFile(path);
  VELMORA_FUZZ_CHECK(deck.has_value() == again.has_value());
  if (!deck)
    return 0;
  // Each element adds at most 255 records and takes at least two bytes ("{}").
  VELMORA_FUZZ_CHECK(deck->size() <= 255 * (size / 2 + 1));
  VELMORA_FUZZ_CHECK(deck->size() == again->size() &&
                     std::equal(deck->begin(), deck->end(), again->begin(), Same));
  return 0;
}
