/*
 * Builds the single line of text that two netplay machines compare, so equal builds, games,
 * modules and mods have to yield equal text. ComputeNetplayFingerprint joins plain fields with the
 * results of DescribeModule and DescribeModSet. Both of those feed a DigestWriter, where the order
 * and width of the writes decide the result. A module or mod set that cannot be used turns into a
 * fixed word in its place instead of an error. Handles of opened libraries go to a mutex-guarded
 * list that outlives the call.
 */
#include "runner/Netplay/NetplayFingerprint.h"

#include <array>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "Common/Crypto/SHA1.h"
#include "Common/Version.h"
#include "module/StaticRecompContract.h"
#include "runner/Mods/ModManager.h"
#include "runner/Module/StaticRecompModule.h"
#include "runner/Settings/GameRoot.h"

namespace corvane::runner
{
namespace
{
constexpr std::string_view kTag = "corvane-netplay-8|";
constexpr std::string_view kRejected = "rejected";
constexpr size_t kReadBlock = 65536;

// The runner's side of the module contract; a contract that moves must move the text too.
static_assert(STATICRECOMP_ABI_VERSION == 4);
static_assert(STATICRECOMP_CPU_ABI_VERSION == 5);
static_assert(STATICRECOMP_CPU_STATE_SIZE == 3536);
constexpr u32 kCpuAbi = 5;
constexpr u32 kCpuStateSize = 3536;

class DigestWriter
{
public:
  DigestWriter() : m_context(Common::SHA1::CreateContext()) {}

