// The shader disk cache file as it comes back from disk: the reader may stop anywhere, but every
// record it hands out lies inside the file, the count it returns is the records it handed out,
// and a record appended afterwards reads back right after them. (Old bytes past the appended
// record may still read as records that continue the numbering: appends overwrite, they do not
// truncate.)
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/LinearDiskCache.h"
#include "FuzzSupport.h"

namespace
{
// The size of a specialized pipeline identity, the largest key of the shader cache.
struct Key
{
  u8 bytes[692];
};

struct Record
{
  Key key;
  std::vector<u8> value;
};

class Collector final : public Common::LinearDiskCacheReader<Key>
{
public:
  void Read(const Key& key, const u8* value, u32 value_size) override
  {
    records.push_back({key, std::vector<u8>(value, value + value_size)});
  }
  std::vector<Record> records;
};

Fuzz::Bytes Header()
{
  const auto header = Common::LinearDiskCache<Key>::ExpectedHeader();
  Fuzz::Bytes bytes(sizeof(header));
  std::memcpy(bytes.data(), &header, sizeof(header));
  return bytes;
}

void AppendRecord(Fuzz::Bytes& bytes, u8 fill, u32 value_size, u32 number)
{
  const std::size_t at = bytes.size();
  Fuzz::PutLE32(bytes, at, value_size);
  bytes.resize(at + 4 + sizeof(Key) + value_size, fill);
  Fuzz::PutLE32(bytes, bytes.size(), number);
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  Bytes two = Header();
  AppendRecord(two, 0x11, 3, 1);
  AppendRecord(two, 0x22, 0, 2);
  Bytes gap = two;
  AppendRecord(gap, 0x33, 5, 4);
  return {Header(), two, gap};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string path = (Fuzz::FreshScratchFolder() / "fuzz.cache").string();
  Fuzz::WriteFile(path, {data, size});

  Collector first;
  u32 count;
  {
    Common::LinearDiskCache<Key> cache;
    count = cache.OpenAndRead(path, first);
    VELMORA_FUZZ_CHECK(count == first.records.size());
    std::size_t total = Header().size();
    for (const Record& record : first.records)
      total += 4 + sizeof(Key) + record.value.size() + 4;
    VELMORA_FUZZ_CHECK(total <= std::max<std::size_t>(size, Header().size()));

    const u8 value[] = {1, 2, 3};
    Key key;
    std::memset(key.bytes, 0x5A, sizeof(key.bytes));
    cache.Append(key, value, sizeof(value));
  }

  Collector second;
  Common::LinearDiskCache<Key> cache;
  VELMORA_FUZZ_CHECK(cache.OpenAndRead(path, second) >= count + 1);
  for (u32 i = 0; i < count; ++i)
  {
    VELMORA_FUZZ_CHECK(std::memcmp(&second.records[i].key, &first.records[i].key, sizeof(Key)) ==
                       0);
    VELMORA_FUZZ_CHECK(second.records[i].value == first.records[i].value);
  }
  VELMORA_FUZZ_CHECK(second.records[count].value == (std::vector<u8>{1, 2, 3}));
  return 0;
}
