#pragma once

// Host redirections for WiiConnect24 services whose hosts no longer answer: a game INI of a few
// titles replaces host names in KD download URLs, in name lookups and in the "Host: " header of
// HTTP requests sent through guest sockets.
//
// The list is rebuilt when a title starts and read by the network code and the KD workers; it is
// published whole as an immutable vector, so a reader keeps a consistent list while a rebuild
// runs.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

namespace Common
{
class IniFile;
}

namespace IOS::HLE::WC24PatchList
{
struct Entry
{
  std::string name;
  std::string source;
  std::string replacement;
  bool enabled = false;
  // True: KD download URLs; false: socket traffic (name lookups and the "Host: " header).
  bool for_kd = false;

  bool operator==(const Entry&) const = default;
};

// The titles whose game INI may redirect hosts.
bool HasRedirections(u64 title_id);

// The entries of section "WC24Patch", enabled by "WC24Patch_Enabled" and then disabled by
// "WC24Patch_Disabled".
std::vector<Entry> ParseSection(const Common::IniFile& ini);

// Replaces the list with the running title's (empty for a title outside the table).
void Reload();
// The list readers see from now on.
void Publish(std::vector<Entry> entries);

std::optional<std::string> FindReplacementHost(std::string_view host, bool for_kd);
// The whole buffer with its first "Host: " line naming a redirected socket host changed; nothing
// when the first such line names another host or there is none.
std::optional<std::string> RewriteHostHeader(std::span<const u8> bytes);
} // namespace IOS::HLE::WC24PatchList