  void Bytes(const void* data, size_t size)
  {
    m_context->Update(static_cast<const u8*>(data), size);
  }
  // Splits the value low byte first, so the digest does not depend on the host's byte order:
  // 0x01020304 goes in as 04 03 02 01.
  void U32(u32 value)
  {
    const std::array<u8, 4> bytes{static_cast<u8>(value), static_cast<u8>(value >> 8),
                                  static_cast<u8>(value >> 16), static_cast<u8>(value >> 24)};
    Bytes(bytes.data(), bytes.size());
  }
  void U64(u64 value)
  {
    U32(static_cast<u32>(value));
    U32(static_cast<u32>(value >> 32));
  }
  void Ranges(const StaticRecompRange* ranges, u32 count)
  {
    // The count goes first so that neighbouring tables cannot run together: one code range and no
    // smc range give 1, begin, end, 0, while the reverse gives 0, 1, begin, end.
    U32(count);
    for (u32 i = 0; i < count; ++i)
    {
      U32(ranges[i].begin);
      U32(ranges[i].end);
    }
  }
  std::string Finish() { return Common::SHA1::DigestToString(m_context->Finish()); }

private:
  std::unique_ptr<Common::SHA1::Context> m_context;
};

// Handles of module libraries the fingerprint opened: they stay loaded until the process ends.
std::mutex s_kept_modules_lock;
std::vector<std::unique_ptr<StaticRecompModuleHandle>> s_kept_modules;

std::string DescribeModule(const RuntimeOptions& options, const frontend::GameRootInfo& game)
{
  const NativeModuleSource& source = options.module_source;
  if (source.kind == 0)
    return "interpreter";
  ModuleRequirements requirements{};
  requirements.cpu_abi_version = kCpuAbi;
  requirements.cpu_state_size = kCpuStateSize;
  // Borrowed from game, so requirements must not outlive it.
  requirements.game_id = game.disc_id.c_str();
  std::unique_ptr<StaticRecompModuleHandle> handle = CreateStaticRecompModuleHandle();
  const ModuleOpenResult opened =
      source.kind == 1
          ? OpenStaticRecompModule(*handle, source.library_path.string().c_str(), &requirements)
          : UseStaticRecompModuleRecord(*handle, source.record, &requirements);
  if (opened.result != 0)
    return std::string(kRejected);
  const StaticRecompModuleDescriptor* record = GetStaticRecompModuleRecord(*handle);
  if (record == nullptr)
    return std::string(kRejected);
  // Hashed while the handle is still held here, because the record may lie inside the library that
  // the handle keeps loaded.
  std::string digest = HashModuleTables(*record);
  // A record that lives in the process needs no library kept, so its handle is dropped on return.
  // Each successful call for a library adds one more handle to the list.
  if (source.kind == 1)
  {
    std::lock_guard lock(s_kept_modules_lock);
    s_kept_modules.push_back(std::move(handle));
  }
  return digest;
}

// Appends the file's bytes; false when it cannot be read to its end.
bool DigestFile(DigestWriter& writer, const std::filesystem::path& path)
{
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return false;
  std::vector<char> block(kReadBlock);
  // The final read comes up short and ends the loop, so gcount and not the block size says how
  // much to hash: 70000 bytes go in as 65536 and then 4464. An empty file adds nothing and still
  // counts as read.
  while (file)
  {
    file.read(block.data(), static_cast<std::streamsize>(block.size()));
    writer.Bytes(block.data(), static_cast<size_t>(file.gcount()));
  }
  return file.eof() && !file.bad();
}
} // namespace

std::string HashModuleTables(const StaticRecompModuleDescriptor& record)
{
  DigestWriter writer;
  writer.U32(record.abi_version);
  writer.U32(record.cpu_abi_version);
  writer.U32(record.cpu_state_size);
  writer.Bytes(record.game_id, sizeof(record.game_id));
  writer.U32(record.entry);
  // Only whether the pointer is set goes in, since its address can differ between processes.
  writer.U32(record.update_fpscr_summary != nullptr ? 1 : 0);
  writer.Ranges(record.code_ranges, record.code_range_count);
  writer.Ranges(record.smc_ranges, record.smc_range_count);
  writer.Ranges(record.chunk_ranges, record.chunk_count);
  // Without chunk hashes a zero is written for each chunk, so the sequence keeps its length.
  for (u32 i = 0; i < record.chunk_count; ++i)
    writer.U64(record.chunk_hashes != nullptr ? record.chunk_hashes[i] : 0);
  writer.U32(record.rel_module_count);
  for (u32 m = 0; m < record.rel_module_count; ++m)
  {
    const StaticRecompRelModule& module = record.rel_modules[m];
    writer.U32(module.module_id);
    writer.U32(module.version);
    writer.U32(module.num_sections);
    writer.U32(module.section_info_offset);
    writer.U32(module.relative_offset_limit);
    writer.U32(module.section_count);
    for (u32 s = 0; s < module.section_count; ++s)
    {
      const StaticRecompRelSection& section = module.sections[s];
      writer.U32(section.module_id);
      writer.U32(section.section_index);
      writer.U32(section.address);
      writer.U32(section.size);
    }
  }
  return writer.Finish();
}

std::string DescribeModSet(const RuntimeOptions& options)
{
  std::vector<RejectedMod> errors;
  const std::vector<std::filesystem::path> candidates =
      ModManager::ScanModPaths(options.mod_directories, &errors);
  // A single scan error rejects the whole set, even if other mods were found.
  if (!errors.empty())
    return std::string(kRejected);
  DigestWriter writer;
  writer.U32(1);
  writer.U64(candidates.size());
  for (const std::filesystem::path& candidate : candidates)
  {
    // The folder is left out, so the same mods may sit in different places on the two machines.
    // The order of the candidates does count.
    const std::string name = candidate.filename().string();
    writer.U64(name.size());
    writer.Bytes(name.data(), name.size());
    if (!DigestFile(writer, candidate))
      return std::string(kRejected);
  }
  return writer.Finish();
}

std::string ComputeNetplayFingerprint(const RuntimeOptions& options,
                                      const frontend::GameRootInfo& game)
{
  std::string text(kTag);
  // Each field is closed by a bar, even an empty one, so later fields keep their position. The mod
  // set comes last and has none.
  for (const std::string& field :
       {Common::GetGitRevision(), game.disc_id, game.main_dol_sha256, game.main_rel_sha256,
        game.files_sha256, std::string("3"), std::string("4"), std::string("3536"),
        DescribeModule(options, game)})
  {
    text += field;
    text += '|';
  }
  text += DescribeModSet(options);
  return text;
}
} // namespace corvane::runner
