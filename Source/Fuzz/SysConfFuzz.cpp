// SYSCONF: the console settings file. What loads must serialise and load back the same.
#include "Core/Config/SysConf.h"
#include "FuzzSupport.h"

// Builds one seed holding an entry of each of seven types, then turns every input into entries,
// those into bytes, and the bytes into a second set of entries to compare with the first.
std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  SysConf sysconf((FreshScratchFolder() / "SYSCONF").string());
  sysconf.SetData<u8>("IPL.LNG", SysConf::Entry::Byte, 1);
  sysconf.SetData<u16>("IPL.SHORT", SysConf::Entry::Short, 0x1234);
  sysconf.SetData<u32>("BT.SENS", SysConf::Entry::Long, 3);
  sysconf.SetData<u64>("IPL.CD", SysConf::Entry::LongLong, 0x1122334455667788);
  sysconf.SetData<bool>("IPL.AR", SysConf::Entry::ByteBool, true);
  sysconf.GetOrAddEntry("IPL.SADR", SysConf::Entry::BigArray).bytes.assign(0x100, 7);
  sysconf.GetOrAddEntry("IPL.NIK", SysConf::Entry::SmallArray).bytes = {'a', 'b'};
  return {*sysconf.Serialize()};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // Never saved: the scratch path only keeps the destructor away from real files.
  SysConf sysconf((Fuzz::FreshScratchFolder() / "SYSCONF").string());
  if (!sysconf.Deserialize(Fuzz::Bytes(data, data + size)))
    return 0;
  const std::optional<Fuzz::Bytes> bytes = sysconf.Serialize();
  // Input that loads but yields no bytes ends the run without counting as a failure; only bytes
  // that were produced must load again.
  if (!bytes)
    return 0;
  SysConf again((Fuzz::FreshScratchFolder() / "SYSCONF").string());
  VELMORA_FUZZ_CHECK(again.Deserialize(*bytes));
  // Equal counts make index i valid in both lists below.
  VELMORA_FUZZ_CHECK(again.GetEntries().size() == sysconf.GetEntries().size());
  for (size_t i = 0; i < sysconf.GetEntries().size(); ++i)
  {
    const SysConf::Entry& a = sysconf.GetEntries()[i];
    const SysConf::Entry& b = again.GetEntries()[i];
    // Entries are paired by position, so a changed order fails even when the same entries are
    // present.
    VELMORA_FUZZ_CHECK(a.name == b.name && a.type == b.type && a.bytes == b.bytes);
  }
  return 0;
}
